// WinExec over posix_spawn, and the environment. See process.h for the contract.
#include "platform/process.h"

#include <csignal>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts programs through posix_spawn and wraps the process environment in Windows-style calls.
// WinExec normalises the path, tests it with stat and access, spawns the child and leaves a
// detached thread to wait for it; errno values from the checks or the spawn become small Windows
// codes. The environment calls report through SetLastError. A child receives `environ` as it
// stands at the spawn, so earlier changes made by SetEnvironmentVariableA reach it.
extern char** environ;

namespace {

constexpr UINT kStarted = 33;

UINT FailureFromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_FORMAT;
    default: return 0;
    }
}

}  // namespace

std::string WinExecPath(LPCSTR program)
{
    std::string path = program ? program : "";
    // The size test keeps a lone quote from counting as both ends of a pair.
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
        path = path.substr(1, path.size() - 2);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

UINT WinExec(LPCSTR program, UINT)
{
    const std::string path = WinExecPath(program);
    if (path.empty())
        return ERROR_FILE_NOT_FOUND;
    // Checked before spawning, so that a missing, unexecutable or directory
    // path is answered without creating a process at all.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return FailureFromErrno(errno);
    if (S_ISDIR(info.st_mode) || ::access(path.c_str(), X_OK) != 0)
        return ERROR_ACCESS_DENIED;

    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    // A started program begins with the default signal handling and mask,
    // whatever its starter ignores or blocks, as a new Windows process does.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // `all` lists the signals put back to default handling and `none` is the child's blocked set.
    // Neither takes effect without the matching flag set below.
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv, environ);
    ::posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return FailureFromErrno(error);
    // `pid` is captured by value because WinExec returns while this thread may still be waiting.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return kStarted;
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size)
{
    const char* value = name ? std::getenv(name) : nullptr;
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    // Clearing the error lets a caller tell an empty value from an unset variable, as both return
    // 0.
    SetLastError(ERROR_SUCCESS);
    const std::size_t length = std::strlen(value);
    // For "abc", a size of 4 copies and returns 3, while a size of 3 copies nothing and returns 4.
    if (!buffer || length + 1 > size)
        return static_cast<DWORD>(length + 1);
    std::memcpy(buffer, value, length + 1);
    return static_cast<DWORD>(length);
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value)
{
    if (!name || !*name || std::strchr(name, '=')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int rc = value ? ::setenv(name, value, 1) : ::unsetenv(name);
    if (rc != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}
