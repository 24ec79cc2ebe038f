// A small file system of a test's own (tmpfs, 4 MiB) mounted on a folder,
// which the test then fills or makes read-only: the tests run as root, where
// no permission refuses a write, and a full or read-only folder is what an
// installer's disk can really become.
//
// Contract: mounting needs CAP_SYS_ADMIN (root, or a container that grants
// it); `mounted()` says whether it worked, and a test without it skips. The
// destructor unmounts (lazily, should a process still hold a file there) and
// removes the folder.
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <utility>

namespace test_support {

class SmallFileSystem {
public:
    explicit SmallFileSystem(std::filesystem::path folder) : folder_(std::move(folder))
    {
        std::filesystem::create_directories(folder_);
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755") == 0;
        if (!mounted_)
            why_ = std::string("cannot mount a tmpfs on ") + folder_.string() + ": " + std::strerror(errno);
    }
    ~SmallFileSystem()
    {
        if (readOnly_)
            ::umount2(folder_.c_str(), MNT_DETACH);
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    std::string file(const std::string& name) const { return (folder_ / name).string(); }
    const std::filesystem::path& path() const { return folder_; }

    // Every free block taken by one file, "filler".
    void fill()
    {
        std::ofstream out(file("filler"), std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
        }
    }
    // Read-only from now on: every write through the folder's path, as root
    // too, fails with EROFS. The kernel refuses to remount a file system
    // read-only while a process holds a file of it open for writing (the
    // host its project), so a read-only bind of the folder goes over it, as
    // a disk remounted read-only after an error looks to every new open.
    bool makeReadOnly()
    {
        if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        readOnly_ = true;
        return ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    // What the installer does once told: space made, or the folder writable
    // again.
    void mend()
    {
        if (std::exchange(readOnly_, false))
            ::umount2(folder_.c_str(), MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove(file("filler"), ignored);
    }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    bool readOnly_ = false;
    std::string why_;
};

}  // namespace test_support
