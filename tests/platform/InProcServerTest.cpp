// Classes found through the registry: a real module loaded from the path the
// registry records, and each way that can fail.
#include "platform/inproc.h"

#include "tests/platform/RegistryTestSupport.h"
#include "tests/platform/TestServer.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

using testserver::IAnswer;

// Creates COM objects by way of the registry: a test records a module path under a class's
// InprocServer32 key, asks for the class, and compares the HRESULT. The fixture installs the
// registry-backed resolver before each test and sets an empty one afterwards, so the lookup does
// not carry over into other tests. Record has to run before Create for a class to be found. One
// test goes as far as calling the created object; the others pin down which error each kind of
// failure gives.
class RegisteredClasses : public ::testing::Test {
protected:
    RegisteredClasses() { InstallRegistryClassResolver(); }
    ~RegisteredClasses() override { SetClassFactoryResolver({}); }

    // Records `module` (null: none) as the server of `clsid`, under the key
    // spelt `spelling`.
    static void Record(const std::string& spelling, const char* module)
    {
        // Removing the whole CLSID tree leaves only the class recorded last, so a loop over cases
        // does not find the module of the case before. The result is ignored because the tree may
        // not exist yet.
        RegDeleteTreeA(HKEY_CLASSES_ROOT, "CLSID");
        HKEY key = nullptr;
        const std::string path = "CLSID\\" + spelling + "\\InprocServer32";
        ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The path goes into the key's unnamed default value, and the + 1 counts the terminating
        // NUL that REG_SZ data includes. With a null module the key exists but holds no value.
        if (module)
            RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(module),
                           static_cast<DWORD>(std::strlen(module) + 1));
        RegCloseKey(key);
    }

    static HRESULT Create(ComPtr<IAnswer>& answer)
    {
        return CoCreateInstance(testserver::ServedClass, nullptr, CLSCTX_INPROC_SERVER, IAnswer::Iid,
                                answer.ReleaseAndGetVoidAddressOf());
    }

    // Being a member, this is built before the constructor body installs the resolver and
    // destroyed after the destructor body has replaced it.
    regtest::ScopedRegistry registry;
};

TEST_F(RegisteredClasses, AreCreatedFromTheModuleTheRegistryNames)
{
    ComPtr<IAnswer> answer;
    EXPECT_EQ(Create(answer), REGDB_E_CLASSNOTREG);

    // Registry scripts may spell a CLSID in lower case; keys ignore case.
    std::string lower = FormatGuid(testserver::ServedClass);
    // The cast to unsigned char matters because tolower is undefined for negative values other
    // than EOF.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Record(lower, TEST_SERVER_PATH);
    ASSERT_EQ(Create(answer), S_OK);
    EXPECT_EQ(answer->Answer(), testserver::TheAnswer);

    ComPtr<IClassFactory> factory;
    EXPECT_EQ(CoGetClassObject(testserver::ServedClass, CLSCTX_ALL, nullptr, IClassFactory::Iid,
                               factory.ReleaseAndGetVoidAddressOf()),
              S_OK);
    EXPECT_TRUE(factory);
}

TEST_F(RegisteredClasses, EachFailureHasItsOwnAnswer)
{
    const std::string served = FormatGuid(testserver::ServedClass);
    struct Case {
        const char* what;
        std::string key;
        const char* module;
        HRESULT expected;
        const char* problem;  // in RegisteredClassProblem(), when there is one
    };
    const Case cases[] = {
        {"recorded without a module", served, nullptr, REGDB_E_CLASSNOTREG, nullptr},
        {"another class is recorded", "{00000000-0000-0000-0000-000000000001}", TEST_SERVER_PATH, REGDB_E_CLASSNOTREG,
         nullptr},
        {"the module is missing", served, "/nonexistent/libnothing.so", HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
         "/nonexistent/libnothing.so"},
        {"the module has no entry point", served, PLATFORM_PATH, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND),
         "has no DllGetClassObject"},
    };
    for (const Case& c : cases) {
        Record(c.key, c.module);
        ComPtr<IAnswer> answer;
        EXPECT_EQ(Create(answer), c.expected) << c.what;
        EXPECT_FALSE(answer) << c.what;
        // A null problem marks the cases where the HRESULT alone is checked.
        if (c.problem) {
            EXPECT_NE(RegisteredClassProblem().find(c.problem), std::string::npos) << RegisteredClassProblem();
        }
    }
}

TEST_F(RegisteredClasses, AModuleThatDoesNotServeTheClassSaysSo)
{
    // Here the module loads and has its entry point, but does not know this CLSID, so the answer
    // differs from the one for an unrecorded class.
    constexpr CLSID unserved = {0x5E5E00FF, 0x1234, 0x4321, {0x80, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
    Record(FormatGuid(unserved), TEST_SERVER_PATH);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(unserved, nullptr, CLSCTX_ALL, IUnknown::Iid, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
}

TEST_F(RegisteredClasses, AnUnreadableRegistryIsNoMissingClass)
{
    // Text that cannot be parsed must not pass for an absent class, hence REGDB_E_READREGDB and
    // not REGDB_E_CLASSNOTREG.
    registry.write("{ broken");
    ComPtr<IAnswer> answer;
    EXPECT_EQ(Create(answer), REGDB_E_READREGDB);
}

}  // namespace
