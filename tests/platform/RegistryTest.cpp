// The registry stand-in over a real file in a private directory: keys and
// values, case-blind names, the file's layout, persistence between
// processes, writes that fail, and files that are no registry.
#include "platform/registry.h"

#include "tests/platform/RegistryTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using regtest::ScopedRegistry;

// Sets or unsets one environment variable for the lifetime of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        // The old value is copied into a string at once, because the pointer from getenv may no
        // longer hold after the setenv or unsetenv below. A variable that was unset leaves saved_
        // without a value, and the destructor then unsets it again.
        if (const char* old = std::getenv(name))
            saved_ = old;
        // A null value removes the variable, which is a different state from a variable set to an
        // empty text.
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // The pointer is kept, not the characters, so the name must outlive the object; the tests pass
    // string literals.
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(RegistryLocation, FollowsTheEnvironment)
{
    // A null in one of the first three columns means that the variable is unset for that row.
    struct Case {
        const char* own;
        const char* dataHome;
        const char* home;
        const char* expected;
    };
    // The rows go down the order of precedence: the registry's own variable, then the data folder,
    // then the home folder. A relative data folder is passed over, so "relative/data" with home
    // "/h" ends at "/h/.local/share/lumar/registry.json".
    const Case cases[] = {
        {"/r/own.json", "/x", "/h", "/r/own.json"},
        {"", "/x", "/h", "/x/lumar/registry.json"},
        {nullptr, "/x", "/h", "/x/lumar/registry.json"},
        {nullptr, "relative/data", "/h", "/h/.local/share/lumar/registry.json"},
        {nullptr, "", "/h", "/h/.local/share/lumar/registry.json"},
        {nullptr, nullptr, "/h", "/h/.local/share/lumar/registry.json"},
    };
    for (const Case& c : cases) {
        // The three guards live for one round of the loop and put the environment back at its end,
        // so no row sees the variables of the row before.
        ScopedVariable own("LUMAR_REGISTRY", c.own);
        ScopedVariable dataHome("XDG_DATA_HOME", c.dataHome);
        ScopedVariable home("HOME", c.home);
        EXPECT_EQ(RegistryFilePath(), c.expected) << (c.own ? c.own : "-") << " " << (c.dataHome ? c.dataHome : "-");
    }
}

class Registry : public ::testing::Test {
protected:
    // The caller owns the returned handle and must close it. A failure is recorded with the path
    // but does not end the test, since EXPECT lets it go on.
    HKEY Create(const char* path, DWORD* disposition = nullptr)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                  &key, disposition),
                  static_cast<LSTATUS>(ERROR_SUCCESS))
            << path;
        return key;
    }
    static LSTATUS Set(HKEY key, const char* name, const std::string& text)
    {
        // The size counts the terminating zero, as REG_SZ requires: "hello" is passed as 6 bytes,
        // the size the query test later expects back.
        return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>(text.size() + 1));
    }
    // The text of `name` under `path`, or the error that stood in the way.
    static std::string Query(const char* path, const char* name = nullptr)
    {
        HKEY key = nullptr;
        // Errors are folded into the returned text, so one comparison covers both the status and
        // the content. A missing key and a missing value give the same answer.
        if (LSTATUS status = RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key); status != ERROR_SUCCESS)
            return "error " + std::to_string(status);
        // The buffer bounds what can be compared: a text that needs more than 512 bytes with its
        // zero comes back as an error text.
        char text[512] = {};
        DWORD size = sizeof text;
        const LSTATUS status = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size);
        // The key is closed before the status is judged, so the handle is released on success and
        // on failure alike.
        RegCloseKey(key);
        return status == ERROR_SUCCESS ? std::string(text) : "error " + std::to_string(status);
    }
    static std::vector<std::string> SubkeysOf(HKEY key)
    {
        std::vector<std::string> names;
        char name[256];
        // The count is not asked for beforehand: the index climbs until the call stops succeeding,
        // which past the last subkey is ERROR_NO_MORE_ITEMS.
        for (DWORD i = 0;; ++i) {
            // The length goes in as the room in the buffer and comes out as the length of the name
            // without its zero. It must be set anew each round, or a short name would shrink the
            // room for the next one.
            DWORD length = sizeof name;
            if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                return names;
            names.emplace_back(name, length);
        }
    }

    // GoogleTest builds a new fixture for each test, so a test starts without a registry file and
    // its handles and keys do not reach the next one.
    ScopedRegistry registry;
};

// Built the same way as the error texts of Query, so the two can be compared directly.
const std::string NotFound = "error " + std::to_string(ERROR_FILE_NOT_FOUND);

TEST_F(Registry, ValuesAreSetAndQueriedAsOnWindows)
{
    DWORD disposition = 0;
    HKEY key = Create("Norvex.Test\\Sub", &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // Creating a key that exists opens it instead. This second handle is closed at once, while the
    // first stays usable for the calls below.
    RegCloseKey(Create("Norvex.Test\\Sub", &disposition));
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

    ASSERT_EQ(Set(key, nullptr, "hello"), ERROR_SUCCESS);
    ASSERT_EQ(Set(key, "ThreadingModel", "Apartment"), ERROR_SUCCESS);

    DWORD type = REG_NONE;
    DWORD size = 0;
    // With no buffer the call succeeds and reports the type and the room needed, so a caller can
    // allocate before asking again.
    EXPECT_EQ(RegQueryValueExA(key, "", nullptr, &type, nullptr, &size), ERROR_SUCCESS) << "size only";
    EXPECT_EQ(size, 6u) << "the text and its zero";
    EXPECT_EQ(type, REG_SZ);
    // Three bytes cannot hold "hello" and its zero, which take six. The call must fail and still
    // report 6.
    char small[3] = {'x', 'x', 'x'};
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "", nullptr, nullptr, reinterpret_cast<LPBYTE>(small), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u) << "the room it would take";
    // A buffer without a size is refused, because the call could not know how much room it has.
    EXPECT_EQ(RegQueryValueExA(key, "", nullptr, nullptr, reinterpret_cast<LPBYTE>(small), nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Query("Norvex.Test\\Sub"), "hello");
    EXPECT_EQ(Query("Norvex.Test\\Sub", "ThreadingModel"), "Apartment");
    EXPECT_EQ(Query("Norvex.Test\\Sub", "Missing"), NotFound);
    EXPECT_EQ(Query("Norvex.Test"), NotFound) << "a key without a default value";

    // The size passed covers all six bytes, including the zero in the middle. The call accepts
    // them, and the text read back ends at that zero: "ab".
    const BYTE withZero[] = {'a', 'b', 0, 'c', 'd', 0};
    EXPECT_EQ(RegSetValueExA(key, "Cut", 0, REG_SZ, withZero, sizeof withZero), ERROR_SUCCESS);
    EXPECT_EQ(Query("Norvex.Test\\Sub", "Cut"), "ab");
    // The registry stores texts; a number is refused with an error of its own instead of being
    // converted.
    const DWORD number = 7;
    EXPECT_EQ(RegSetValueExA(key, "Number", 0, 4 /* REG_DWORD */, reinterpret_cast<const BYTE*>(&number), 4),
              ERROR_NOT_SUPPORTED);

    EXPECT_EQ(RegDeleteValueA(key, "ThreadingModel"), ERROR_SUCCESS);
    EXPECT_EQ(Query("Norvex.Test\\Sub", "ThreadingModel"), NotFound);
    // Deleting is not idempotent: the second attempt reports that the value is gone.
    EXPECT_EQ(RegDeleteValueA(key, "ThreadingModel"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(Registry, KeysAreDeletedAloneOrWithTheirTree)
{
    // Creating the leaf also creates the keys above it, so the next line opens a branch that
    // already has a subkey.
    RegCloseKey(Create("Tree\\Branch\\Leaf"));
    // This handle stays open through the whole test, to show what it answers after its key is
    // emptied, deleted and finally closed.
    HKEY branch = Create("Tree\\Branch");
    ASSERT_EQ(Set(branch, nullptr, "kept until emptied"), ERROR_SUCCESS);

    // Deleting a single key works for keys without subkeys. The refusal must leave the branch as
    // it was, because the next calls still use it and its leaf.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Tree\\Branch"), ERROR_ACCESS_DENIED) << "it has a subkey";
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Tree\\Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(branch, "Leaf"), ERROR_SUCCESS);

    // A new leaf gives the tree deletion something to remove below the branch besides the default
    // value set above.
    RegCloseKey(Create("Tree\\Branch\\Leaf2"));
    EXPECT_EQ(RegDeleteTreeA(branch, nullptr), ERROR_SUCCESS) << "empties the key itself";
    EXPECT_EQ(Query("Tree\\Branch"), NotFound);
    EXPECT_TRUE(SubkeysOf(branch).empty());
    // The leaf puts two levels below "Tree" again, so the deletion by name has to go down through
    // them.
    RegCloseKey(Create("Tree\\Branch\\Leaf3"));

    EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Tree"), ERROR_SUCCESS);
    EXPECT_EQ(Query("Tree"), "error " + std::to_string(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Tree"), ERROR_FILE_NOT_FOUND);
    // A handle whose key was deleted is still a valid handle, hence ERROR_KEY_DELETED here. After
    // RegCloseKey the same call answers ERROR_INVALID_HANDLE, so callers can tell the two apart.
    EXPECT_EQ(Set(branch, nullptr, "x"), ERROR_KEY_DELETED) << "the handle outlived its key";

    // Closing works even though the key is gone; the handle has to be released in either case.
    EXPECT_EQ(RegCloseKey(branch), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(branch), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Set(branch, nullptr, "x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS) << "the predefined key is never really closed";
}

TEST_F(Registry, NamesIgnoreCaseAndKeepTheirFirstSpelling)
{
    HKEY key = Create("CLSID\\{ab12-cd}");
    ASSERT_EQ(Set(key, "ThreadingModel", "Apartment"), ERROR_SUCCESS);
    // A name that differs only in case addresses the same value. The text is replaced while the
    // name keeps its first spelling, so the file holds one entry, "ThreadingModel" with "Free".
    ASSERT_EQ(Set(key, "THREADINGMODEL", "Free"), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(Query("clsid\\{AB12-CD}", "threadingmodel"), "Free");

    DWORD disposition = 0;
    // "CLSID" came into being as the parent of the first key, so this spelling opens it and adds
    // nothing.
    RegCloseKey(Create("Clsid", &disposition));
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(Create("beta"));
    RegCloseKey(Create("Alpha"));
    // Enumeration sorts without regard to case, which puts "beta" between "Alpha" and "CLSID". The
    // list from entries() below is sorted by bytes, where capitals come before small letters, so
    // "beta" is last there.
    EXPECT_EQ(SubkeysOf(HKEY_CLASSES_ROOT), (std::vector<std::string>{"Alpha", "beta", "CLSID"}));
    EXPECT_EQ(registry.entries(), (std::vector<std::string>{"Alpha", "CLSID", "CLSID\\{ab12-cd}",
                                                            "CLSID\\{ab12-cd} [ThreadingModel] = Free", "beta"}));

    // Five bytes hold "beta" and its zero exactly, while "Alpha" would need six. The two calls
    // below therefore test both sides of the limit.
    char name[5];
    DWORD length = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(HKEY_CLASSES_ROOT, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name), "beta");
    EXPECT_EQ(length, 4u);
    // The call before wrote 4 into length, so the room has to be stated again.
    length = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(HKEY_CLASSES_ROOT, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA)
        << "\"Alpha\" needs six characters with its zero";
    length = sizeof name;
    // There are three subkeys, with indexes 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(RegEnumKeyExA(HKEY_CLASSES_ROOT, 3, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
}

TEST_F(Registry, MalformedNamesAndTextsAreRefusedWithoutATrace)
{
    struct Case {
        const char* path;
        DWORD expected;
    };
    // The first three paths have an empty component: in the middle, at the start and at the end.
    // The last one is well formed as a path but not as text.
    const Case cases[] = {
        {"A\\\\B", ERROR_BAD_PATHNAME},
        {"\\A", ERROR_BAD_PATHNAME},
        {"A\\", ERROR_BAD_PATHNAME},
        {"caf\xe9", ERROR_NO_UNICODE_TRANSLATION},  // Latin-1, not UTF-8
    };
    for (const Case& c : cases) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, c.path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  static_cast<LSTATUS>(c.expected))
            << c.path;
        // A refused creation must hand out no handle, so there is nothing to close here.
        EXPECT_EQ(key, nullptr);
    }
    EXPECT_EQ(Set(HKEY_CLASSES_ROOT, "Name", "caf\xe9"), ERROR_NO_UNICODE_TRANSLATION);
    // This has to be checked before the next line, whose successful change creates the file.
    EXPECT_FALSE(std::filesystem::exists(registry.file())) << "nothing was written";
    EXPECT_EQ(Set(HKEY_CLASSES_ROOT, "Name", "caf\xc3\xa9"), ERROR_SUCCESS) << "the same in UTF-8";
}

TEST_F(Registry, TheFileIsTheDocumentedJsonAndIsReadAsIs)
{
    HKEY probe = nullptr;
    // A missing file counts as an empty registry: the answer is that the key is not found, not
    // that the registry is bad.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &probe), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(registry.file())) << "reading creates nothing";

    HKEY key = Create("CLSID\\{X}\\InprocServer32");
    Set(key, "", "/lib/x.so");
    Set(key, "ThreadingModel", "Apartment");
    RegCloseKey(key);
    // Both sides are compared as parsed JSON, so spacing and the order of members do not matter.
    // The members do: a key without values has no "values", and a key without subkeys has no
    // "keys".
    const auto expected = nlohmann::json::parse(R"({"HKEY_CLASSES_ROOT": {"keys": {"CLSID": {"keys": {"{X}": {"keys":
        {"InprocServer32": {"values": {"": "/lib/x.so", "ThreadingModel": "Apartment"}}}}}}}}})");
    EXPECT_EQ(nlohmann::json::parse(registry.text()), expected);

    // The file is replaced behind the registry's back, in the same process. A copy held in memory
    // would still find "CLSID" and miss the new key.
    registry.write(R"({"HKEY_CLASSES_ROOT": {"keys": {"Norvex.Hand": {"values": {"": "by hand"}}}}})");
    EXPECT_EQ(Query("norvex.hand"), "by hand");
    EXPECT_EQ(Query("CLSID"), NotFound) << "the file is read afresh, not remembered";
}

TEST_F(Registry, AMissingFolderIsCreatedByTheFirstChange)
{
    const std::string deep = registry.dir() + "/a/b/registry.json";
    // This overrides the path set by the fixture and is undone when the test body ends, before the
    // fixture goes. The new path lies inside the fixture's directory, so it is removed together
    // with it.
    ScopedVariable moved("LUMAR_REGISTRY", deep.c_str());
    RegCloseKey(Create("Here"));
    EXPECT_TRUE(std::filesystem::exists(deep));
}

// Runs `child` in a forked process and answers its exit status.
template <class Child>
int InChildProcess(Child child)
{
    const pid_t pid = ::fork();
    // The child leaves through _exit, which runs no destructors or exit handlers. Otherwise it
    // could remove the registry directory the parent still uses, or run the rest of the test a
    // second time.
    if (pid == 0)
        ::_exit(child());
    // A child ended by a signal yields -1, which no exit status can be, as those run from 0 to
    // 255.
    int status = -1;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Registry, ChangesReachAnotherProcess)
{
    // A failed expectation inside the child would not reach the parent's test result, so the child
    // reports through its exit status.
    EXPECT_EQ(InChildProcess([] {
                  HKEY key = nullptr;
                  RegCreateKeyExA(HKEY_CLASSES_ROOT, "Shared", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
                  return Set(key, nullptr, "from the child") == ERROR_SUCCESS ? 0 : 1;
              }),
              0);
    EXPECT_EQ(Query("Shared"), "from the child");

    HKEY key = Create("Shared");
    Set(key, nullptr, "from the parent");
    RegCloseKey(key);
    EXPECT_EQ(InChildProcess([] { return Query("Shared") == "from the parent" ? 0 : 1; }), 0);
}

TEST_F(Registry, AWriteThatFailsLeavesTheOldFileWhole)
{
    HKEY key = Create("Before");
    Set(key, nullptr, "the old registry");
    RegCloseKey(key);
    // The exact bytes are kept, not the parsed content, because the failed write must not touch
    // the file at all.
    const std::string before = registry.text();

    // The child may write files no larger than the old registry and a bit:
    // the new one, much larger, cannot be written in full.
    const std::size_t limit = before.size() + 16;
    EXPECT_EQ(InChildProcess([limit] {
                  // By default this signal ends a process that exceeds its file size limit.
                  // Ignored, it lets the write fail with an error that the registry can report.
                  std::signal(SIGXFSZ, SIG_IGN);
                  // The limit is set in the child because it holds for the whole process, and a
                  // lowered hard limit cannot normally be raised again. The parent keeps writing
                  // without one.
                  const rlimit small{limit, limit};
                  if (::setrlimit(RLIMIT_FSIZE, &small) != 0)
                      return 2;
                  // The text alone takes 4096 bytes, far more than the 16 bytes of slack. The
                  // codes 2, 3 and 4 tell which step went wrong when the parent's comparison
                  // fails.
                  const LSTATUS status = Set(HKEY_CLASSES_ROOT, "Big", std::string(4096, 'x'));
                  if (status != ERROR_CANTWRITE)
                      return 3;
                  return RegistryProblem().find(RegistryFilePath()) != std::string::npos ? 0 : 4;
              }),
              0);
    EXPECT_EQ(registry.text(), before);
    // The directory belongs to this test alone, so a temporary file left by the failed write would
    // show up as a second name.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(registry.dir()))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"registry.json"}) << "no half-written file is left behind";
}

TEST_F(Registry, AFileThatIsNoRegistryIsRefusedAndLeftAlone)
{
    // The second member is a part of the expected problem text, not the whole of it, as the
    // message also names the file.
    struct Case {
        const char* content;
        const char* why;
    };
    // Damage at any depth spoils the whole file. "A" and "a" clash because names ignore case, and
    // problems below the root are reported with the path of the key, such as
    // "HKEY_CLASSES_ROOT\A".
    const Case cases[] = {
        {"", "not JSON"},
        {R"({"HKEY_CLASSES_ROOT": {)", "not JSON"},
        {"[]", "the top is not an object"},
        {R"({"HKEY_LOCAL_MACHINE": {}})", "unknown root key \"HKEY_LOCAL_MACHINE\""},
        {R"({"HKEY_CLASSES_ROOT": {"values": {"": 1}}})", "value \"\" is not a text"},
        {R"({"HKEY_CLASSES_ROOT": {"keys": {"A": {}, "a": {}}}})", "two keys named"},
        {R"({"HKEY_CLASSES_ROOT": {"keys": {"A": {"colour": {}}}}})",
         "HKEY_CLASSES_ROOT\\A: unknown member \"colour\""},
        {R"({"HKEY_CLASSES_ROOT": {"keys": {"A": []}}})", "HKEY_CLASSES_ROOT\\A: a key must be an object"},
    };
    for (const Case& c : cases) {
        registry.write(c.content);
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "A", 0, KEY_READ, &key), ERROR_BADDB) << c.content;
        // The problem is read before the next registry call, because it describes the last call
        // and would be replaced.
        const std::string problem = RegistryProblem();
        EXPECT_NE(problem.find(registry.file()), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.why), std::string::npos) << problem;
        // A change is refused as well: it would have to write the file back, and what could not be
        // understood would be lost.
        EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "B", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_BADDB);
        EXPECT_EQ(registry.text(), c.content) << "a bad registry is never overwritten";
    }
    // An object without members is a valid registry with no keys. The lookup below therefore fails
    // for want of the key, and the problem left by the last bad file is cleared.
    registry.write("{}");
    EXPECT_EQ(Query("A"), NotFound);
    EXPECT_EQ(RegistryProblem(), "") << "the last call had no problem with the file";
}

}  // namespace
