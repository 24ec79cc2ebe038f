// Self-registration of the built libNorvex.so, loaded as a host loads it,
// against a registry of the test's own; then the class created through the
// registry as the tool creates it.
#include "plugin/Ets3Interfaces.h"
#include "plugin/NorvexClass.h"
#include "tests/platform/RegistryTestSupport.h"
#include "platform/inproc.h"
#include "platform/objectinterfaces.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace {

using Entries = std::vector<std::string>;

// Resolves links and relative parts so that paths from different sources compare as plain strings.
// If realpath fails, for example because the file is missing, the path comes back as given.
std::string RealPath(const char* path)
{
    char full[PATH_MAX];
    return ::realpath(path, full) ? full : path;
}

const std::string Module = RealPath(NORVEX_MODULE_PATH);
const std::string ClassKey = "CLSID\\{D27F2566-4317-4d8c-AE19-09B3921B4999}";
const std::string LibraryKey = "TypeLib\\{92BDE3DE-08D2-413C-A541-055169486BD5}";

// What registration writes, by hand from the registry script and the type
// library's description.
Entries Registered()
{
    const std::string version = LibraryKey + "\\1.0";
    // The platform key follows the pointer size of the test build: 8 bytes expects win64,
    // otherwise win32.
    const std::string platform = sizeof(void*) == 8 ? "win64" : "win32";
    Entries entries = {
        "Norvex.MyDeviceUi.1",
        "Norvex.MyDeviceUi.1 [] = MyDeviceUi Class",
        "Norvex.MyDeviceUi.1\\CLSID",
        "Norvex.MyDeviceUi.1\\CLSID [] = {D27F2566-4317-4d8c-AE19-09B3921B4999}",
        "Norvex.MyDeviceUi",
        "Norvex.MyDeviceUi [] = MyDeviceUi Class",
        "Norvex.MyDeviceUi\\CLSID",
        "Norvex.MyDeviceUi\\CLSID [] = {D27F2566-4317-4d8c-AE19-09B3921B4999}",
        "Norvex.MyDeviceUi\\CurVer",
        "Norvex.MyDeviceUi\\CurVer [] = Norvex.MyDeviceUi.1",
        "CLSID",
        ClassKey,
        ClassKey + " [] = MyDeviceUi Class",
        ClassKey + "\\ProgID",
        ClassKey + "\\ProgID [] = Norvex.MyDeviceUi.1",
        ClassKey + "\\VersionIndependentProgID",
        ClassKey + "\\VersionIndependentProgID [] = Norvex.MyDeviceUi",
        ClassKey + "\\InprocServer32",
        ClassKey + "\\InprocServer32 [] = " + Module,
        ClassKey + "\\InprocServer32 [ThreadingModel] = Apartment",
        ClassKey + "\\TypeLib",
        ClassKey + "\\TypeLib [] = {92BDE3DE-08D2-413C-A541-055169486BD5}",
        "TypeLib",
        LibraryKey,
        version,
        version + " [] = Norvex 1.0 Type Library",
        version + "\\0",
        version + "\\0\\" + platform,
        version + "\\0\\" + platform + " [] = " + Module,
        version + "\\FLAGS",
        version + "\\FLAGS [] = 0",
        version + "\\HELPDIR",
        version + "\\HELPDIR [] = " + std::filesystem::path(Module).parent_path().string(),
    };
    // The list above is in the order of the script, while the tests compare element by element, so
    // it has to be sorted first.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Works on a copy, so a case's expected list stays as written and can be compared twice.
Entries Sorted(Entries entries)
{
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The library is loaded once for the suite and its entry points are kept in statics. The registry
// is an ordinary member, and gtest builds a new fixture object for each test, so no test sees
// another's keys.
class Registration : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // RTLD_NOW resolves the library's functions at load time, so a missing one fails here with
        // dlerror's text and not in the middle of a test.
        module = dlopen(NORVEX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
        unregisterServer = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllUnregisterServer"));
        canUnloadNow = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllCanUnloadNow"));
    }
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests never call these
        // two through a null pointer.
        ASSERT_NE(registerServer, nullptr) << "DllRegisterServer is exported";
        ASSERT_NE(unregisterServer, nullptr) << "DllUnregisterServer is exported";
    }
    // Creates `path` (keys joined by '\') with `text` as its default value.
    static void Put(const std::string& path, const char* text)
    {
        HKEY key = nullptr;
        // Missing keys along the path are created as well: "TypeLib\\{...}\\1.0" on an empty
        // registry yields three keys, which is why the expected lists name the parents too.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // With a null text the key is created without a default value. The size of a REG_SZ value
        // counts the terminating zero, hence the + 1.
        if (text)
            RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           static_cast<DWORD>(std::strlen(text) + 1));
        RegCloseKey(key);
    }

    static inline void* module = nullptr;
    static inline HRESULT (*registerServer)() = nullptr;
    static inline HRESULT (*unregisterServer)() = nullptr;
    static inline HRESULT (*canUnloadNow)() = nullptr;
    regtest::ScopedRegistry registry;
};

TEST_F(Registration, WritesExactlyTheScriptAndTheTypeLibraryWithTheModulesPath)
{
    ASSERT_EQ(registerServer(), S_OK);
    EXPECT_EQ(registry.entries(), Registered());
    EXPECT_TRUE(std::filesystem::path(Module).is_absolute());
    // A second run over its own entries must succeed and leave the same list, with nothing added
    // or lost.
    ASSERT_EQ(registerServer(), S_OK) << "registering again";
    EXPECT_EQ(registry.entries(), Registered());
}

// One leftover is a key the script does not know, the other a key it writes itself with an old
// path. The exact comparison shows that the first is gone and the second replaced.
TEST_F(Registration, ClearsWhatAnEarlierRegistrationLeftUnderTheClassKey)
{
    Put(ClassKey + "\\Stale", "left from an old version");
    Put(ClassKey + "\\InprocServer32", "/old/place/libNorvex.so");
    ASSERT_EQ(registerServer(), S_OK);
    EXPECT_EQ(registry.entries(), Registered());
}

TEST_F(Registration, UnregistrationKeepsClsidAndRemovesEveryOtherKeyOfTheScript)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, const char*>> before;
        Entries after;
    };
    // Even from an empty registry the bare CLSID and TypeLib keys remain after unregistering.
    // Entries of other classes and libraries below them must survive with their values.
    const Case cases[] = {
        {"an empty registry", {}, {"CLSID", "TypeLib"}},
        {"other classes and libraries",
         {{"CLSID\\{00000000-0000-0000-0000-000000000001}", "Another Class"},
          {"Other.Thing", "Other"},
          {"TypeLib\\{00000000-0000-0000-0000-000000000002}\\1.0", "Other Library"}},
         {"CLSID", "CLSID\\{00000000-0000-0000-0000-000000000001}",
          "CLSID\\{00000000-0000-0000-0000-000000000001} [] = Another Class", "Other.Thing", "Other.Thing [] = Other",
          "TypeLib", "TypeLib\\{00000000-0000-0000-0000-000000000002}",
          "TypeLib\\{00000000-0000-0000-0000-000000000002}\\1.0",
          "TypeLib\\{00000000-0000-0000-0000-000000000002}\\1.0 [] = Other Library"}},
    };
    for (const Case& c : cases) {
        // A null subkey empties the whole root, so a case does not start with what the previous
        // one left.
        RegDeleteTreeA(HKEY_CLASSES_ROOT, nullptr);
        for (const auto& [path, text] : c.before)
            Put(path, text);
        ASSERT_EQ(registerServer(), S_OK) << c.what;
        EXPECT_EQ(unregisterServer(), S_OK) << c.what;
        EXPECT_EQ(registry.entries(), Sorted(c.after)) << c.what;
        // The keys are already gone this time; that must count as success and change nothing.
        EXPECT_EQ(unregisterServer(), S_OK) << c.what << ": unregistering twice";
        EXPECT_EQ(registry.entries(), Sorted(c.after)) << c.what;
    }
}

// The text is compared afterwards as well as the results: a failed call must not replace an
// unreadable registry with a new one.
TEST_F(Registration, ARegistryThatCannotBeReadFailsBothWaysAndIsLeftAlone)
{
    registry.write("{ not a registry");
    EXPECT_EQ(registerServer(), HRESULT_FROM_WIN32(ERROR_BADDB));
    EXPECT_EQ(unregisterServer(), HRESULT_FROM_WIN32(ERROR_BADDB));
    EXPECT_EQ(registry.text(), "{ not a registry");
}

TEST_F(Registration, TheRegisteredClassIsCreatedThroughTheRegistry)
{
    InstallRegistryClassResolver();
    // ReleaseAndGetVoidAddressOf lets go of the previous object first, so the same `ui` can be
    // used for several attempts.
    auto create = [](ComPtr<ets3::IEts3DeviceUi>& ui) {
        return CoCreateInstance(norvex::CLSID_MyDeviceUi, nullptr, CLSCTX_INPROC_SERVER, ets3::IEts3DeviceUi::Iid,
                                ui.ReleaseAndGetVoidAddressOf());
    };
    ComPtr<ets3::IEts3DeviceUi> ui;
    // Before registration the class must not be found; otherwise the success below would prove
    // nothing about the registry.
    EXPECT_EQ(create(ui), REGDB_E_CLASSNOTREG);

    ASSERT_EQ(registerServer(), S_OK);
    ASSERT_EQ(create(ui), S_OK) << RegisteredClassProblem();
    // The object's method table lies in the registered module.
    Dl_info info{};
    // A COM object starts with the pointer to its method table. Asking dladdr which file holds
    // that address tells the registered library's class from a copy linked into the test itself.
    ASSERT_NE(dladdr(*reinterpret_cast<void**>(ui.Get()), &info), 0);
    EXPECT_EQ(RealPath(info.dli_fname), Module);
    ComPtr<IContextMenu> menu;
    EXPECT_EQ(ui.As(menu), S_OK);
    // `ui` and `menu` each hold a reference, and the library has to refuse unloading while the
    // object lives. Both are released before S_OK is expected.
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    menu.Reset();
    ui.Reset();
    EXPECT_EQ(canUnloadNow(), S_OK);

    ASSERT_EQ(unregisterServer(), S_OK);
    EXPECT_EQ(create(ui), REGDB_E_CLASSNOTREG);
    // The resolver is set for the process, not for the fixture, so it is removed for the tests
    // that follow.
    SetClassFactoryResolver({});
}

}  // namespace
