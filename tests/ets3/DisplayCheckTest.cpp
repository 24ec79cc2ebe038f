// A run that shows needs a display for the configurator's window; without one
// the host says so at once instead of waiting for a configurator that cannot
// start. A display that is named but not there counts as none: the real
// sockets a display server listens on are made here, listening or not.
#include "ets3/DisplayCheck.h"
#include "tests/ets3/ChildProcess.h"
#include "tests/ets3/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The check's answer is compared as a whole string, so a change to its wording must be made here,
// in the hint of the second test and in the two lines expected from the host itself.
constexpr const char* NoDisplay = "no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen";

// A socket a display server would listen on; closed, it is what a server
// that died leaves behind: the name is there, nobody answers.
class Listener {
public:
    // bind() creates the socket file at the path, and its folder must exist by then. A failed
    // socket() call needs no check here, because bindAndListen refuses a negative descriptor.
    static Listener Unix(const std::string& path)
    {
        Listener l(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // copy() writes no terminating zero. The address was zeroed above and the last byte is
        // never written, so the path stays terminated.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        l.bindAndListen(reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return l;
    }
    static Listener Tcp()
    {
        // sin_port stays 0, so the kernel picks a free port and parallel runs don't collide over a
        // fixed one. getsockname then tells which port it was.
        Listener l(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        l.bindAndListen(reinterpret_cast<const sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        ::getsockname(l.fd_, reinterpret_cast<sockaddr*>(&address), &size);
        l.port_ = ntohs(address.sin_port);
        return l;
    }
    // The source gives up its descriptor; otherwise its destructor would close the socket the new
    // object still listens on. The fixture's vector needs this when push_back takes a temporary or
    // the vector grows.
    Listener(Listener&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }
    ~Listener() { close(); }
    // May be called more than once, since the descriptor is set to -1 and the destructor calls it
    // again. It doesn't unlink a Unix socket's file, and it leaves port_ as it was.
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // The X display whose TCP port (6000 + n) this is.
    std::string tcpDisplay() const { return "127.0.0.1:" + std::to_string(port_ - 6000); }

private:
    explicit Listener(int fd) : fd_(fd) {}
    // A throw here unwinds the Listener in Unix or Tcp, whose destructor closes the descriptor.
    // Nothing calls accept: the kernel completes a client's connect by itself while the backlog of
    // 4 has room, which is enough to count as answering.
    void bindAndListen(const sockaddr* address, socklen_t size)
    {
        if (fd_ < 0 || ::bind(fd_, address, size) != 0 || ::listen(fd_, 4) != 0)
            throw std::runtime_error("cannot listen");
    }
    int fd_ = -1;
    int port_ = 0;
};

struct Case {
    const char* what;
    std::vector<std::string> args;
    // A name left out reads as unset, while a name with an empty string is set but empty; the
    // tables use both.
    std::map<std::string, std::string> env;
    // Empty: the run may go on.
    std::string said;
};

// X display 0 and Wayland display "wayland-0" are there; X display 1 left
// its socket behind when it died; display 2 never was.
class DisplayCheck : public ::testing::Test {
protected:
    // The order of these members matters: both paths are built from dir, so it comes first, and
    // the listeners come last so that they are closed before dir is destroyed.
    ets3test::TempDir dir;
    const std::string xFolder = dir.file("x11");
    const std::string runtime = dir.file("run");
    std::vector<Listener> listeners;

    void SetUp() override
    {
        std::filesystem::create_directory(xFolder);
        std::filesystem::create_directory(runtime);
        listeners.push_back(Listener::Unix(xFolder + "/X0"));
        listeners.push_back(Listener::Unix(runtime + "/wayland-0"));
        // Only the file X1 outlives this statement, so connecting to it is refused. For X2 there
        // isn't even a file.
        Listener::Unix(xFolder + "/X1").close();
    }

    // Runs each row through MissingDisplay inside this process, with the row's own environment, so
    // the variables of the machine running the tests play no part.
    void Check(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            // Answers like getenv, with null for an unset name. The pointer leads into the row's
            // own map, which outlives the call.
            const auto env = [&](const char* name) -> const char* {
                const auto found = c.env.find(name);
                return found == c.env.end() ? nullptr : found->second.c_str();
            };
            // The probe looks for X sockets in the test's folder, so a real X server on the
            // machine can't change a result.
            const auto missing = ets3host::MissingDisplay(c.args, env, ets3host::DisplayProbe{xFolder});
            // No value means the run may go on, and it becomes the empty string that such rows
            // expect.
            EXPECT_EQ(missing.value_or(""), c.said) << c.what;
        }
    }
};

TEST_F(DisplayCheck, ARunThatShowsNeedsADisplayOrAWindowlessPlatform)
{
    const std::string run = runtime;
    // A platform named by QT_QPA_PLATFORM decides which variable counts: xcb isn't helped by
    // WAYLAND_DISPLAY, nor wayland by DISPLAY=:0, although that server answers. Options that show
    // nothing pass whatever the environment holds, but --device doesn't belong to them.
    Check({
        {"nothing set", {}, {}, NoDisplay},
        {"an X display", {}, {{"DISPLAY", ":0"}}, ""},
        {"a Wayland display", {"--project", "p.db"}, {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", run}}, ""},
        {"an empty DISPLAY", {}, {{"DISPLAY", ""}}, NoDisplay},
        {"offscreen", {}, {{"QT_QPA_PLATFORM", "offscreen"}}, ""},
        {"minimal", {}, {{"QT_QPA_PLATFORM", "minimal"}}, ""},
        {"xcb without DISPLAY", {}, {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "w"}}, NoDisplay},
        {"wayland without its display", {}, {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}}, NoDisplay},
        {"--help shows nothing", {"--help"}, {}, ""},
        {"--version shows nothing", {"--version"}, {}, ""},
        {"--dump shows nothing", {"--project", "p.db", "--dump"}, {}, ""},
        {"--report shows nothing", {"--project", "p.db", "--report", "r.html"}, {}, ""},
        {"--restore shows nothing", {"--project", "p.db", "--restore", "s.db"}, {}, ""},
        {"--list shows nothing", {"--project", "p.db", "--list"}, {}, ""},
        {"--add-device shows nothing", {"--project", "p.db", "--add-device", "1.1.6"}, {}, ""},
        {"--remove-device shows nothing", {"--project", "p.db", "--remove-device", "1.1.6"}, {}, ""},
        {"--device shows", {"--project", "p.db", "--device", "1.1.6"}, {}, NoDisplay},
        {"a display that is not there shows nothing with --dump", {"--dump"}, {{"DISPLAY", ":2"}}, ""},
    });
}

// A display that is named but where nobody answers would keep the
// configurator from starting as surely as none: it is named in the line.
TEST_F(DisplayCheck, ADisplayNamedButNotThereIsNamedInTheLine)
{
    Listener tcp = Listener::Tcp();
    // Both sockets are open at the same time, so their ports differ. Were this one closed before
    // the other was bound, the kernel could hand out the same port again and the dead display
    // would answer.
    Listener gone = Listener::Tcp();
    const std::string goneDisplay = gone.tcpDisplay();
    gone.close();
    const std::string x1 = xFolder + "/X1", x2 = xFolder + "/X2";
    const std::string run = runtime;
    const std::string hint = ": set DISPLAY, or QT_QPA_PLATFORM=offscreen";
    Check({
        {"X display with a screen", {}, {{"DISPLAY", ":0.0"}}, ""},
        {"X display on the unix host", {}, {{"DISPLAY", "unix:0"}}, ""},
        {"X display over TCP", {}, {{"DISPLAY", tcp.tcpDisplay() + ".0"}}, ""},
        {"a server that died", {}, {{"DISPLAY", ":1"}}, "no display: DISPLAY=:1 does not answer on " + x1 + hint},
        {"a server that never was", {}, {{"DISPLAY", ":2"}}, "no display: DISPLAY=:2 does not answer on " + x2 + hint},
        {"TCP nobody listens on",
         {},
         {{"DISPLAY", goneDisplay}},
         "no display: DISPLAY=" + goneDisplay + " does not answer on 127.0.0.1 port " +
             std::to_string(6000 + std::stoi(goneDisplay.substr(goneDisplay.find(':') + 1))) + hint},
        {"not a display name",
         {},
         {{"DISPLAY", "nonsense"}},
         "no display: DISPLAY=nonsense is not a display name" + hint},
        {"xcb on a server that died",
         {},
         {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":1"}},
         "no display: DISPLAY=:1 does not answer on " + x1 + hint},
        {"Wayland named by its path", {}, {{"WAYLAND_DISPLAY", run + "/wayland-0"}}, ""},
        {"Wayland not there",
         {},
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", run}},
         "no display: WAYLAND_DISPLAY=wayland-1 does not answer on " + run + "/wayland-1" + hint},
        {"Wayland without a runtime folder",
         {},
         {{"WAYLAND_DISPLAY", "wayland-0"}},
         "no display: WAYLAND_DISPLAY=wayland-0 needs XDG_RUNTIME_DIR" + hint},
        {"either display will do",
         {},
         {{"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", run}},
         ""},
        {"neither is there",
         {},
         {{"DISPLAY", ":2"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", run}},
         "no display: DISPLAY=:2 does not answer on " + x2 + "; WAYLAND_DISPLAY=wayland-1 does not answer on " + run +
             "/wayland-1" + hint},
        {"a list of platforms takes the first usable", {}, {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}}, ""},
    });
}

struct HostCase {
    const char* what;
    // nullopt stands for a variable the host must not see, even if the shell running the tests has
    // it set.
    std::map<std::string, std::optional<std::string>> env;
    std::string said;
};

TEST(DisplayCheckHost, TheHostSaysItInOneLineAtOnce)
{
    // An X display number nobody here uses.
    int free = 9321;
    // The host is a separate process that looks in the real socket folder, so the number must be
    // free there. If X9321 exists, the test moves on to :9322 and expects X9322 in the message.
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(free)))
        ++free;
    const std::string display = ":" + std::to_string(free);
    const std::vector<HostCase> cases{
        {"no display at all",
         {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}},
         "ets3-host: no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen\n"},
        {"a display that is not there",
         {{"DISPLAY", display}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}},
         "ets3-host: no display: DISPLAY=" + display + " does not answer on /tmp/.X11-unix/X" + std::to_string(free) +
             ": set DISPLAY, or QT_QPA_PLATFORM=offscreen\n"},
    };
    for (const HostCase& c : cases) {
        // A new folder for each case, so that the last check below can't be upset by a project
        // file from the case before.
        ets3test::TempDir dir;
        const auto started = std::chrono::steady_clock::now();
        const ets3test::Finished run = ets3test::RunToEnd({ETS3_HOST_PATH, "--project", dir.file("p.db")}, c.env);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.what;
        EXPECT_EQ(run.exitCode, 1) << c.what;
        // The whole error output is compared, so a second line from the host would fail the test
        // too.
        EXPECT_EQ(run.err, c.said) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir.file("p.db"))) << c.what << ": nothing is created before the check";
    }
}

}  // namespace
