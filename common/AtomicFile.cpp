#include "common/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace atomicfile {

namespace {

std::string why(int error) { return std::strerror(error); }

// umask() can only be read by setting it, which would race with other
// threads creating files; the kernel reports it here since Linux 4.7.
mode_t currentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

// The replaced file's permissions, or those a new file would get.
mode_t modeFor(const std::filesystem::path& target, mode_t newFileMode)
{
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    return newFileMode & ~currentUmask() & 07777;
}

bool writeAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Closes `fd` keeping errno, which the failure before it set.
void closeKeepingCause(int fd)
{
    const int error = errno;
    ::close(fd);
    errno = error;
}

// Fills the temporary file; closes it in every case, and removes it on a
// failure or a throwing writer. Empty when all went well.
std::string fill(int fd, const std::string& temp, mode_t mode, const Writer& write)
{
    std::string problem;
    try {
        if (::fchmod(fd, mode) != 0)
            problem = "cannot set the permissions of the temporary file: " + why(errno);
        else
            problem = write(fd, temp);
        if (problem.empty() && ::fsync(fd) != 0)
            problem = "cannot be synced: " + why(errno);
    } catch (...) {
        closeKeepingCause(fd);
        ::unlink(temp.c_str());
        throw;
    }
    if (!problem.empty())
        closeKeepingCause(fd);
    else if (::close(fd) != 0)
        problem = "cannot be written: " + why(errno);
    if (!problem.empty()) {
        const int error = errno;
        ::unlink(temp.c_str());
        errno = error;
    }
    return problem;
}

// The rename is durable only once the folder's entry is on disk. A file
// system that cannot sync a folder (EINVAL) offers nothing better.
std::string syncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return "replaced, but its folder cannot be opened to sync it: " + why(errno);
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced ? std::string() : "replaced, but its folder cannot be synced: " + why(error);
}

}  // namespace

std::string replaceFileWith(const std::filesystem::path& target, mode_t newFileMode, const Writer& write)
{
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string temp = (folder / target.filename()).string() + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return "cannot create a temporary file in " + folder.string() + ": " + why(errno);
    if (std::string problem = fill(fd, temp, modeFor(target, newFileMode), write); !problem.empty())
        return problem;
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        errno = error;
        return "cannot be replaced: " + why(error);
    }
    return syncFolder(folder);
}

std::string replaceFile(const std::filesystem::path& target, std::string_view content, mode_t newFileMode)
{
    return replaceFileWith(target, newFileMode, [content](int fd, const std::filesystem::path&) {
        return writeAll(fd, content) ? std::string() : "cannot be written: " + why(errno);
    });
}

}  // namespace atomicfile
