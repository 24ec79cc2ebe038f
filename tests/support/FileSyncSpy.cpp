/*
 * The wrappers at the end add an event before forwarding the call, so the list shows attempts in
 * order, whether or not they succeed. One mutex guards the list and the recording flag, which the
 * wrappers share with start() and stop().
 */
#include "tests/support/FileSyncSpy.h"

#include <cstdio>
#include <mutex>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filesync_spy {
namespace {

std::mutex mutex;
bool recording = false;
std::vector<Event> events;

void record(Call call, std::string path)
{
    const std::lock_guard lock(mutex);
    if (recording)
        events.push_back({call, std::move(path)});
}

std::string pathOf(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target);
    // readlink adds no terminating null, so the string is built from the returned length.
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

template <typename F>
F next(const char* name)
{
    // RTLD_NEXT skips this definition; a plain call to the same name would come back to the
    // wrapper and recurse forever.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

void start()
{
    const std::lock_guard lock(mutex);
    events.clear();
    recording = true;
}

std::vector<Event> stop()
{
    const std::lock_guard lock(mutex);
    recording = false;
    return std::move(events);
}

}  // namespace filesync_spy

extern "C" int fsync(int fd)
{
    struct stat st {};
    // A descriptor that fstat rejects leaves no event but still reaches the real fsync, which
    // reports the error.
    if (::fstat(fd, &st) == 0)
        filesync_spy::record(S_ISDIR(st.st_mode) ? filesync_spy::Call::SyncFolder : filesync_spy::Call::SyncFile,
                             filesync_spy::pathOf(fd));
    static const auto real = filesync_spy::next<int (*)(int)>("fsync");
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept
{
    // The path is kept as the caller passed it, possibly relative, whereas fsync events carry the
    // path from /proc.
    filesync_spy::record(filesync_spy::Call::Rename, to);
    static const auto real = filesync_spy::next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}
