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

// Fills the temporary file; closes it in every case. Empty when all went well.
std::string fill(int fd, std::string_view content, mode_t mode)
{
    std::string problem;
    if (::fchmod(fd, mode) != 0)
        problem = "cannot set the permissions of the temporary file: " + why(errno);
    else if (!writeAll(fd, content))
        problem = "cannot be written: " + why(errno);
    else if (::fsync(fd) != 0)
        problem = "cannot be synced: " + why(errno);
    if (::close(fd) != 0 && problem.empty())
        problem = "cannot be written: " + why(errno);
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
    return synced ? std::string() : "replaced, but its folder cannot be synced: " + why(error);
}

}  // namespace

std::string replaceFile(const std::filesystem::path& target, std::string_view content, mode_t newFileMode)
{
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string temp = (folder / target.filename()).string() + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return "cannot create a temporary file in " + folder.string() + ": " + why(errno);
    if (std::string problem = fill(fd, content, modeFor(target, newFileMode)); !problem.empty()) {
        ::unlink(temp.c_str());
        return problem;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return "cannot be replaced: " + why(error);
    }
    return syncFolder(folder);
}

}  // namespace atomicfile
