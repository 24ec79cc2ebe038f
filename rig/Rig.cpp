#include "rig/Rig.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rig {

namespace fs = std::filesystem;

// Where the stand-in configurator keeps the device identity file's path.
constexpr const char* HandedDeviceFile = "handed-device-file";
// And the path of the file where it tells why the device cannot be reached.
constexpr const char* HandedLinkFile = "handed-link-file";

RunFolder::RunFolder(const std::string& prefix)
{
    // mkdtemp replaces the six X in place, so `name` holds the real path afterwards. The variable
    // is set in this process's own environment, from which programs started later inherit it.
    std::string name = "/tmp/" + prefix + "-XXXXXX";
    if (!mkdtemp(name.data()))
        throw std::runtime_error("cannot make a run folder");
    path_ = name;
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
}

RunFolder::~RunFolder()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string RunFolder::StandInConfigurator() const
{
    const std::string common = file("common");
    const fs::path dir = fs::path(common) / "EIBA sc" / "Baggage" / NORVEX_BAGGAGE_FOLDER;
    fs::create_directories(dir);
    const fs::path program = dir / "pg_LUMAR.exe";
    // What the host handed down that is known only then, kept for the window
    // the caller runs in its place; written before "started" says it is there.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$LUMAR_DEVICE_FILE\" > '" << file(HandedDeviceFile)
                           << "'\nprintf '%s' \"$LUMAR_LINK_FILE\" > '" << file(HandedLinkFile) << "'\ntouch '"
                           << file("started") << "'\n";
    // The stream above is a temporary that closes at the end of its statement, so the script is
    // complete on disk before it becomes executable. The caller gets the "common" folder, not the
    // script's path.
    fs::permissions(program, fs::perms::owner_all);
    return common;
}

bool RunFolder::StandInStarted() const { return fs::exists(file("started")); }

// Empty until the script has run, and also when the variable was not set; StandInStarted tells the
// two apart.
std::string RunFolder::StandInDeviceFile() const { return ReadAll(file(HandedDeviceFile)); }

std::string RunFolder::StandInLinkFile() const { return ReadAll(file(HandedLinkFile)); }

namespace {

// Applies the changes to a copy of this process's environment. "NAME=value" replaces an entry or
// adds it, a bare "NAME" removes it: with A=1 inherited, "A=2" leaves A=2 alone and "A" leaves no
// A.
std::vector<std::string> Environment(const std::vector<std::string>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string& change : changes) {
        const std::size_t equals = change.find('=');
        // The "=" is part of the comparison so that a change to HOME does not also erase HOMEPAGE.
        // For a bare name `equals` is npos, and substr then takes the whole string.
        const std::string name = change.substr(0, equals) + "=";
        std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        if (equals != std::string::npos)
            env.push_back(change);
    }
    return env;
}

// The pointers lead into `strings`, which must outlive them and stay unchanged; the null at the
// end closes the list for the spawn call.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

namespace {

// Closes both ends of the pipes on every way out of a failed start.
void CloseAll(std::initializer_list<int> fds)
{
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
}

// Returns the pid, or -1 when the program cannot be started. The pipe ends stay open in this
// process either way, and closing them is left to the caller.
pid_t Start(const Launch& launch, int outPipe[2], int errPipe[2])
{
    std::vector<std::string> args = launch.argv;
    std::vector<std::string> env = Environment(launch.environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int mode = O_WRONLY | O_CREAT | (launch.append ? O_APPEND : O_TRUNC);
    if (launch.out.empty())
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, launch.out.c_str(), mode, 0600);
    // With the same name for both streams, stderr becomes a duplicate of the stdout opened just
    // before. They then share one file position, where two separate opens would write over each
    // other. This needs the stdout action to be added first.
    if (launch.err.empty())
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    else if (launch.err == launch.out)
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, launch.err.c_str(), mode, 0600);
    // The child carries out the actions in the order they were added, so the pipe ends may be
    // closed only after they have been duplicated.
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
        if (fd >= 0)
            posix_spawn_file_actions_addclose(&actions, fd);
    // Comes after the opens, so relative names of the output files are resolved from the caller's
    // directory and not from the new one.
    if (!launch.directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, launch.directory.c_str());
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    return pid;
}

// Stops `pid` and, below it, every process it started, so that none can
// start another while the tree is read; all of them, in `tree`.
void StopTree(pid_t pid, std::vector<pid_t>& tree)
{
    kill(pid, SIGSTOP);
    tree.push_back(pid);
    for (pid_t child : Children(pid))
        StopTree(child, tree);
}

}  // namespace

pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& environment, const std::string& out,
            const std::string& err)
{
    // Copied for the error message before `args` is moved away; at() throws when the list is
    // empty.
    const std::string program = args.at(0);
    int none[2] = {-1, -1};
    const pid_t pid = Start({std::move(args), environment, {}, out, err}, none, none);
    if (pid < 0)
        throw std::runtime_error("cannot start " + program);
    return pid;
}

// The kernel lists the pids separated by spaces. For a process that is gone the text is empty, and
// so is the result.
std::vector<pid_t> Children(pid_t pid)
{
    std::vector<pid_t> children;
    std::istringstream list(ReadAll("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    for (pid_t child; list >> child;)
        children.push_back(child);
    return children;
}

Process::Process(Launch launch)
{
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // A pipe is made only for a stream without a file name. O_CLOEXEC keeps its ends out of other
    // programs this process starts, which would otherwise hold the pipe open.
    if ((launch.out.empty() && pipe2(out, O_CLOEXEC) != 0) || (launch.err.empty() && pipe2(err, O_CLOEXEC) != 0)) {
        CloseAll({out[0], out[1]});
        throw std::runtime_error("cannot make a pipe for " + launch.argv.at(0));
    }
    pid_ = Start(launch, out, err);
    // The write ends must be closed here: while this process held one, ReadSome would never see
    // the end of the output.
    CloseAll({out[1], err[1]});
    outFd_ = out[0];
    errFd_ = err[0];
    if (pid_ < 0) {
        CloseAll({outFd_, errFd_});
        throw std::runtime_error("cannot start " + launch.argv.at(0));
    }
}

Process::~Process()
{
    Kill();
    CloseAll({outFd_, errFd_});
}

// Fetches the child's end, and with WNOHANG returns false while it still runs. An exit with 3
// gives status 3 and signal 0; an end by SIGKILL (9) gives status 137 (128 + 9) and signal 9.
bool Process::Reap(int options)
{
    int status = 0;
    pid_t done = -1;
    do
        done = waitpid(pid_, &status, options);
    while (done < 0 && errno == EINTR);
    if (done != pid_)
        return false;
    endSignal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + endSignal_;
    return true;
}

std::optional<int> Process::Wait(std::chrono::milliseconds limit)
{
    // status_ is tested first because a child can be waited for only once. If the limit passes,
    // the result is empty and the process is left running.
    WaitFor([&] { return status_ || Reap(WNOHANG); }, limit);
    return status_;
}

int Process::Wait()
{
    if (!status_)
        Reap(0);
    return status_.value_or(-1);
}

void Process::Send(int signal) const
{
    if (!status_)
        kill(pid_, signal);
}

int Process::Stop(int signal, std::chrono::milliseconds grace)
{
    // The signal goes to the process alone, whereas Kill after the grace time takes everything
    // below it as well.
    Send(signal);
    if (!Wait(grace))
        Kill();
    return *status_;
}

void Process::Kill()
{
    if (status_)
        return;
    // The whole tree is stopped before any of it is killed; SIGKILL ends stopped processes too.
    // Only pid_ is reaped here, as the others are not children of this process.
    std::vector<pid_t> tree;
    StopTree(pid_, tree);
    for (pid_t member : tree)
        kill(member, SIGKILL);
    Reap(0);
}

std::vector<pid_t> Process::Children() const { return rig::Children(pid_); }

// Waits without a time limit until a stream has data or has ended, then reads up to 4096 bytes
// from each that is ready. Returns false once both are closed, so a caller can loop on it; an
// interrupted poll returns true and is simply tried again.
bool Process::ReadSome()
{
    if (outFd_ < 0 && errFd_ < 0)
        return false;
    // poll skips entries with a negative descriptor, so a stream that has ended can stay in the
    // array.
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0)
        return errno == EINTR;
    std::string* sinks[2] = {&out_, &err_};
    int* ends[2] = {&outFd_, &errFd_};
    for (int i = 0; i < 2; ++i) {
        // A hang-up can arrive with bytes still in the pipe, so it leads to a read as well; the
        // stream is closed only when read returns 0 or fails other than by an interruption.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(fds[i].fd);
            *ends[i] = -1;
        }
    }
    return true;
}

// The process's CPU-time clock: what /proc/<pid>/stat counts (its threads,
// live and ended), to the nanosecond instead of in clock ticks, which are
// too coarse for a fraction of a millisecond an exchange. Summing the live
// threads of /proc/<pid>/task would leave out a thread that ended.
std::uint64_t CpuNs(pid_t pid)
{
    clockid_t clock{};
    timespec used{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0)
        return 0;
    return static_cast<std::uint64_t>(used.tv_sec) * 1'000'000'000 + static_cast<std::uint64_t>(used.tv_nsec);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A newline at the end adds no empty line, but one in between does: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace rig
