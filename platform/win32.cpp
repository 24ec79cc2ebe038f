// Named pipes over Unix SEQPACKET sockets. See win32.h for the contract.
//
// A handle is the address of a PipeEnd kept alive by the registry below; a
// call looks its handle up first, so a stale or foreign value is answered
// with ERROR_INVALID_HANDLE instead of being dereferenced.
#include "platform/win32.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

// The largest message is 65006 bytes. The kernel refuses a SEQPACKET message
// bigger than the sender's buffer and counts queued messages against it, so
// both ends ask for far more than one message needs.
constexpr int SocketBufferBytes = 1 << 20;

// Clients that connected but were not yet accepted. One is all the server
// serves; a few more leave room for probes from a second server starting up.
constexpr int ListenBacklog = 4;

constexpr std::string_view PipePrefix = "\\\\.\\pipe\\";

BOOL fail(DWORD code)
{
    lastError = code;
    return FALSE;
}

HANDLE failHandle(DWORD code)
{
    lastError = code;
    return INVALID_HANDLE_VALUE;
}

DWORD errorFromErrno(int e)
{
    switch (e) {
    case ENOENT:
    case ECONNREFUSED: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
    case ENOBUFS: return ERROR_NOT_ENOUGH_MEMORY;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN: return ERROR_BROKEN_PIPE;
    case EMSGSIZE:
    case EFAULT:
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    default: return ERROR_GEN_FAILURE;
    }
}

// ---- one end of a pipe ----------------------------------------------------

struct PipeEnd {
    enum class Kind { Server, Client };

    explicit PipeEnd(Kind k) : kind(k) {}
    ~PipeEnd()
    {
        if (listenFd >= 0)
            ::close(listenFd);
        if (fd >= 0)
            ::close(fd);
        if (claimFd >= 0)
            ::close(claimFd);
    }
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;

    const Kind kind;
    int listenFd = -1;  // server, until its one client is accepted
    int fd = -1;        // the connection
    int claimFd = -1;   // client: its claim on the server it connected to
    // The socket file a server bound, identified by inode: once the server
    // has let go of the name, a newer server may have bound a file at the
    // same path, and that one is not ours to remove.
    std::string path;
    bool ownsFile = false;
    dev_t fileDev = 0;
    ino_t fileIno = 0;
};

std::mutex registryMutex;
std::unordered_map<const void*, std::shared_ptr<PipeEnd>>& registry()
{
    static std::unordered_map<const void*, std::shared_ptr<PipeEnd>> handles;
    return handles;
}

HANDLE registerEnd(std::shared_ptr<PipeEnd> end)
{
    HANDLE h = end.get();
    std::lock_guard lock(registryMutex);
    registry().emplace(h, std::move(end));
    return h;
}

// Shared ownership keeps the end alive for the duration of a call even if
// another thread closes the handle meanwhile.
std::shared_ptr<PipeEnd> findEnd(HANDLE h)
{
    std::lock_guard lock(registryMutex);
    auto it = registry().find(h);
    return it == registry().end() ? nullptr : it->second;
}

std::shared_ptr<PipeEnd> takeEnd(HANDLE h)
{
    std::lock_guard lock(registryMutex);
    auto it = registry().find(h);
    if (it == registry().end())
        return nullptr;
    auto end = std::move(it->second);
    registry().erase(it);
    return end;
}

void forgetSocketFile(PipeEnd& end)
{
    if (!end.ownsFile)
        return;
    end.ownsFile = false;
    struct stat st {};
    if (::lstat(end.path.c_str(), &st) == 0 && st.st_dev == end.fileDev && st.st_ino == end.fileIno)
        ::unlink(end.path.c_str());
}

// ---- where a pipe lives ---------------------------------------------------

struct PipeLocation {
    std::string directory;
    std::string socket;
};

std::optional<std::string_view> pipeNameOf(LPCSTR name)
{
    if (name == nullptr)
        return std::nullopt;
    std::string_view full(name);
    if (full.size() <= PipePrefix.size())
        return std::nullopt;
    for (std::size_t i = 0; i < PipePrefix.size(); ++i) {
        // Windows does not care how "pipe" is capitalised.
        const char a = full[i], b = PipePrefix[i];
        if (a != b && !(b >= 'a' && b <= 'z' && a == b - 'a' + 'A'))
            return std::nullopt;
    }
    std::string_view pipe = full.substr(PipePrefix.size());
    // The name becomes one file in the pipe directory and must not lead out of it.
    if (pipe == "." || pipe == ".." || pipe.find('/') != std::string_view::npos)
        return std::nullopt;
    return pipe;
}

std::string pipeDirectory()
{
    // A relative XDG_RUNTIME_DIR is ignored, as the XDG rules ask: the
    // configurator and the plug-in need not share a working directory.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        std::string dir(runtime);
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        if (dir != "/")
            dir += '/';
        return dir + "pipe";
    }
    return "/tmp/pipe-" + std::to_string(::geteuid());
}

std::optional<PipeLocation> locate(LPCSTR name)
{
    auto pipe = pipeNameOf(name);
    if (!pipe)
        return std::nullopt;
    PipeLocation where;
    where.directory = pipeDirectory();
    where.socket = where.directory + '/' + std::string(*pipe);
    return where;
}

bool fitsSocketAddress(const std::string& path) { return path.size() < sizeof(sockaddr_un{}.sun_path); }

sockaddr_un socketAddress(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

// mkdir -p of the directories above `dir`; those created are private too.
DWORD makeParents(const std::string& dir)
{
    for (std::size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
        const std::string parent = dir.substr(0, slash);
        if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
            return errorFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

// The pipe directory is what keeps other users away from our sockets, so it
// must be a real directory of ours with mode 0700. One that another user made
// (say, planted in /tmp ahead of us) is refused rather than used.
DWORD preparePipeDirectory(const std::string& dir)
{
    if (DWORD e = makeParents(dir); e != ERROR_SUCCESS)
        return e;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return errorFromErrno(errno);
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return errno == ELOOP || errno == ENOTDIR ? ERROR_ACCESS_DENIED : errorFromErrno(errno);
    DWORD result = ERROR_SUCCESS;
    struct stat st {};
    if (::fstat(dirFd, &st) != 0)
        result = errorFromErrno(errno);
    else if (st.st_uid != ::geteuid())
        result = ERROR_ACCESS_DENIED;
    else if ((st.st_mode & 07777) != 0700 && ::fchmod(dirFd, 0700) != 0)  // mkdir's mode went through the umask
        result = errorFromErrno(errno);
    ::close(dirFd);
    return result;
}

// ---- socket helpers -------------------------------------------------------

void enlargeBuffers(int fd)
{
    // Failure leaves the system default (over 200 KiB on Linux), which still
    // holds a full message; the write would report it if it did not.
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &SocketBufferBytes, sizeof SocketBufferBytes);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &SocketBufferBytes, sizeof SocketBufferBytes);
}

bool peerIsUs(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// recv() returns 0 both for an empty message and for a peer that has gone;
// only the latter leaves the socket hung up.
bool peerHasGone(int fd)
{
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

// A client that connected and left before being accepted without writing
// anything; a server starting under the same name probes this way.
bool connectionIsEmptyAndGone(int fd)
{
    char probe;
    return ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0 && peerHasGone(fd);
}

struct Received {
    DWORD bytes = 0;
    DWORD error = ERROR_SUCCESS;
};

Received receiveMessage(int fd, void* buffer, DWORD size, int flags)
{
    bool resetSeen = false;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size, flags);
        if (n > 0)
            return {static_cast<DWORD>(std::min<ssize_t>(n, size)), ERROR_SUCCESS};
        if (n == 0)
            return {0, peerHasGone(fd) ? ERROR_BROKEN_PIPE : ERROR_SUCCESS};
        if (errno == EINTR)
            continue;
        // A peer that left with our messages unread resets the connection,
        // and the kernel reports that before what the peer wrote first. Those
        // messages are still queued; deliver them before the broken pipe.
        if (errno == ECONNRESET && !resetSeen) {
            resetSeen = true;
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {0, ERROR_NO_DATA};
        return {0, errorFromErrno(errno)};
    }
}

// Drops every message already waiting, without blocking.
void dropWaitingMessages(int fd)
{
    char scratch;
    for (;;) {
        const ssize_t n = ::recv(fd, &scratch, 1, MSG_DONTWAIT | MSG_TRUNC);
        if (n > 0)
            continue;
        if (n == 0) {
            if (peerHasGone(fd))
                return;
            continue;  // an empty message
        }
        if (errno == EINTR || errno == ECONNRESET)
            continue;  // the reset is reported once
        return;
    }
}

// A socket file left at `path` by a server that died is removed; one that a
// live server still answers on is left alone.
DWORD clearStaleSocket(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? ERROR_SUCCESS : errorFromErrno(errno);
    if (!S_ISSOCK(st.st_mode))
        return ERROR_ACCESS_DENIED;  // not a pipe; not ours to remove

    const int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return errorFromErrno(errno);
    const sockaddr_un addr = socketAddress(path);
    int rc;
    do
        rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    while (rc != 0 && errno == EINTR);
    const int err = rc == 0 ? 0 : errno;
    // Closed at once: the live server skips a connection that is already
    // gone when it accepts, so the probe is not taken for its client.
    ::close(probe);

    switch (err) {
    case 0:
    case EAGAIN:      // backlog full: alive and busy
    case EPROTOTYPE:  // a live socket of another kind
        return ERROR_PIPE_BUSY;
    case ECONNREFUSED: {
        // Only the file we found dead: a server starting beside us may have
        // replaced it since.
        struct stat now {};
        if (::lstat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
            return ERROR_SUCCESS;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return errorFromErrno(errno);
        return ERROR_SUCCESS;
    }
    case ENOENT: return ERROR_SUCCESS;
    default: return errorFromErrno(err);
    }
}

// A client claims the server it connects to, so that a second client of the
// same server is refused at once instead of waiting in the backlog for an
// accept that will never come. The claim is a socket bound in the abstract
// namespace under a name made of the server's socket file (device, inode and
// change time, so that a file reusing the inode is another server): the
// kernel lets one socket hold a name and drops it with its last descriptor,
// so no file is left behind and a killed client leaves no claim.
// -1 with ERROR_PIPE_BUSY when another client holds the claim; -1 with
// ERROR_SUCCESS when there is no server file to claim (the connect says why).
int claimServer(const std::string& socketPath, DWORD& error)
{
    error = ERROR_SUCCESS;
    struct stat st {};
    if (::lstat(socketPath.c_str(), &st) != 0)
        return -1;
    char name[96];
    const int length =
        std::snprintf(name, sizeof name, "%clumar-pipe-claim/%llx:%llx:%lld.%ld", '\0',
                      static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                      static_cast<long long>(st.st_ctim.tv_sec), static_cast<long>(st.st_ctim.tv_nsec));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name, static_cast<std::size_t>(length));
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errorFromErrno(errno);
        return -1;
    }
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<std::size_t>(length));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), size) != 0) {
        error = errno == EADDRINUSE ? ERROR_PIPE_BUSY : errorFromErrno(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// ---- the calls, per kind of end -------------------------------------------

BOOL serverRead(PipeEnd& end, LPVOID buffer, DWORD toRead, LPDWORD read)
{
    if (end.fd < 0)
        return fail(ERROR_PIPE_LISTENING);
    if (toRead == 0)
        return TRUE;
    const Received r = receiveMessage(end.fd, buffer, toRead, MSG_DONTWAIT);
    if (r.error != ERROR_SUCCESS)
        return fail(r.error);
    if (read)
        *read = r.bytes;
    return TRUE;
}

BOOL clientRead(PipeEnd& end, LPVOID buffer, DWORD toRead, LPDWORD read)
{
    if (toRead == 0)
        return TRUE;
    const Received r = receiveMessage(end.fd, buffer, toRead, 0);
    if (r.error != ERROR_SUCCESS)
        return fail(r.error);
    if (read)
        *read = r.bytes;
    return TRUE;
}

// 0, or the errno of the failed send.
int sendMessage(int fd, LPCVOID buffer, DWORD toWrite, LPDWORD written, int flags)
{
    ssize_t n;
    do
        n = ::send(fd, buffer, toWrite, flags);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno;
    if (written)
        *written = static_cast<DWORD>(n);
    return 0;
}

BOOL serverWrite(PipeEnd& end, LPCVOID buffer, DWORD toWrite, LPDWORD written)
{
    if (end.fd < 0)
        return fail(ERROR_PIPE_LISTENING);
    if (toWrite == 0)
        return TRUE;
    const int err = sendMessage(end.fd, buffer, toWrite, written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (err == 0)
        return TRUE;
    if (err == EMSGSIZE)
        return fail(ERROR_INVALID_PARAMETER);
    // The server never waits: a client that has gone, or that stopped
    // reading until its end is full, does not get this message.
    return fail(ERROR_NO_DATA);
}

BOOL clientWrite(PipeEnd& end, LPCVOID buffer, DWORD toWrite, LPDWORD written)
{
    if (toWrite == 0)
        return TRUE;
    // Whatever waits now (idle messages written while we were not reading)
    // answers no request of ours; the next read must see the answer to this
    // one.
    dropWaitingMessages(end.fd);
    const int err = sendMessage(end.fd, buffer, toWrite, written, MSG_NOSIGNAL);
    return err == 0 ? TRUE : fail(errorFromErrno(err));
}

}  // namespace

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD code) { lastError = code; }

std::string PipeFolderProblem()
{
    const std::string dir = pipeDirectory();
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return {};
    const std::string remedy =
        std::getenv("XDG_RUNTIME_DIR")
            ? ": remove it, or set XDG_RUNTIME_DIR to a folder of your own"
            : ": remove it (as its owner or root), or set XDG_RUNTIME_DIR to a folder of your own";
    if (!S_ISDIR(st.st_mode))
        return "the pipe folder " + dir + " is not a folder" + remedy;
    if (st.st_uid != ::geteuid())
        return "the pipe folder " + dir + " belongs to another user (uid " + std::to_string(st.st_uid) + ")" + remedy;
    return {};
}

std::string PipeSocketPath(LPCSTR name)
{
    auto where = locate(name);
    return where ? where->socket : std::string();
}

HANDLE CreateNamedPipeA(LPCSTR name, DWORD /*openMode*/, DWORD /*pipeMode*/, DWORD /*maxInstances*/,
                        DWORD /*outBufferSize*/, DWORD /*inBufferSize*/, DWORD /*defaultTimeOut*/,
                        LPSECURITY_ATTRIBUTES /*security*/)
{
    auto where = locate(name);
    if (!where)
        return failHandle(ERROR_INVALID_PARAMETER);
    if (!fitsSocketAddress(where->socket))
        return failHandle(ERROR_FILENAME_EXCED_RANGE);
    if (DWORD e = preparePipeDirectory(where->directory); e != ERROR_SUCCESS)
        return failHandle(e);
    if (DWORD e = clearStaleSocket(where->socket); e != ERROR_SUCCESS)
        return failHandle(e);

    auto end = std::make_shared<PipeEnd>(PipeEnd::Kind::Server);
    end->listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (end->listenFd < 0)
        return failHandle(errorFromErrno(errno));
    const sockaddr_un addr = socketAddress(where->socket);
    if (::bind(end->listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        // Another server bound the name since we looked.
        return failHandle(errno == EADDRINUSE ? ERROR_PIPE_BUSY : errorFromErrno(errno));
    end->path = where->socket;
    struct stat st {};
    if (::lstat(end->path.c_str(), &st) == 0) {
        end->ownsFile = true;
        end->fileDev = st.st_dev;
        end->fileIno = st.st_ino;
    }
    if (::listen(end->listenFd, ListenBacklog) != 0) {
        const DWORD e = errorFromErrno(errno);
        forgetSocketFile(*end);
        return failHandle(e);
    }
    return registerEnd(std::move(end));
}

BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED /*overlapped*/)
{
    auto end = findEnd(pipe);
    if (!end || end->kind != PipeEnd::Kind::Server)
        return fail(ERROR_INVALID_HANDLE);
    if (end->fd >= 0)
        return fail(ERROR_PIPE_CONNECTED);
    if (end->listenFd < 0)
        return fail(ERROR_INVALID_HANDLE);

    for (;;) {
        const int fd = ::accept4(end->listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return fail(ERROR_PIPE_LISTENING);
            return fail(errorFromErrno(errno));
        }
        if (!peerIsUs(fd)) {
            ::close(fd);
            return fail(ERROR_ACCESS_DENIED);
        }
        if (connectionIsEmptyAndGone(fd)) {
            ::close(fd);
            continue;
        }
        enlargeBuffers(fd);
        end->fd = fd;
        // One client per pipe: nobody else may connect from now on.
        ::close(end->listenFd);
        end->listenFd = -1;
        forgetSocketFile(*end);
        return TRUE;
    }
}

HANDLE CreateFileA(LPCSTR name, DWORD /*desiredAccess*/, DWORD /*shareMode*/, LPSECURITY_ATTRIBUTES /*security*/,
                   DWORD /*creationDisposition*/, DWORD /*flagsAndAttributes*/, HANDLE /*templateFile*/)
{
    // Pipes are the only files the deliverables open this way.
    auto where = locate(name);
    if (!where)
        return failHandle(ERROR_FILE_NOT_FOUND);
    if (!fitsSocketAddress(where->socket))
        return failHandle(ERROR_FILENAME_EXCED_RANGE);

    auto end = std::make_shared<PipeEnd>(PipeEnd::Kind::Client);
    DWORD claimError = ERROR_SUCCESS;
    end->claimFd = claimServer(where->socket, claimError);
    if (claimError != ERROR_SUCCESS)
        return failHandle(claimError);
    // Connecting without blocking turns a server whose backlog is full into
    // ERROR_PIPE_BUSY instead of a wait with no end; the end then blocks.
    end->fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (end->fd < 0)
        return failHandle(errorFromErrno(errno));
    enlargeBuffers(end->fd);
    const sockaddr_un addr = socketAddress(where->socket);
    int rc;
    do
        rc = ::connect(end->fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        switch (errno) {
        case EAGAIN: return failHandle(ERROR_PIPE_BUSY);
        case EPROTOTYPE: return failHandle(ERROR_FILE_NOT_FOUND);  // a socket, but not a pipe
        default: return failHandle(errorFromErrno(errno));
        }
    }
    // The server checks us; we check it too, so that a socket someone else
    // put at our pipe's name never hears our requests.
    if (!peerIsUs(end->fd))
        return failHandle(ERROR_ACCESS_DENIED);
    const int flags = ::fcntl(end->fd, F_GETFL);
    if (flags < 0 || ::fcntl(end->fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return failHandle(errorFromErrno(errno));
    return registerEnd(std::move(end));
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED /*overlapped*/)
{
    if (read)
        *read = 0;
    auto end = findEnd(file);
    if (!end)
        return fail(ERROR_INVALID_HANDLE);
    if (buffer == nullptr && toRead > 0)
        return fail(ERROR_INVALID_PARAMETER);
    return end->kind == PipeEnd::Kind::Server ? serverRead(*end, buffer, toRead, read)
                                              : clientRead(*end, buffer, toRead, read);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED /*overlapped*/)
{
    if (written)
        *written = 0;
    auto end = findEnd(file);
    if (!end)
        return fail(ERROR_INVALID_HANDLE);
    if (buffer == nullptr && toWrite > 0)
        return fail(ERROR_INVALID_PARAMETER);
    return end->kind == PipeEnd::Kind::Server ? serverWrite(*end, buffer, toWrite, written)
                                              : clientWrite(*end, buffer, toWrite, written);
}

int PipeWaitDescriptor(HANDLE pipe)
{
    auto end = findEnd(pipe);
    if (!end)
        return fail(ERROR_INVALID_HANDLE), -1;
    return end->fd >= 0 ? end->fd : end->listenFd;
}

BOOL CloseHandle(HANDLE handle)
{
    auto end = takeEnd(handle);
    if (!end)
        return fail(ERROR_INVALID_HANDLE);
    forgetSocketFile(*end);
    // The claim goes now: the same thread may open the pipe again at once.
    if (end->claimFd >= 0) {
        ::close(end->claimFd);
        end->claimFd = -1;
    }
    // The peer learns at once, even if another thread of ours still holds
    // the end inside a call; the descriptors go with the last reference.
    if (end->fd >= 0)
        ::shutdown(end->fd, SHUT_RDWR);
    return TRUE;
}
