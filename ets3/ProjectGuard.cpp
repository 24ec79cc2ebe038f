#include "ets3/ProjectGuard.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ets3host {

std::optional<ProjectLock> ProjectLock::Take(const std::string& path, std::string& why)
{
    // Read-only is enough for flock, and the descriptor must not be the one
    // that would drop SQLite's record locks when closed: it is closed only
    // with the lock, after the store's connection.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open the project " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        why = error == EWOULDBLOCK ? "the project " + path + " is open in another run of ets3-host"
                                   : "cannot lock the project " + path + ": " + std::strerror(error);
        return std::nullopt;
    }
    return ProjectLock(fd);
}

ProjectLock::ProjectLock(ProjectLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ProjectLock& ProjectLock::operator=(ProjectLock&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ProjectLock::~ProjectLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool ProjectLock::StillAt(const std::string& path) const
{
    struct stat locked {};
    struct stat named {};
    return ::fstat(fd_, &locked) == 0 && ::stat(path.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
           locked.st_ino == named.st_ino;
}

std::optional<std::string> WhyNotWritable(const std::string& path, const std::string& what)
{
    std::error_code failed;
    const bool exists = std::filesystem::exists(path, failed);
    // The effective ids decide, as they decide for the writes themselves.
    if (exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return what + " " + path + " cannot be written: " + std::strerror(errno);
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty())
        folder = ".";
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return "the folder of " + what + " " + path + " cannot be written: " + std::strerror(errno);
    return std::nullopt;
}

}  // namespace ets3host
