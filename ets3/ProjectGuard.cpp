#include "ets3/ProjectGuard.h"

#include "knx/Address.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ets3host {

namespace {

// Each device's byte: past SQLite's lock bytes (at 1 GiB) and any size a
// project reaches; a lock needs no data there.
constexpr off_t DeviceLockBase = off_t{1} << 40;

off_t DeviceLockByte(const std::string& device)
{
    const std::optional<knx::IndividualAddress> address = knx::ParseIndividualAddress(device);
    return DeviceLockBase + (address ? *address : 0);
}

}  // namespace

std::optional<ProjectLock> ProjectLock::Take(const std::string& path, const std::string& device, std::string& why)
{
    // An open-file-description lock belongs to this descriptor, not to the
    // process: closing SQLite's descriptors leaves it, and closing this one
    // leaves SQLite's. A write lock needs a descriptor open for writing.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open the project " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct flock lock {};
    lock.l_type = (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = DeviceLockByte(device);
    lock.l_len = 1;
    int rc;
    do
        rc = ::fcntl(fd, F_OFD_SETLK, &lock);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        why = error == EAGAIN || error == EACCES
                  ? "the device " + device + " of the project " + path + " is open in another run (ets3-host or lumar)"
                  : "cannot lock the device " + device + " of the project " + path + ": " + std::strerror(error);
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

std::vector<std::string> ProjectLock::OthersOnLine(const std::string& device) const
{
    std::vector<std::string> others;
    const std::optional<knx::IndividualAddress> address = knx::ParseIndividualAddress(device);
    if (!address)
        return others;
    const off_t lineStart = DeviceLockBase + (*address & 0xFF00);
    const off_t lineEnd = lineStart + 0x100;
    // Our own lock is on this descriptor and never conflicts with it: what
    // the kernel reports is another run's.
    for (off_t from = lineStart; from < lineEnd;) {
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = from;
        probe.l_len = lineEnd - from;
        if (::fcntl(fd_, F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK)
            break;
        const off_t lockEnd = probe.l_len == 0 ? lineEnd : std::min(lineEnd, probe.l_start + probe.l_len);
        for (off_t byte = std::max(from, probe.l_start); byte < lockEnd; ++byte)
            others.push_back(knx::FormatIndividualAddress(static_cast<knx::IndividualAddress>(byte - DeviceLockBase)));
        from = std::max(from + 1, lockEnd);
    }
    return others;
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
