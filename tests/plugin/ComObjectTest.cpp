// MyDeviceUi as a COM object: its interface map, the context menu, the
// property page list, error information, and the hand-over edge cases run
// against the host's device and trace log.
#include "tests/plugin/PluginRig.h"

#include "ets3/DeviceObjects.h"
#include "ets3/GatewayDevice.h"
#include "plugin/MyDeviceUi.h"
#include "plugin/NorvexClass.h"

#include <algorithm>
#include <cstring>
#include <thread>

// Creates the plug-in object through the module's exported factory function and judges it from
// outside, by return codes, reference counts and what the test doubles recorded. Message boxes
// land in a handler, trace lines in an in-process log, and interface questions in a counting
// wrapper. A full run goes through SetObjects and then Show, during which the launcher starts a
// thread that writes queued requests to the pipe; that thread is joined before the results are
// read. Doubles that live on a test's stack are held by the plug-in object too, so it is reset
// before they go out of scope.
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object);

namespace plugin_test {
namespace {

using pipe_msg::Code;

// The factory is dropped on return, so the object has to live on without it. The checks are
// EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value.
template <class Interface>
ComPtr<Interface> CreateAs()
{
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(DllGetClassObject(norvex::CLSID_MyDeviceUi, IClassFactory::Iid, factory.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ComPtr<Interface> object;
    EXPECT_EQ(factory->CreateInstance(nullptr, IidOf<Interface>, object.ReleaseAndGetVoidAddressOf()), S_OK);
    return object;
}

// Gives back a pointer it no longer owns: the reference from QueryInterface is released at once.
// It is good for comparing only while the caller still holds the object.
IUnknown* IdentityOf(IUnknown* object)
{
    IUnknown* identity = nullptr;
    object->QueryInterface(IUnknown::Iid, reinterpret_cast<void**>(&identity));
    identity->Release();
    return identity;
}

TEST(ComObject, AnswersItsMapFromEveryInterfaceWithOneIdentity)
{
    ComPtr<ets3::IEts3DeviceUi> ui = CreateAs<ets3::IEts3DeviceUi>();
    const IID map[] = {IContextMenu::Iid, ISpecifyPropertyPages::Iid, ets3::IEts3DeviceUi::Iid, ISupportErrorInfo::Iid};
    // COM demands the same IUnknown pointer from whichever interface is asked, so this one value
    // is the yardstick for the whole test.
    IUnknown* identity = IdentityOf(ui.Get());
    for (const IID& asked : map) {
        ComPtr<IUnknown> answer;
        ASSERT_EQ(ui->QueryInterface(asked, answer.ReleaseAndGetVoidAddressOf()), S_OK) << FormatGuid(asked);
        EXPECT_EQ(IdentityOf(answer.Get()), identity) << FormatGuid(asked);
        // Four interfaces asked from four interfaces make 16 pairs, the way back to the starting
        // interface and the question for itself included.
        for (const IID& back : map) {
            ComPtr<IUnknown> again;
            EXPECT_EQ(answer->QueryInterface(back, again.ReleaseAndGetVoidAddressOf()), S_OK);
        }
    }
    ComPtr<IContextMenu> first;
    ui.As(first);
    EXPECT_EQ(static_cast<IUnknown*>(first.Get()), identity) << "IUnknown is the map's first entry";

    // An interface outside the map must fail and also leave the out pointer null, so that a caller
    // does not release garbage.
    ComPtr<IUnknown> none;
    EXPECT_EQ(ui->QueryInterface(IClassFactory::Iid, none.ReleaseAndGetVoidAddressOf()), E_NOINTERFACE);
    EXPECT_FALSE(none);
    EXPECT_EQ(ui->QueryInterface(IContextMenu::Iid, nullptr), E_POINTER);
}

// Records the message boxes shown while it lives.
class MessageBoxes {
public:
    struct Shown {
        std::string text;
        std::string caption;
        UINT type;
        bool operator==(const Shown&) const = default;
    };
    // The handler captures `this`, so the object must stay where it is until the destructor takes
    // the handler away. IDOK is the answer given to whoever shows a box.
    MessageBoxes()
    {
        SetMessageBoxHandler([this](HWND, std::string_view text, std::string_view caption, UINT type) {
            shown.push_back({std::string(text), std::string(caption), type});
            return IDOK;
        });
    }
    ~MessageBoxes() { SetMessageBoxHandler({}); }
    std::vector<Shown> shown;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the boxes when
// a comparison fails.
void PrintTo(const MessageBoxes::Shown& box, std::ostream* out)
{
    *out << '"' << box.caption << ": " << box.text << "\" type " << box.type;
}

TEST(ContextMenu, InsertsItsTwoItemsAtTheHostsPosition)
{
    ComPtr<IContextMenu> menu = CreateAs<IContextMenu>();
    HMENU host = CreatePopupMenu();
    InsertMenuA(host, 0, MF_BYPOSITION, 1, "Open");
    InsertMenuA(host, 1, MF_BYPOSITION, 2, "Close");

    // Insert at position 1, between the two host items, with identifiers from 100 to 200 allowed.
    const HRESULT used = menu->QueryContextMenu(host, 1, 100, 200, CMF_NORMAL);
    // The code part of the result is the highest identifier offset used plus one: 100 and 101 are
    // offsets 0 and 1, so 1 + 1 = 2. A host uses it to number whatever it adds next.
    EXPECT_EQ(used, MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_NULL, 2)) << "two identifiers from 100 on";

    struct Item {
        UINT id;
        const char* text;
    };
    // "Close" moves from position 1 to 3 and keeps its identifier 2.
    const Item expected[] = {{1, "Open"}, {100, "Plugin - Do this"}, {101, "Plugin - Do that"}, {2, "Close"}};
    ASSERT_EQ(GetMenuItemCount(host), 4);
    for (int i = 0; i < 4; ++i) {
        char text[64] = {};
        GetMenuStringA(host, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
        EXPECT_EQ(GetMenuItemID(host, i), expected[i].id) << "position " << i;
        EXPECT_STREQ(text, expected[i].text) << "position " << i;
    }
    DestroyMenu(host);
}

TEST(ContextMenu, CommandsShowTheirMessageAndAnswerTheirResult)
{
    ComPtr<IContextMenu> menu = CreateAs<IContextMenu>();
    struct Case {
        const char* what;
        LPCSTR verb;
        HRESULT expected;
        const char* message;  // null: no message box
    };
    // A verb whose high word is zero is an offset from the first identifier, not the identifier
    // itself: command 1 is the item that got 101 in the test above. Otherwise the verb is a
    // pointer to a name.
    const Case cases[] = {
        {"command 0", MAKEINTRESOURCEA(0), S_OK, "I did it!"},
        {"command 1", MAKEINTRESOURCEA(1), E_FAIL, "I give up!"},
        {"command 2", MAKEINTRESOURCEA(2), E_NOTIMPL, nullptr},
        {"a command by name", "open", E_NOTIMPL, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh recorder per case, so that a box from the case before cannot count for this one.
        MessageBoxes boxes;
        CMINVOKECOMMANDINFO info{};
        info.cbSize = sizeof info;
        info.lpVerb = c.verb;
        EXPECT_EQ(menu->InvokeCommand(&info), c.expected) << c.what;
        const std::vector<MessageBoxes::Shown> expected =
            c.message ? std::vector<MessageBoxes::Shown>{{c.message, "Plugin", MB_TASKMODAL}}
                      : std::vector<MessageBoxes::Shown>{};
        EXPECT_EQ(boxes.shown, expected) << c.what;
    }
    char text[32] = {};
    EXPECT_EQ(menu->GetCommandString(0, GCS_HELPTEXTA, nullptr, text, sizeof text), E_NOTIMPL);
}

TEST(PropertyPages, ListTheOnePageInMemoryTheCallerFrees)
{
    ComPtr<ISpecifyPropertyPages> pages = CreateAs<ISpecifyPropertyPages>();
    const std::size_t before = CoTaskMemLiveAllocations();
    // The 99 is a start value that GetPages has to overwrite; a call that left the list untouched
    // would fail the count check below.
    CAUUID list{99, nullptr};
    ASSERT_EQ(pages->GetPages(&list), S_OK);
    ASSERT_EQ(list.cElems, 1u);
    EXPECT_EQ(list.pElems[0], norvex::CLSID_MyDevicePage);
    EXPECT_EQ(FormatGuid(list.pElems[0]), "{60BBB0EC-18EA-46ED-953A-7A0DB26082CE}");
    EXPECT_EQ(CoTaskMemLiveAllocations(), before + 1) << "the array comes from CoTaskMemAlloc";
    CoTaskMemFree(list.pElems);
    EXPECT_EQ(CoTaskMemLiveAllocations(), before);
    EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
}

TEST(ErrorInfo, IsNeverSupported)
{
    ComPtr<ISupportErrorInfo> info = CreateAs<ISupportErrorInfo>();
    // Interfaces the object does implement are asked as well, and get S_FALSE like the null
    // identifier.
    for (const IID& riid : {ets3::IEts3DeviceUi::Iid, IContextMenu::Iid, IUnknown::Iid, GUID_NULL})
        EXPECT_EQ(info->InterfaceSupportsErrorInfo(riid), S_FALSE) << FormatGuid(riid);
}

// Stands in front of a device: counts the questions put to it and passes
// them on.
class CountingObject final : public HeldComObject<CountingObject, IUnknown> {
public:
    explicit CountingObject(ComPtr<IUnknown> inner) : inner_(std::move(inner)) {}
    // Counts before passing on, so a refused question counts too. The pointer handed out belongs
    // to the inner object, so later questions put to that pointer are not counted here.
    HRESULT QueryBeyondMap(REFIID riid, void** object)
    {
        ++queries;
        return inner_->QueryInterface(riid, object);
    }

    int queries = 0;

private:
    ComPtr<IUnknown> inner_;
};

// A device that is only a device: it has no extension data.
class BareDevice final : public StaticComObject<BareDevice, ets3::IDevice> {
public:
    explicit BareDevice(ComPtr<ets3::IDevice> inner) : inner_(std::move(inner)) {}
    HRESULT get_CommObjects(ets3::IEts3Collection** objects) override { return inner_->get_CommObjects(objects); }
    HRESULT get_Parameters(ets3::IEts3Collection** parameters) override { return inner_->get_Parameters(parameters); }

private:
    ComPtr<ets3::IDevice> inner_;
};

// The result owns a reference. A raw pointer taken from it outlives the temporary only as long as
// the caller's device keeps the object alive.
ComPtr<IUnknown> AsUnknown(const ComPtr<ets3::IDevice>& device)
{
    ComPtr<IUnknown> unknown;
    device.As(unknown);
    return unknown;
}

// The trace log, as far as the hand-over writes to it: its lines as
// "<level> <text>".
class TraceLines final : public StaticComObject<TraceLines, IClassFactory, ets3::ITraceLog> {
public:
    // Registers itself as its own class factory: CreateInstance answers with this very object, so
    // whatever asks for a trace log writes into `lines`.
    TraceLines() { RegisterInProcessClass(ets3::CLSID_TraceLog, this); }
    ~TraceLines() { UnregisterInProcessClass(ets3::CLSID_TraceLog); }
    HRESULT Trace(LONG level, BSTR text) override
    {
        lines.push_back(std::to_string(level) + " " + Latin1FromBstr(text));
        return S_OK;
    }
    HRESULT IsLevelEnabled(LONG, SHORT* enabled) override { return *enabled = 1, S_OK; }
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** object) override { return QueryInterface(riid, object); }
    HRESULT LockServer(BOOL) override { return S_OK; }

    std::vector<std::string> lines;
};

// The host's devices and a trace log around one plug-in object.
class HandOver : public ::testing::Test {
protected:
    // Runs after the members are built, so `trace` is already registered when the plug-in object
    // is created.
    HandOver() { ui = CreateAs<ets3::IEts3DeviceUi>(); }
    ~HandOver() override
    {
        ui.Reset();
        norvex::MyDeviceUi::SetLauncher(nullptr);
    }

    struct Gateway {
        // The test shares the model with the device, which lets it read what a run stored. `model`
        // must stay declared before `device`, whose initializer uses it.
        std::shared_ptr<ets3host::DeviceModel> model =
            std::make_shared<ets3host::DeviceModel>(ets3host::gateway_device::NewGatewayDevice());
        ComPtr<ets3::IDevice> device = ets3host::MakeDevice(model);
    };

    TraceLines trace;
    ComPtr<ets3::IEts3DeviceUi> ui;
};

TEST_F(HandOver, WhatIsNoDeviceOrHasNoExtensionDataIsLoggedAndAccepted)
{
    Gateway gateway;
    BareDevice bare(gateway.device);
    struct Case {
        const char* what;
        IUnknown* object;
        const char* logged;
    };
    // The cast picks one of the two interfaces of `trace`. 80004002 is E_NOINTERFACE, and the
    // leading 2 is the trace level.
    const Case cases[] = {
        {"not a device", static_cast<ets3::ITraceLog*>(&trace), "2 Failed to get IDevice interface [80004002]"},
        {"a device without extension data", static_cast<ets3::IDevice*>(&bare),
         "2 Failed to get IDeviceExtData interface [80004002]"},
    };
    for (const Case& c : cases) {
        trace.lines.clear();
        IUnknown* objects[] = {c.object};
        EXPECT_EQ(ui->SetObjects(1, objects), S_OK) << c.what;
        EXPECT_EQ(trace.lines, std::vector<std::string>{c.logged}) << c.what;
    }
    // The object keeps the device it accepted, `bare`, which lives on this
    // test's stack: it must let go before the test returns.
    ui.Reset();
}

// The configurator for one run: opens the pipe, sends its requests, closes.
std::vector<Bytes> requests;
// Global, like the requests, because the launcher is a plain function and cannot capture anything.
// The test that starts the thread must join it: a std::thread destroyed or reassigned while
// joinable ends the process.
std::thread configurator;

// Writes from a thread of its own, so that Show can serve the pipe meanwhile. The 33 tells the
// plug-in that the start succeeded.
UINT LaunchConfigurator(LPCSTR, UINT)
{
    configurator = std::thread([] {
        HANDLE client = CreateFileA("\\\\.\\pipe\\piping", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        for (const Bytes& r : requests) {
            DWORD written = 0;
            WriteFile(client, r.data(), static_cast<DWORD>(r.size()), &written, nullptr);
        }
        CloseHandle(client);
    });
    return 33;
}

// Code in byte 0, block number from byte 6, text with its terminating zero from byte 8. The
// message has its full 65006 bytes however short the text, which leaves room for 64997 characters
// and the zero.
Bytes TextBlockWrite(std::uint16_t block, const char* text)
{
    Bytes m(65006, 0);
    m[0] = static_cast<std::uint8_t>(Code::BlockWrite);
    pipe_msg::putU16(m, 6, block);
    std::memcpy(m.data() + 8, text, std::strlen(text) + 1);
    return m;
}

TEST_F(HandOver, OfTwoObjectsFailsUnaskedAndTheRunWorksOnTheFirst)
{
    Gateway earlier;
    Gateway first;
    Gateway second;
    // The temporary is gone after this line; the pointer stays good because `earlier` holds the
    // device.
    IUnknown* one[] = {AsUnknown(earlier.device).Get()};
    ASSERT_EQ(ui->SetObjects(1, one), S_OK);

    CountingObject a(AsUnknown(first.device));
    CountingObject b(AsUnknown(second.device));
    IUnknown* two[] = {&a, &b};
    EXPECT_EQ(ui->SetObjects(2, two), E_FAIL);
    EXPECT_EQ(a.queries + b.queries, 0) << "nothing is asked of either object";
    // One reference is the stack object's own, the other the plug-in's, taken although SetObjects
    // failed.
    EXPECT_EQ(a.References(), 2u) << "both are held";
    EXPECT_EQ(b.References(), 2u);

    // The run stores into the first object's device; the extension data is
    // still the one the earlier hand-over took.
    setenv("COMMONPROGRAMFILES", "/opt/common files", 1);
    requests.clear();
    // The whole set of project blocks is sent, since an incomplete one would not be stored. Only
    // block 483 carries text, which the checks below look for.
    for (std::uint16_t number : pipe_msg::ProjectBlocks)
        requests.push_back(TextBlockWrite(number, number == 483 ? "to the first" : ""));
    requests.push_back(Message(Code::BlobWrite));
    requests.push_back(Message(Code::Close));
    norvex::MyDeviceUi::SetLauncher(&LaunchConfigurator);
    MessageBoxes boxes;
    EXPECT_EQ(ui->Show(nullptr), S_OK);
    configurator.join();

    EXPECT_EQ(std::get<std::string>(first.model->findParameter(483)->value), "to the first");
    EXPECT_NE(std::get<std::string>(second.model->findParameter(483)->value), "to the first");
    EXPECT_GT(a.queries, 0);
    EXPECT_EQ(b.queries, 0);
    // Searches the model's call record for an entry that begins with "extdata", the mark of a
    // write to the extension data.
    auto wroteBlob = [](const Gateway& g) {
        const auto& calls = g.model->calls();
        return std::any_of(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("extdata"); });
    };
    // The run is split over two devices: parameters go to `first`, the blob to `earlier`, because
    // the failed hand-over replaced the objects but not the extension data.
    EXPECT_TRUE(wroteBlob(earlier));
    EXPECT_FALSE(wroteBlob(first));

    // Needed here and not just in the fixture's destructor, which runs after `a` and `b` are gone
    // from the stack.
    ui.Reset();
    EXPECT_EQ(a.References(), 1u) << "released with the plug-in object";
    EXPECT_EQ(b.References(), 1u);
}

}  // namespace
}  // namespace plugin_test
