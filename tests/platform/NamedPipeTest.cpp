// The named pipe between a server and its one client, over real sockets.
#include "tests/platform/PipeTestSupport.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

using namespace pipetest;

namespace {

class NamedPipe : public ::testing::Test {
protected:
    ScopedRuntimeDir runtime;
    std::string socketPath() const { return PipeSocketPath(TestPipe); }
};

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

sockaddr_un addressOf(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return addr;
}

// Leaves a socket file behind as a server that died would: bound, never
// unlinked, nobody listening.
void leaveStaleSocketFile(const std::string& path)
{
    ::mkdir(std::filesystem::path(path).parent_path().c_str(), 0700);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_GE(fd, 0);
    const sockaddr_un addr = addressOf(path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    ::close(fd);
}

// The exchange the pipe exists for: a request one way, an answer the other.
void expectExchangeWorks(const Handle& server, const Handle& client)
{
    const Bytes request = patterned(30, 1), answer = patterned(30, 2);
    ASSERT_TRUE(writeMessage(client, request)) << GetLastError();
    EXPECT_EQ(readMessage(server), request);
    ASSERT_TRUE(writeMessage(server, answer)) << GetLastError();
    EXPECT_EQ(readMessage(client), answer);
}

// ---- opening ----------------------------------------------------------------

TEST_F(NamedPipe, ClientOpenFailsWithFileNotFoundWhenNoServerListens)
{
    struct Case {
        const char* label;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"no pipe directory", [] {}},
        {"empty pipe directory", [this] { ::mkdir(runtime.pipeDir().c_str(), 0700); }},
        {"stale socket file", [this] { leaveStaleSocketFile(socketPath()); }},
        {"server closed", [] { createServer().close(); }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(runtime.pipeDir());
        c.arrange();
        SetLastError(ERROR_SUCCESS);
        Handle client = openClient();
        EXPECT_FALSE(client.valid()) << c.label;
        EXPECT_EQ(client.get(), INVALID_HANDLE_VALUE) << c.label;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << c.label;
    }
}

// ---- the server end before and after its client ------------------------------

TEST_F(NamedPipe, ServerEndReportsListeningUntilAClientIsAccepted)
{
    Handle server = createServer();
    ASSERT_TRUE(server.valid()) << GetLastError();
    char buf[30] = {};
    DWORD n = 99;

    EXPECT_FALSE(ReadFile(server.get(), buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(WriteFile(server.get(), buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);
    EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);

    // A client that has opened but was not accepted yet is not read from.
    Handle client = openClient();
    ASSERT_TRUE(client.valid()) << GetLastError();
    ASSERT_TRUE(writeMessage(client, patterned(30, 5)));
    EXPECT_FALSE(ReadFile(server.get(), buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);

    EXPECT_TRUE(ConnectNamedPipe(server.get(), nullptr)) << GetLastError();
    EXPECT_EQ(readMessage(server), patterned(30, 5)) << "what the client wrote before being accepted";
}

TEST_F(NamedPipe, ConnectedServerEndNeverWaits)
{
    auto [server, client] = connectPipe();
    EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);

    for (int i = 0; i < 2; ++i) {  // stays so, read after read
        EXPECT_EQ(readMessage(server), std::nullopt);
        EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    }
    ASSERT_TRUE(writeMessage(client, patterned(30, 9)));
    EXPECT_EQ(readMessage(server), patterned(30, 9));
    EXPECT_EQ(readMessage(server), std::nullopt);
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
}

TEST_F(NamedPipe, ClientEndWaitsForTheAnswer)
{
    auto [server, client] = connectPipe();
    std::thread answerer([&server = server] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(writeMessage(server, patterned(30, 4)));
    });
    EXPECT_EQ(readMessage(client), patterned(30, 4));
    answerer.join();
}

// ---- framing: one write is one read --------------------------------------------

TEST_F(NamedPipe, OneWriteIsOneReadBothWays)
{
    enum class Direction { ServerToClient, ClientToServer };
    for (Direction dir : {Direction::ServerToClient, Direction::ClientToServer}) {
        for (std::size_t size : {std::size_t{30}, std::size_t{65006}}) {
            SCOPED_TRACE(::testing::Message()
                         << (dir == Direction::ServerToClient ? "server->client " : "client->server ") << size
                         << " bytes");
            auto [server, client] = connectPipe();
            const Handle& writer = dir == Direction::ServerToClient ? server : client;
            const Handle& reader = dir == Direction::ServerToClient ? client : server;
            // Two messages back to back, then a short one: each read must
            // return exactly one of them, whole.
            const Bytes first = patterned(size, 1), second = patterned(size, 2), third = patterned(1, 3);
            ASSERT_TRUE(writeMessage(writer, first)) << GetLastError();
            ASSERT_TRUE(writeMessage(writer, second)) << GetLastError();
            ASSERT_TRUE(writeMessage(writer, third)) << GetLastError();
            EXPECT_EQ(readMessage(reader), first);
            EXPECT_EQ(readMessage(reader), second);
            EXPECT_EQ(readMessage(reader), third);
        }
    }
}

TEST_F(NamedPipe, AReadShorterThanTheMessageLosesTheRestOnly)
{
    for (bool toServer : {true, false}) {
        SCOPED_TRACE(toServer ? "client->server" : "server->client");
        auto [server, client] = connectPipe();
        const Handle& writer = toServer ? client : server;
        const Handle& reader = toServer ? server : client;
        const Bytes first = patterned(30, 1);
        ASSERT_TRUE(writeMessage(writer, first));
        ASSERT_TRUE(writeMessage(writer, patterned(30, 2)));
        EXPECT_EQ(readMessage(reader, 10), Bytes(first.begin(), first.begin() + 10));
        EXPECT_EQ(readMessage(reader), patterned(30, 2)) << "the next message is intact";
    }
}

// ---- one client only ------------------------------------------------------------

TEST_F(NamedPipe, ASecondClientIsRefusedOnceOneIsAccepted)
{
    auto [server, client] = connectPipe();
    EXPECT_FALSE(exists(socketPath())) << "the name is given up with the accept";

    Handle second = openClient();
    EXPECT_FALSE(second.valid());
    EXPECT_TRUE(GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PIPE_BUSY) << GetLastError();
    EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);

    expectExchangeWorks(server, client);
}

TEST_F(NamedPipe, OpeningAgainstAFullServerFailsBusyWithoutWaiting)
{
    Handle server = createServer();
    ASSERT_TRUE(server.valid());
    std::vector<Handle> waiting;
    DWORD error = ERROR_SUCCESS;
    for (int i = 0; i < 64 && error == ERROR_SUCCESS; ++i) {
        Handle c = openClient();
        if (c.valid())
            waiting.push_back(std::move(c));
        else
            error = GetLastError();
    }
    EXPECT_EQ(error, ERROR_PIPE_BUSY);
    EXPECT_FALSE(waiting.empty());

    // The first one in is served; the rest learn that they never will be.
    ASSERT_TRUE(ConnectNamedPipe(server.get(), nullptr));
    expectExchangeWorks(server, waiting.front());
    for (std::size_t i = 1; i < waiting.size(); ++i) {
        EXPECT_EQ(readMessage(waiting[i]), std::nullopt) << i;
        EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE) << i;
    }
}

// A second configurator must hear at once that the pipe is taken, not wait
// in the backlog for an accept that would go to the first.
TEST_F(NamedPipe, WhileOneClientHoldsThePipeASecondOpenFailsBusy)
{
    Handle server = createServer();
    ASSERT_TRUE(server.valid());
    Handle first = openClient();
    ASSERT_TRUE(first.valid()) << GetLastError();

    Handle second = openClient();
    EXPECT_FALSE(second.valid());
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);

    // The first is the one served; once it lets go, the pipe can be opened
    // again (a killed client lets go with its process).
    ASSERT_TRUE(ConnectNamedPipe(server.get(), nullptr));
    expectExchangeWorks(server, first);
    server.close();
    first.close();
    Handle newServer = createServer();
    ASSERT_TRUE(newServer.valid()) << GetLastError();
    openClient().close();
    Handle again = openClient();
    EXPECT_TRUE(again.valid()) << GetLastError();
}

TEST_F(NamedPipe, AClientThatLeftBeforeBeingAcceptedIsNotTakenForTheClient)
{
    Handle server = createServer();
    ASSERT_TRUE(server.valid());
    openClient().close();
    EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);

    Handle client = openClient();
    ASSERT_TRUE(client.valid()) << GetLastError();
    ASSERT_TRUE(ConnectNamedPipe(server.get(), nullptr)) << GetLastError();
    expectExchangeWorks(server, client);
}

// ---- idle messages do not pile up ------------------------------------------------

TEST_F(NamedPipe, ClientDropsWhatWaitsBeforeWritingARequest)
{
    auto [server, client] = connectPipe();
    // Idle messages the client was not reading for, one of them as large as
    // any message gets.
    Bytes idle(30, 0);
    idle[0] = 11;
    ASSERT_TRUE(writeMessage(server, idle));
    ASSERT_TRUE(writeMessage(server, patterned(65006, 6)));
    ASSERT_TRUE(writeMessage(server, idle));

    const Bytes request = patterned(30, 7), answer = patterned(30, 8);
    ASSERT_TRUE(writeMessage(client, request));
    EXPECT_EQ(readMessage(server), request);
    ASSERT_TRUE(writeMessage(server, answer));
    EXPECT_EQ(readMessage(client), answer) << "the answer, not an idle message";
}

// ---- the peer goes away ---------------------------------------------------------

TEST_F(NamedPipe, BothEndsSeeABrokenPipeAfterThePeerLeaves)
{
    struct Case {
        const char* leaver;
        bool serverLeaves;
        DWORD survivorWriteError;
    };
    for (const Case c : {Case{"client leaves", false, ERROR_NO_DATA}, Case{"server leaves", true, ERROR_BROKEN_PIPE}}) {
        SCOPED_TRACE(c.leaver);
        auto [server, client] = connectPipe();
        Handle& leaver = c.serverLeaves ? server : client;
        Handle& survivor = c.serverLeaves ? client : server;

        // What was written before leaving still arrives, then the break shows,
        // on every further call (a blocking client read included: no wait).
        ASSERT_TRUE(writeMessage(leaver, patterned(30, 1)));
        leaver.close();
        EXPECT_EQ(readMessage(survivor), patterned(30, 1));
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(readMessage(survivor), std::nullopt);
            EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
        }
        EXPECT_FALSE(writeMessage(survivor, patterned(30, 2)));
        EXPECT_EQ(GetLastError(), c.survivorWriteError);
    }
}

TEST_F(NamedPipe, ARequestWrittenJustBeforeLeavingIsReadEvenIfAnswersWereLeftUnread)
{
    // The client leaves with a message of ours unread, which resets the
    // connection; its last request still counts.
    auto [server, client] = connectPipe();
    ASSERT_TRUE(writeMessage(client, patterned(30, 1)));
    ASSERT_TRUE(writeMessage(server, patterned(30, 2)));
    client.close();
    EXPECT_EQ(readMessage(server), patterned(30, 1));
    EXPECT_EQ(readMessage(server), std::nullopt);
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
}

TEST_F(NamedPipe, AClientNeverAcceptedSeesABrokenPipeWhenTheServerCloses)
{
    Handle server = createServer();
    Handle client = openClient();
    ASSERT_TRUE(client.valid());
    server.close();
    EXPECT_EQ(readMessage(client), std::nullopt);
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_FALSE(writeMessage(client, patterned(30, 1)));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
}

// ---- the name on disk --------------------------------------------------------------

TEST_F(NamedPipe, AStaleSocketFileIsReplaced)
{
    leaveStaleSocketFile(socketPath());
    Handle server = createServer();
    ASSERT_TRUE(server.valid()) << GetLastError();
    Handle client = openClient();
    ASSERT_TRUE(client.valid()) << GetLastError();
    ASSERT_TRUE(ConnectNamedPipe(server.get(), nullptr));
    expectExchangeWorks(server, client);
}

TEST_F(NamedPipe, AFileThatIsNoSocketIsLeftAlone)
{
    ::mkdir(runtime.pipeDir().c_str(), 0700);
    std::ofstream(socketPath()) << "keep me";
    Handle server = createServer();
    EXPECT_FALSE(server.valid());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    std::ifstream in(socketPath());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
}

TEST_F(NamedPipe, ALiveServerKeepsItsNameAndItsClient)
{
    Handle first = createServer();
    ASSERT_TRUE(first.valid());

    Handle second = createServer();
    EXPECT_FALSE(second.valid());
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);

    // Finding the first server alive must not have cost it its client slot.
    EXPECT_FALSE(ConnectNamedPipe(first.get(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);
    Handle client = openClient();
    ASSERT_TRUE(client.valid()) << GetLastError();
    ASSERT_TRUE(ConnectNamedPipe(first.get(), nullptr)) << GetLastError();
    expectExchangeWorks(first, client);
}

TEST_F(NamedPipe, ClosingAServerRemovesOnlyItsOwnSocketFile)
{
    // Before its client: the name goes with it.
    createServer().close();
    EXPECT_FALSE(exists(socketPath()));

    // Otherwise the name may belong to a newer server by now, which must keep
    // it: after the accept, where the old server gave the name up, or after
    // someone removed the old server's file by hand.
    struct Case {
        const char* label;
        std::function<Handle()> oldServer;
    };
    const Case cases[] = {
        {"accepted its client",
         [] {
             auto pipe = connectPipe();
             return std::move(pipe.server);
         }},
        {"file removed by hand",
         [this] {
             Handle server = createServer();
             ::unlink(socketPath().c_str());
             return server;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Handle oldServer = c.oldServer();
        ASSERT_TRUE(oldServer.valid());
        Handle newServer = createServer();
        ASSERT_TRUE(newServer.valid()) << GetLastError();
        oldServer.close();
        EXPECT_TRUE(exists(socketPath()));
        Handle newClient = openClient();
        ASSERT_TRUE(newClient.valid()) << GetLastError();
        ASSERT_TRUE(ConnectNamedPipe(newServer.get(), nullptr));
        expectExchangeWorks(newServer, newClient);
    }
}

// ---- only our own user ---------------------------------------------------------------

// Runs `body` in a child process under uid/gid 65534; the child's result is
// its exit status. `ready` is written to once the child has done its part,
// and the child then waits until `release` is closed.
struct OtherUser {
    pid_t pid = -1;
    int ready[2] = {-1, -1};
    int release[2] = {-1, -1};

    template <class Body>
    bool start(Body body)
    {
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return false;
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(10);
            const int status = body();
            char byte = static_cast<char>(status);
            if (::write(ready[1], &byte, 1) != 1)
                ::_exit(11);
            ::read(release[0], &byte, 1);  // until the parent lets go
            ::_exit(status);
        }
        ::close(ready[1]);
        ::close(release[0]);
        return pid > 0;
    }
    // The child's own verdict, once it has done its part.
    int waitReady()
    {
        char byte = 99;
        return ::read(ready[0], &byte, 1) == 1 ? byte : 99;
    }
    void finish()
    {
        ::close(release[1]);
        ::close(ready[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

TEST_F(NamedPipe, TheServerRefusesAClientOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    Handle server = createServer();
    ASSERT_TRUE(server.valid());
    // Open the way for the other user, as a careless setup might.
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(runtime.pipeDir().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socketPath().c_str(), 0777), 0);

    const std::string path = socketPath();
    OtherUser other;
    ASSERT_TRUE(other.start([&path] {
        // A raw connection, so that only the server's check is under test.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        const sockaddr_un addr = addressOf(path);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
            return 1;
        const char hello[30] = {1};
        return ::send(fd, hello, sizeof hello, 0) == 30 ? 0 : 2;
    }));
    ASSERT_EQ(other.waitReady(), 0) << "the other user could not even connect";

    EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    other.finish();

    // Still listening for the right client.
    Handle client = openClient();
    ASSERT_TRUE(client.valid()) << GetLastError();
    ASSERT_TRUE(ConnectNamedPipe(server.get(), nullptr)) << GetLastError();
    expectExchangeWorks(server, client);
}

TEST_F(NamedPipe, TheClientRefusesAServerOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0711), 0);
    ASSERT_EQ(::mkdir(runtime.pipeDir().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(runtime.pipeDir().c_str(), 0777), 0);

    const std::string path = socketPath();
    OtherUser other;
    ASSERT_TRUE(other.start([&path] {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        const sockaddr_un addr = addressOf(path);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
            return 1;
        if (::chmod(path.c_str(), 0777) != 0 || ::listen(fd, 4) != 0)
            return 2;
        return 0;
    }));
    ASSERT_EQ(other.waitReady(), 0) << "the other user's server did not start";

    Handle client = openClient();
    EXPECT_FALSE(client.valid());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    other.finish();
}

// ---- handles and the last error -------------------------------------------------------

TEST(PipeHandles, UnknownOrClosedHandlesAreRefused)
{
    ScopedRuntimeDir runtime;
    int notAHandle = 0;
    HANDLE closed = createServer().get();  // closed again at once
    for (HANDLE h : {HANDLE{nullptr}, INVALID_HANDLE_VALUE, HANDLE{&notAHandle}, closed}) {
        char buf[4] = {};
        DWORD n = 0;
        EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &n, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(WriteFile(h, buf, sizeof buf, &n, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(ConnectNamedPipe(h, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST(PipeHandles, OnlyServerEndsAcceptClients)
{
    ScopedRuntimeDir runtime;
    auto [server, client] = connectPipe();
    EXPECT_FALSE(ConnectNamedPipe(client.get(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(PipeHandles, TheLastErrorBelongsToTheThread)
{
    SetLastError(ERROR_MORE_DATA);
    DWORD seenInThread = 0, afterFailureInThread = 0;
    std::thread other([&] {
        seenInThread = GetLastError();
        CloseHandle(nullptr);
        afterFailureInThread = GetLastError();
    });
    other.join();
    EXPECT_EQ(seenInThread, ERROR_SUCCESS);
    EXPECT_EQ(afterFailureInThread, ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
}

}  // namespace
