// A registry of its own for one test, and the registry file read back as
// plain lines so that a test can compare it with entries written by hand.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace regtest {

// Points LUMAR_REGISTRY at "registry.json" in a fresh directory under /tmp
// for the lifetime of the object; the file itself does not exist yet.
class ScopedRegistry {
public:
    ScopedRegistry()
    {
        if (const char* old = std::getenv("LUMAR_REGISTRY"))
            saved_ = old;
        char pattern[] = "/tmp/lumar-reg-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        file_ = dir_ + "/registry.json";
        ::setenv("LUMAR_REGISTRY", file_.c_str(), 1);
    }
    ~ScopedRegistry()
    {
        if (saved_)
            ::setenv("LUMAR_REGISTRY", saved_->c_str(), 1);
        else
            ::unsetenv("LUMAR_REGISTRY");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;

    const std::string& dir() const { return dir_; }
    const std::string& file() const { return file_; }

    // The file as it is on disk; empty when there is none.
    std::string text() const
    {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    void write(const std::string& content) const { std::ofstream(file_, std::ios::binary) << content; }

    // Every key as "KEY" and every value as "KEY [NAME] = TEXT", with paths
    // under HKEY_CLASSES_ROOT joined by '\', sorted.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> lines;
        const std::string content = text();
        if (content.empty())
            return lines;
        Walk(nlohmann::json::parse(content).value("HKEY_CLASSES_ROOT", nlohmann::json::object()), "", lines);
        std::sort(lines.begin(), lines.end());
        return lines;
    }

private:
    static void Walk(const nlohmann::json& key, const std::string& path, std::vector<std::string>& lines)
    {
        if (!path.empty())
            lines.push_back(path);
        const nlohmann::json values = key.value("values", nlohmann::json::object());
        for (const auto& [name, text] : values.items())
            lines.push_back(path + " [" + name + "] = " + text.get<std::string>());
        const nlohmann::json subkeys = key.value("keys", nlohmann::json::object());
        for (const auto& [name, subkey] : subkeys.items())
            Walk(subkey, path.empty() ? name : path + "\\" + name, lines);
    }

    std::string dir_;
    std::string file_;
    std::optional<std::string> saved_;
};

}  // namespace regtest
