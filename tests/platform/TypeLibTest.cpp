// Type libraries read from a real module (the loader tests' stand-in) and
// recorded in a registry of the test's own.
#include "platform/typelib.h"

#include "tests/platform/RegistryTestSupport.h"
#include "tests/platform/TestServer.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The build supplies the path as UTF-8 bytes, while LoadTypeLib takes a wide string.
const std::wstring ServerPath = OleFromUtf8(TEST_SERVER_PATH);

// The result code is checked here, so callers look only at the pointer. It is empty after a failed
// load, which the refusal tests rely on.
ComPtr<ITypeLib> Load(const std::wstring& path, HRESULT expected = S_OK)
{
    ComPtr<ITypeLib> library;
    EXPECT_EQ(LoadTypeLib(path.c_str(), &library), expected) << Utf8FromOle(path);
    return library;
}

TEST(TypeLibrary, IsReadFromTheModuleThatCarriesIt)
{
    ComPtr<ITypeLib> library = Load(ServerPath);
    ASSERT_TRUE(library);
    TLIBATTR* a = nullptr;
    // The attributes are lent by the library and must go back through ReleaseTLibAttr on the same
    // object, after the last read of them.
    ASSERT_EQ(library->GetLibAttr(&a), S_OK);
    EXPECT_EQ(a->guid, testserver::Library);
    EXPECT_EQ(a->lcid, 0x409u);
    EXPECT_EQ(a->syskind, SYS_NATIVE);
    EXPECT_EQ(a->wMajorVerNum, 2);
    EXPECT_EQ(a->wMinorVerNum, 10);
    EXPECT_EQ(a->wLibFlags, 0x8);
    library->ReleaseTLibAttr(a);

    Bstr name;
    Bstr help;
    // Index -1 asks about the library itself, while 0 and up would name its types. Results that
    // are not wanted are passed as null.
    ASSERT_EQ(library->GetDocumentation(-1, name.Out(), help.Out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name.Latin1(), "TESTLib");
    EXPECT_EQ(help.Latin1(), "Test 2.10 Library");
    EXPECT_EQ(library->GetDocumentation(0, name.Out(), nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND)
        << "the library describes no types";
}

TEST(TypeLibrary, AFileWithoutOneIsRefused)
{
    EXPECT_FALSE(Load(L"/nonexistent/libnothing.so", TYPE_E_CANTLOADLIBRARY));
    // The same error covers a path that does not exist and a module that has no type library in
    // it.
    EXPECT_FALSE(Load(OleFromUtf8(PLATFORM_PATH), TYPE_E_CANTLOADLIBRARY)) << "a module that carries none";
    ITypeLib* library = nullptr;
    EXPECT_EQ(LoadTypeLib(nullptr, &library), E_INVALIDARG);
}

class TypeLibRegistration : public ::testing::Test {
protected:
    const std::string lib = "TypeLib\\" + FormatGuid(testserver::Library);
    // The name of the platform key follows the pointer size of the build: 8 bytes give "win64", 4
    // give "win32".
    const std::string platform = sizeof(void*) == 8 ? "win64" : "win32";
    regtest::ScopedRegistry registry;
};

TEST_F(TypeLibRegistration, RecordsTheVersionWithItsTextPathAndHelpFolder)
{
    ComPtr<ITypeLib> library = Load(ServerPath);
    ASSERT_EQ(RegisterTypeLib(library.Get(), L"/opt/lumar/libtest.so", nullptr), S_OK);
    const std::string v = lib + "\\2.a";  // versions are written in hex
    // The list is in byte order, so the text of a key comes before its subkeys: a space sorts
    // before a backslash. With no help folder given, the folder of the library is recorded:
    // "/opt/lumar/libtest.so" gives "/opt/lumar".
    EXPECT_EQ(registry.entries(), (std::vector<std::string>{
                                      "TypeLib",
                                      lib,
                                      v,
                                      v + " [] = Test 2.10 Library",
                                      v + "\\409",
                                      v + "\\409\\" + platform,
                                      v + "\\409\\" + platform + " [] = /opt/lumar/libtest.so",
                                      v + "\\FLAGS",
                                      v + "\\FLAGS [] = 8",
                                      v + "\\HELPDIR",
                                      v + "\\HELPDIR [] = /opt/lumar",
                                  }));

    // Registering the same version again replaces what was there. The help folder's text sorts
    // last, so back() is enough to see it.
    ASSERT_EQ(RegisterTypeLib(library.Get(), L"/opt/lumar/libtest.so", L"/usr/share/doc/lumar"), S_OK);
    EXPECT_EQ(registry.entries().back(), v + "\\HELPDIR [] = /usr/share/doc/lumar");
}

TEST_F(TypeLibRegistration, UnregisteringRemovesTheVersionAndTheLastOneTakesTheLibraryKey)
{
    ComPtr<ITypeLib> library = Load(ServerPath);
    ASSERT_EQ(RegisterTypeLib(library.Get(), ServerPath.c_str(), nullptr), S_OK);
    HKEY other = nullptr;
    // A bare key stands in for a second version, since the test module carries just one.
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CLASSES_ROOT, (lib + "\\1.0").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &other, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(other);

    EXPECT_EQ(UnRegisterTypeLib(testserver::Library, 2, 10, 0x409, SYS_NATIVE), S_OK);
    EXPECT_EQ(registry.entries(), (std::vector<std::string>{"TypeLib", lib, lib + "\\1.0"}))
        << "another version keeps the library key";
    // This key has no language or platform below it, yet it is removed. It was the last version,
    // so the library key goes too, while "TypeLib" stays.
    EXPECT_EQ(UnRegisterTypeLib(testserver::Library, 1, 0, 0, SYS_NATIVE), S_OK);
    EXPECT_EQ(registry.entries(), std::vector<std::string>{"TypeLib"});
    EXPECT_EQ(UnRegisterTypeLib(testserver::Library, 1, 0, 0, SYS_NATIVE), TYPE_E_REGISTRYACCESS);
}

TEST_F(TypeLibRegistration, ARegistryThatCannotBeReadIsAFailure)
{
    registry.write("not json");
    // Loading still succeeds, because it reads the module and not the registry.
    ComPtr<ITypeLib> library = Load(ServerPath);
    EXPECT_EQ(RegisterTypeLib(library.Get(), ServerPath.c_str(), nullptr), TYPE_E_REGISTRYACCESS);
    EXPECT_EQ(UnRegisterTypeLib(testserver::Library, 2, 10, 0x409, SYS_NATIVE), TYPE_E_REGISTRYACCESS);
    EXPECT_EQ(registry.text(), "not json");
}

}  // namespace
