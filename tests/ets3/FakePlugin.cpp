// A stand-in plug-in for the host's end-to-end tests. It exports
// DllGetClassObject for the device-UI class; its Show reports what it sees of
// the host through the host's own trace log and message boxes, changes the
// device a little, and answers what the test asked for:
//   FAKE_SHOW_RESULT  S_OK (default), S_FALSE, E_FAIL, NOTHING_STORED or
//                     PIPE_IN_USE
//   FAKE_SHOW_WAIT    when set, after its changes Show prints "fake: waiting"
//                     to standard output and waits until it is killed
// Besides its information lines it traces one line at each of the levels
// 2 and 3, "an error" and "a warning", and a line at level 4 saying which
// levels the host enables.
// It shares nothing with the host but the interface declarations.
#include "Ets3Interfaces.h"

#include <atomic>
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
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = index;
    ComPtr<IUnknown> item;
    collection->Item(v, &item);
    return item;
}

HRESULT ResultAsked()
{
    const char* asked = std::getenv("FAKE_SHOW_RESULT");
    if (!asked || std::strcmp(asked, "S_OK") == 0)
        return S_OK;
    if (std::strcmp(asked, "S_FALSE") == 0)
        return S_FALSE;
    if (std::strcmp(asked, "NOTHING_STORED") == 0)
        return ShowNothingStored;
    if (std::strcmp(asked, "PIPE_IN_USE") == 0)
        return ShowPipeInUse;
    return E_FAIL;
}

class FakeDeviceUi final : public IEts3DeviceUi {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!(riid == IUnknown::Iid) && !(riid == IEts3DeviceUi::Iid))
            return E_NOINTERFACE;
        *object = static_cast<IEts3DeviceUi*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override
    {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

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
        report(parent);
        change();
        MessageBoxA(nullptr, "Stored\n\n", "INFO", MB_OK);
        if (std::getenv("FAKE_SHOW_WAIT")) {
            std::printf("fake: waiting\n");
            std::fflush(stdout);
            for (;;)
                pause();
        }
        return ResultAsked();
    }

private:
    ~FakeDeviceUi() = default;

    void trace(ITraceLog& log, const std::string& text, LONG level = TraceInfo)
    {
        BSTR b = BstrFromLatin1(text);
        log.Trace(level, b);
        SysFreeString(b);
    }

    void report(HWND parent)
    {
        ComPtr<ITraceLog> log;
        if (FAILED(CoCreateInstance(CLSID_TraceLog, nullptr, CLSCTX_ALL, ITraceLog::Iid,
                                    log.ReleaseAndGetVoidAddressOf())))
            return;
        if (auto source = Query<ITraceLogSource>(log.Get())) {
            BSTR name = BstrFromLatin1("Fake.DeviceUi.1");
            source->put_SourceName(name);
            SysFreeString(name);
        }
        const char* common = std::getenv("COMMONPROGRAMFILES");
        trace(*log.Get(), std::string("COMMONPROGRAMFILES=") + (common ? common : "(unset)"));
        const char* project = std::getenv("LUMAR_PROJECT_FILE");
        trace(*log.Get(), std::string("LUMAR_PROJECT_FILE=") + (project ? project : "(unset)"));
        const LRESULT procedure = SendMessageA(GetAncestor(parent, GA_ROOTOWNER),
                                               RegisterWindowMessageA(GetAppProcMessage), 0,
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
        if (auto p = Query<IEts3Parameter>(ItemAt(*device_.Get(), true, SwitchParameterIndex).Get())) {
            VARIANT one;
            VariantInit(&one);
            one.vt = VT_I1;
            one.cVal = 1;
            p->put_Value(one);
        }
        if (auto p = Query<IEts3Parameter>(ItemAt(*device_.Get(), true, BlockParameterIndex).Get())) {
            VARIANT text;
            VariantInit(&text);
            text.vt = VT_BSTR;
            text.bstrVal = BstrFromLatin1("hello world");
            p->put_Value(text);
            VariantClear(&text);
        }
        if (auto o = Query<IEts3CommObject>(ItemAt(*device_.Get(), false, ObjectIndex).Get())) {
            BSTR name = BstrFromLatin1("Fake name");
            o->put_Name(name);
            SysFreeString(name);
            o->put_CommunicationFlag(0);
        }
    }

    std::atomic<ULONG> references_{1};
    ComPtr<IDevice> device_;
};

class FakeFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!(riid == IUnknown::Iid) && !(riid == IClassFactory::Iid))
            return E_NOINTERFACE;
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // One static factory for the life of the module.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* ui = new FakeDeviceUi;
        const HRESULT hr = ui->QueryInterface(riid, object);
        ui->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

FakeFactory factory;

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
