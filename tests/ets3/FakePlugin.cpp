// A stand-in plug-in for the host's end-to-end tests. It exports
// DllGetClassObject for the device-UI class; its Show reports what it sees of
// the host through the host's own trace log and message boxes, changes the
// device a little, and answers what the test asked for:
//   FAKE_SHOW_RESULT  S_OK (default), S_FALSE, E_FAIL, NOTHING_STORED or
//                     PIPE_IN_USE
//   FAKE_SHOW_WAIT    when set, after its changes Show prints "fake: waiting"
//                     to standard output and waits until it is killed
//   FAKE_SHOW_UNTIL   a file: after its changes Show prints "fake: waiting"
//                     and returns once the file exists (the test's moment to
//                     change the files around the run)
// Besides its information lines it traces one line at each of the levels
// 2 and 3, "an error" and "a warning", and a line at level 4 saying which
// levels the host enables.
// It shares nothing with the host but the interface declarations.
#include "plugin/Ets3Interfaces.h"
#include "plugin/NorvexClass.h"
#include "platform/comobject.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

using namespace ets3;

// The changes Show makes, by collection index (parameter 7 and 482 and
// object key 5 sit at their own numbers in the gateway's collections).
constexpr LONG SwitchParameterIndex = 7;
constexpr LONG BlockParameterIndex = 482;
constexpr LONG ObjectIndex = 5;

template <class T>
ComPtr<T> Query(IUnknown* unknown)
{
    ComPtr<T> result;
    if (unknown)
        unknown->QueryInterface(T::Iid, result.ReleaseAndGetVoidAddressOf());
    return result;
}

ComPtr<IUnknown> ItemAt(IDevice& device, bool parameters, LONG index)
{
    ComPtr<IEts3Collection> collection;
    if (FAILED(parameters ? device.get_Parameters(&collection) : device.get_CommObjects(&collection)))
        return {};
    ComPtr<IUnknown> item;
    collection->Item(Variant::Integer(VT_I4, index).Get(), &item);
    return item;
}

// What show answers, and for a failure the reason its trace gives at the
// error level, as the real plug-in does.
struct Asked {
    HRESULT result;
    const char* why = nullptr;
    bool storesNothing = false;  // the real plug-in's save cut short
};

Asked ResultAsked()
{
    const char* asked = std::getenv("FAKE_SHOW_RESULT");
    if (!asked || std::strcmp(asked, "S_OK") == 0)
        return {S_OK};
    if (std::strcmp(asked, "S_FALSE") == 0)
        return {S_FALSE};
    if (std::strcmp(asked, "NOTHING_STORED") == 0)
        return {E_FAIL, "The configurator ended without closing; nothing was stored", true};
    if (std::strcmp(asked, "PIPE_IN_USE") == 0)
        return {E_FAIL, "The pipe \\\\.\\pipe\\piping is in use: another configurator is running"};
    return {E_FAIL};
}

class FakeDeviceUi final : public ComObject<FakeDeviceUi, IEts3DeviceUi> {
public:
    HRESULT SetObjects(ULONG count, IUnknown** objects) override
    {
        if (!objects || count != 1)
            return E_FAIL;
        device_ = Query<IDevice>(objects[0]);
        return S_OK;
    }

    HRESULT Show(HWND parent) override
    {
        if (!device_)
            return E_FAIL;
        const Asked asked = ResultAsked();
        report(parent);
        if (!asked.storesNothing)
            change();
        MessageBoxA(nullptr, "Stored\n\n", "INFO", MB_OK);
        if (std::getenv("FAKE_SHOW_WAIT")) {
            std::printf("fake: waiting\n");
            std::fflush(stdout);
            for (;;)
                pause();
        }
        if (const char* until = std::getenv("FAKE_SHOW_UNTIL")) {
            std::printf("fake: waiting\n");
            std::fflush(stdout);
            while (access(until, F_OK) != 0)
                usleep(20000);
        }
        if (asked.why)
            if (ComPtr<ITraceLog> log = TraceLog())
                trace(*log.Get(), asked.why, TraceError);
        return asked.result;
    }

private:
    friend struct ComDeleter<FakeDeviceUi>;
    ~FakeDeviceUi() = default;

    void trace(ITraceLog& log, const std::string& text, LONG level = TraceInfo)
    {
        log.Trace(level, Bstr::FromLatin1(text).Get());
    }

    static ComPtr<ITraceLog> TraceLog()
    {
        ComPtr<ITraceLog> log;
        if (FAILED(CoCreateInstance(CLSID_TraceLog, nullptr, CLSCTX_ALL, ITraceLog::Iid,
                                    log.ReleaseAndGetVoidAddressOf())))
            return {};
        if (auto source = Query<ITraceLogSource>(log.Get()))
            source->put_SourceName(Bstr::FromLatin1("Fake.DeviceUi.1").Get());
        return log;
    }

    void report(HWND parent)
    {
        ComPtr<ITraceLog> log = TraceLog();
        if (!log)
            return;
        const char* common = std::getenv("COMMONPROGRAMFILES");
        trace(*log.Get(), std::string("COMMONPROGRAMFILES=") + (common ? common : "(unset)"));
        const char* project = std::getenv("LUMAR_PROJECT_FILE");
        trace(*log.Get(), std::string("LUMAR_PROJECT_FILE=") + (project ? project : "(unset)"));
        const LRESULT procedure =
            SendMessageA(GetAncestor(parent, GA_ROOTOWNER), RegisterWindowMessageA(GetAppProcMessage), 0,
                         reinterpret_cast<LPARAM>(GetLifeDeviceConnectionName));
        trace(*log.Get(), procedure ? "GetLifeDeviceConnection: a procedure" : "GetLifeDeviceConnection: 0");
        trace(*log.Get(), "an error", TraceError);
        trace(*log.Get(), "a warning", TraceError + 1);
        std::string enabled = "enabled levels:";
        for (LONG level = 0; level <= 5; ++level) {
            SHORT on = 0;
            if (SUCCEEDED(log->IsLevelEnabled(level, &on)) && on)
                enabled += " " + std::to_string(level);
        }
        trace(*log.Get(), enabled);
    }

    void change()
    {
        if (auto p = Query<IEts3Parameter>(ItemAt(*device_.Get(), true, SwitchParameterIndex).Get()))
            p->put_Value(Variant::Integer(VT_I1, 1).Get());
        if (auto p = Query<IEts3Parameter>(ItemAt(*device_.Get(), true, BlockParameterIndex).Get()))
            p->put_Value(Variant::Text(Bstr::FromLatin1("hello world")).Get());
        if (auto o = Query<IEts3CommObject>(ItemAt(*device_.Get(), false, ObjectIndex).Get())) {
            o->put_Name(Bstr::FromLatin1("Fake name").Get());
            o->put_CommunicationFlag(0);
        }
    }

    ComPtr<IDevice> device_;
};

StaticClassFactory<FakeDeviceUi> factory;

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(clsid == norvex::CLSID_MyDeviceUi))
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(riid, object);
}
