// A private directory under /tmp for one test, removed afterwards.
#pragma once

#include <filesystem>
#include <stdlib.h>
#include <string>

namespace ets3test {

class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the six X's in place, so the pattern must be a writable string; it then
        // holds the real path.
        std::string pattern = (std::filesystem::temp_directory_path() / "ets3-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    // A copy would remove the same directory a second time, perhaps while the other object still
    // uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace ets3test
