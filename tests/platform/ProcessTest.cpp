// WinExec over real files in a private temporary directory, and the
// environment buffer rules.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

class WinExecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "winexec-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the writable buffer of the
        // string; pattern holds the real name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    void WriteFile(const fs::path& path, const std::string& text, mode_t mode)
    {
        // The stream is a temporary that closes at the end of this statement. That matters for
        // scripts, since Linux refuses to execute a file that is still open for writing.
        std::ofstream(path) << text;
        // chmod sets the exact mode, whatever the umask. A failed ASSERT leaves just this helper,
        // and the calling test goes on.
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }

    // The started program runs on its own; wait for its trace, but give up
    // long before a test time-out so that a fault reads as a failure.
    static bool WaitForFile(const fs::path& path)
    {
        // The steady clock keeps the limit at ten seconds even if the system time is changed
        // meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // The shell creates the redirected file before echo writes to it, so existence alone
            // could let the caller read an empty line.
            if (fs::exists(path) && fs::file_size(path) > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Turns "/tmp/x" into "\tmp\x", the form of path a Windows caller would pass; WinExec has to
    // turn it back to find the file.
    static std::string Windows(const fs::path& path)
    {
        std::string text = path.string();
        for (char& c : text)
            if (c == '/')
                c = '\\';
        return text;
    }

    fs::path dir;
};

TEST_F(WinExecTest, StartsTheProgramDirectlyWithTheCallersEnvironment)
{
    // argv is only the program path: "$#" shows that no arguments were split
    // from it, the variable that the environment reached it.
    const fs::path script = dir / "sub dir" / "pg_LUMAR.exe";
    fs::create_directories(script.parent_path());
    const fs::path trace = dir / "ran.txt";
    WriteFile(script, "#!/bin/sh\necho \"$# $WINEXEC_TEST_MARK\" > \"$WINEXEC_TEST_TRACE\"\n", 0755);
    ASSERT_EQ(::setenv("WINEXEC_TEST_MARK", "marked", 1), 0);
    ASSERT_EQ(::setenv("WINEXEC_TEST_TRACE", trace.c_str(), 1), 0);

    const std::string command = Windows(script);
    ASSERT_NE(command.find('\\'), std::string::npos);
    // Results above 31 mean the program was started; the failure codes tested below, 2 and 5, lie
    // under that limit. Success says nothing about the program having finished, hence the wait.
    EXPECT_GT(WinExec(command.c_str(), 1), 31u);
    ASSERT_TRUE(WaitForFile(trace));
    std::ifstream in(trace);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "0 marked");

    ::unsetenv("WINEXEC_TEST_MARK");
    ::unsetenv("WINEXEC_TEST_TRACE");
}

TEST_F(WinExecTest, FailuresKeepTheirWindowsCodes)
{
    // The content is a valid script, so the missing execute permission is what leads to code 5.
    WriteFile(dir / "plain.txt", "#!/bin/sh\nexit 0\n", 0644);
    fs::create_directories(dir / "folder");
    struct Case {
        const char* what;
        std::string command;
        UINT expected;
    } cases[] = {
        {"missing file", Windows(dir / "missing.exe"), 2},
        {"missing directory", Windows(dir / "nowhere" / "x.exe"), 2},
        {"empty command", "", 2},
        {"not executable", Windows(dir / "plain.txt"), 5},
        {"a directory", Windows(dir / "folder"), 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WinExec(c.command.c_str(), 1), c.expected) << c.what;
}

TEST(WinExecPathTest, BackslashesAndEnclosingQuotes)
{
    // These rows test just the text conversion, so the paths need not exist. Quotes are removed as
    // a pair: a lone quote has no partner and stays.
    struct Case {
        const char* command;
        const char* path;
    } cases[] = {
        {"\\tmp\\EIBA sc\\Baggage\\1\\pg_LUMAR.exe", "/tmp/EIBA sc/Baggage/1/pg_LUMAR.exe"},
        {"\"/opt/a b/x.exe\"", "/opt/a b/x.exe"},
        {"/opt/x.exe -arg", "/opt/x.exe -arg"},  // no splitting: the whole line is the path
        {"\"", "\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WinExecPath(c.command), c.path) << c.command;
}

TEST(EnvironmentTest, GetEnvironmentVariableBufferRules)
{
    ASSERT_EQ(::setenv("LUMAR_ENV_TEST", "abcde", 1), 0);
    ASSERT_EQ(::setenv("LUMAR_ENV_EMPTY", "", 1), 0);
    ::unsetenv("LUMAR_ENV_UNSET");

    // The result has two meanings. If the value fits, it is the length without the terminator, 5
    // for "abcde"; if not, it is the size needed with it, 6, which exceeds the size passed in. An
    // empty and an unset variable both give 0, and the error code tells them apart.
    struct Case {
        const char* name;
        DWORD size;
        DWORD result;
        const char* buffer;  // what the buffer holds afterwards
        DWORD error;
    } cases[] = {
        {"LUMAR_ENV_TEST", 16, 5, "abcde", ERROR_SUCCESS},
        {"LUMAR_ENV_TEST", 6, 5, "abcde", ERROR_SUCCESS},    // exactly fits with the terminator
        {"LUMAR_ENV_TEST", 5, 6, "xxxxxxx", ERROR_SUCCESS},  // one short: size needed, nothing copied
        {"LUMAR_ENV_TEST", 0, 6, "xxxxxxx", ERROR_SUCCESS},
        {"LUMAR_ENV_EMPTY", 8, 0, "", ERROR_SUCCESS},
        {"LUMAR_ENV_UNSET", 8, 0, "xxxxxxx", ERROR_ENVVAR_NOT_FOUND},
    };
    for (const auto& c : cases) {
        char buffer[8] = "xxxxxxx";
        // No row expects this value, so the ERROR_SUCCESS rows prove that the call resets the
        // error itself.
        SetLastError(12345);
        EXPECT_EQ(GetEnvironmentVariableA(c.name, buffer, c.size), c.result) << c.name << " size " << c.size;
        EXPECT_STREQ(buffer, c.buffer) << c.name << " size " << c.size;
        EXPECT_EQ(GetLastError(), c.error) << c.name << " size " << c.size;
    }
    // A null buffer of size 0 asks for the size needed: five characters and the terminator.
    EXPECT_EQ(GetEnvironmentVariableA("LUMAR_ENV_TEST", nullptr, 0), 6u);

    // A null value removes the variable, so the query below returns 0 instead of 6.
    EXPECT_TRUE(SetEnvironmentVariableA("LUMAR_ENV_TEST", nullptr));
    EXPECT_EQ(GetEnvironmentVariableA("LUMAR_ENV_TEST", nullptr, 0), 0u);
    // The equals sign separates name from value in the environment, so a name cannot contain one.
    EXPECT_FALSE(SetEnvironmentVariableA("A=B", "x"));
    ::unsetenv("LUMAR_ENV_EMPTY");
}

}  // namespace
