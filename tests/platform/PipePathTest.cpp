// Where a pipe name lives on disk, and the directory that protects it.
#include "tests/platform/PipeTestSupport.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

using namespace pipetest;

namespace {

// The fallback directory holds the sockets directly, without the extra "/pipe" level used below a
// runtime directory. The user id in its name keeps users who share /tmp apart.
std::string fallbackDir() { return "/tmp/pipe-" + std::to_string(::geteuid()); }

// lstat reports on the entry itself instead of following a link. The mask drops the file type
// bits, and a failed lookup gives 0, which matches none of the modes expected here.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// A link that leads to a socket does not count, because lstat does not follow it.
bool isSocket(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Restores the process umask on scope exit.
class ScopedUmask {
public:
    // umask sets the new mask and returns the previous one in a single call. The mask belongs to
    // the whole process, so files created by other threads are affected as well.
    explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// ---- name to path -----------------------------------------------------------

struct MappingCase {
    const char* label;
    // Unset and empty are separate cases: nothing leads to unsetenv, while "" sets the variable to
    // an empty value. Both must end in the fallback.
    std::optional<std::string> runtimeDir;  // nothing: unset
    const char* name;
    std::string expected;
};

TEST(PipePath, MapsPipeNamesIntoTheRuntimeDirOrTheFallback)
{
    // The loop overwrites the variable this object sets; its destructor still puts back the value
    // from before the test.
    ScopedRuntimeDir restoreEnvironment;
    const MappingCase cases[] = {
        {"runtime dir", "/run/user/1000", "\\\\.\\pipe\\piping", "/run/user/1000/pipe/piping"},
        {"trailing slash", "/run/user/1000/", "\\\\.\\pipe\\piping", "/run/user/1000/pipe/piping"},
        {"upper-case PIPE", "/run/user/1000", "\\\\.\\PIPE\\piping", "/run/user/1000/pipe/piping"},
        {"unset", std::nullopt, "\\\\.\\pipe\\piping", fallbackDir() + "/piping"},
        {"empty", "", "\\\\.\\pipe\\piping", fallbackDir() + "/piping"},
        {"relative (ignored)", "run/user", "\\\\.\\pipe\\piping", fallbackDir() + "/piping"},
    };
    for (const auto& c : cases) {
        if (c.runtimeDir)
            ::setenv("XDG_RUNTIME_DIR", c.runtimeDir->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(PipeSocketPath(c.name), c.expected) << c.label;
    }
}

TEST(PipePath, OtherNamesAreNoPipeAndCannotBeOpenedOrServed)
{
    ScopedRuntimeDir runtime;
    const char* const names[] = {
        "",
        "piping",
        "\\\\.\\pipe\\",             // no name after the prefix
        "\\\\.\\pipe",               // prefix cut short
        "\\\\server\\pipe\\piping",  // a remote pipe
        "C:\\temp\\piping",
        "/tmp/piping",
        "\\\\.\\pipe\\..",      // would leave the pipe directory
        "\\\\.\\pipe\\../etc",  // likewise
    };
    for (const char* name : names) {
        EXPECT_EQ(PipeSocketPath(name), "") << name;

        // The same bad name gives two different codes: opening reports that no such pipe exists,
        // creating reports a bad argument. Each code is read before the next pipe call can replace
        // it.
        Handle client = openClient(name);
        EXPECT_FALSE(client.valid()) << name;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;

        Handle server = createServer(name);
        EXPECT_FALSE(server.valid()) << name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << name;
    }
    EXPECT_EQ(PipeSocketPath(nullptr), "");
    EXPECT_FALSE(std::filesystem::exists(runtime.pipeDir())) << "a refused name created nothing";
}

// ---- the pipe directory -----------------------------------------------------

TEST(PipeDirectory, IsCreatedWithMode0700WhateverTheUmask)
{
    // 0277 takes the owner's write bit away from mkdir; the server must still
    // end up with a directory it can bind in, and nobody else can enter.
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        // The order of these objects matters. Made under mask 0277, the runtime directory would
        // get 0500 instead of 0700, and an ordinary user could create nothing in it. Destruction
        // runs backwards: the server closes, the mask returns, then the directory is removed.
        ScopedRuntimeDir runtime;
        ScopedUmask umask(mask);
        Handle server = createServer();
        ASSERT_TRUE(server.valid()) << "umask " << mask << ", error " << GetLastError();
        // Under mask 0277, mkdir with 0700 yields 0500, so the expected mode can be reached only
        // by setting it after creation.
        EXPECT_EQ(modeOf(runtime.pipeDir()), 0700u) << "umask " << mask;
        EXPECT_TRUE(isSocket(runtime.pipeDir() + "/piping")) << "umask " << mask;
    }
}

TEST(PipeDirectory, AnExistingLooseDirectoryIsTightened)
{
    ScopedRuntimeDir runtime;
    // ScopedRuntimeDir makes the runtime directory but not the pipe directory inside it, so the
    // test can put its own there first.
    ASSERT_EQ(::mkdir(runtime.pipeDir().c_str(), 0755), 0);
    // mkdir filters its mode through the umask and chmod does not, so this makes sure the
    // directory really starts at 0777.
    ASSERT_EQ(::chmod(runtime.pipeDir().c_str(), 0777), 0);
    Handle server = createServer();
    ASSERT_TRUE(server.valid()) << GetLastError();
    EXPECT_EQ(modeOf(runtime.pipeDir()), 0700u);
}

TEST(PipeDirectory, MissingParentsAreCreated)
{
    ScopedRuntimeDir runtime;
    // Neither "a" nor "b" exists yet, so the server has to create three levels, counting its own
    // "pipe".
    const std::string nested = runtime.path() + "/a/b";
    ::setenv("XDG_RUNTIME_DIR", nested.c_str(), 1);
    Handle server = createServer();
    ASSERT_TRUE(server.valid()) << GetLastError();
    EXPECT_TRUE(isSocket(nested + "/pipe/piping"));
    EXPECT_EQ(modeOf(nested + "/pipe"), 0700u);
    EXPECT_EQ(modeOf(nested), 0700u);
}

TEST(PipeDirectory, ASymlinkInPlaceOfTheDirectoryIsRefused)
{
    // Someone who planted a link where our private directory belongs would
    // otherwise choose where our socket lives.
    ScopedRuntimeDir runtime;
    const std::string elsewhere = runtime.path() + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0777), 0);
    // The target exists and is writable, so a server that followed the link would succeed; the
    // refusal can come only from noticing the link.
    ASSERT_EQ(::symlink(elsewhere.c_str(), runtime.pipeDir().c_str()), 0);

    Handle server = createServer();
    EXPECT_FALSE(server.valid());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(std::filesystem::exists(elsewhere + "/piping"));
    // chmod follows links, so tightening the mode before checking for one would have turned this
    // 0777 into 0700.
    EXPECT_EQ(modeOf(elsewhere), 0777u) << "the link's target is not touched";
}

TEST(PipeDirectory, ADirectoryOfAnotherUserIsRefusedAndLeftAsItIs)
{
    // Root can also write to a directory it does not own, so permissions alone would not stop the
    // server here; it has to compare the owner.
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a directory of another user needs root";
    ScopedRuntimeDir runtime;
    ASSERT_EQ(::mkdir(runtime.pipeDir().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(runtime.pipeDir().c_str(), 0777), 0);
    ASSERT_EQ(::chown(runtime.pipeDir().c_str(), 65534, 65534), 0);

    Handle server = createServer();
    EXPECT_FALSE(server.valid());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The owner must be checked before the mode is tightened, or this would read 0700.
    EXPECT_EQ(modeOf(runtime.pipeDir()), 0777u);
}

TEST(PipeDirectory, WithoutRuntimeDirTheServerListensInTmp)
{
    ScopedRuntimeDir restoreEnvironment;
    ::unsetenv("XDG_RUNTIME_DIR");
    // /tmp/pipe-<uid> is shared by every run of this user, so the name is ours alone.
    const std::string name = "\\\\.\\pipe\\pt-" + std::to_string(::getpid()) + "-" + std::to_string(::random());
    const std::string path = PipeSocketPath(name.c_str());
    // rfind limited to position 0 is a prefix test. A name that was refused would give an empty
    // path and fail here.
    ASSERT_EQ(path.rfind(fallbackDir() + "/pt-", 0), 0u) << path;

    Handle server = createServer(name.c_str());
    ASSERT_TRUE(server.valid()) << GetLastError();
    EXPECT_TRUE(isSocket(path));
    EXPECT_EQ(modeOf(fallbackDir()), 0700u);

    Handle client = openClient(name.c_str());
    ASSERT_TRUE(client.valid()) << GetLastError();
    // The client is already waiting when the server accepts. The pipe is created with PIPE_NOWAIT,
    // so this call would not wait for a client that came later.
    EXPECT_TRUE(ConnectNamedPipe(server.get(), nullptr));
    // Closing by hand instead of at scope end allows the check that the socket file is gone, even
    // while the client is still open.
    server.close();
    EXPECT_FALSE(std::filesystem::exists(path)) << "the server leaves nothing behind in the shared directory";
}

// ---- paths a socket cannot hold ---------------------------------------------

TEST(PipePath, APathLongerThanASocketAllowsIsAnErrorNeverCut)
{
    // A socket path holds at most 107 bytes.
    struct LengthCase {
        // Counted without the terminating zero, so 107 is the last length that fits and 108 the
        // first that does not.
        std::size_t pathLength;
        bool fits;
    };
    for (const LengthCase c : {LengthCase{107, true}, LengthCase{108, false}, LengthCase{300, false}}) {
        ScopedRuntimeDir runtime;
        const std::string prefix = runtime.pipeDir() + "/";
        // The padding brings the full path to the exact length. The prefix "/tmp/pt-XXXXXX/pipe/"
        // has 20 bytes, so 107 takes 87 letters and 108 takes 88. The prefix must stay shorter
        // than the smallest length, or the unsigned subtraction would wrap.
        const std::string name = "\\\\.\\pipe\\" + std::string(c.pathLength - prefix.size(), 'n');
        const std::string path = PipeSocketPath(name.c_str());
        // The mapping returns even an overlong path in full; the limit is enforced when the pipe
        // is created or opened.
        ASSERT_EQ(path.size(), c.pathLength);

        Handle server = createServer(name.c_str());
        // The code is saved at once because openClient may overwrite it.
        const DWORD serverError = GetLastError();
        Handle client = openClient(name.c_str());
        const DWORD clientError = GetLastError();
        if (c.fits) {
            EXPECT_TRUE(server.valid()) << c.pathLength << ": error " << serverError;
            EXPECT_TRUE(client.valid()) << c.pathLength << ": error " << clientError;
            EXPECT_TRUE(isSocket(path));
        } else {
            EXPECT_FALSE(server.valid()) << c.pathLength;
            EXPECT_EQ(serverError, ERROR_FILENAME_EXCED_RANGE) << c.pathLength;
            EXPECT_FALSE(client.valid()) << c.pathLength;
            EXPECT_EQ(clientError, ERROR_FILENAME_EXCED_RANGE) << c.pathLength;
            // Nothing may listen under a shortened name instead.
            const bool nothingBound =
                !std::filesystem::exists(runtime.pipeDir()) || std::filesystem::is_empty(runtime.pipeDir());
            // Whether the refusal comes before or after the directory is made is left open: a
            // missing directory passes, and so does an empty one.
            EXPECT_TRUE(nothingBound) << c.pathLength;
        }
    }
}

}  // namespace
