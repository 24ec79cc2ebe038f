// Helpers shared by the named-pipe tests: a private runtime directory per
// test, handles that close themselves, and one-message read/write.
#pragma once

#include "platform/win32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pipetest {

using Bytes = std::vector<std::uint8_t>;

// Points XDG_RUNTIME_DIR at a fresh directory under /tmp for the lifetime of
// the object, so that no two tests (or runs) ever meet on a pipe name. The
// path stays short because a socket path has at most 107 bytes.
class ScopedRuntimeDir {
public:
    ScopedRuntimeDir()
    {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            saved_ = old;
        char pattern[] = "/tmp/pt-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    }
    ~ScopedRuntimeDir()
    {
        if (saved_)
            ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScopedRuntimeDir(const ScopedRuntimeDir&) = delete;
    ScopedRuntimeDir& operator=(const ScopedRuntimeDir&) = delete;

    const std::string& path() const { return path_; }
    std::string pipeDir() const { return path_ + "/pipe"; }

private:
    std::string path_;
    std::optional<std::string> saved_;
};

// A pipe handle closed on scope exit unless closed or released before.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { close(); }
    Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&& o) noexcept
    {
        if (this != &o) {
            close();
            h_ = std::exchange(o.h_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }

    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    void close()
    {
        if (valid())
            CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

inline constexpr const char* TestPipe = "\\\\.\\pipe\\piping";

inline Handle createServer(const char* name = TestPipe)
{
    return Handle(CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT, 1,
                                   65006, 65006, 0, nullptr));
}

inline Handle openClient(const char* name = TestPipe)
{
    return Handle(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A message whose every byte depends on its size and position, so that a
// message cut short, shifted or mixed with another one shows.
inline Bytes patterned(std::size_t size, std::uint8_t seed)
{
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
    return b;
}

inline bool writeMessage(const Handle& h, const Bytes& msg)
{
    DWORD written = 0;
    const BOOL ok = WriteFile(h.get(), msg.data(), static_cast<DWORD>(msg.size()), &written, nullptr);
    return ok && written == msg.size();
}

// One ReadFile into a buffer of `capacity`; nothing when it failed (the
// reason is in GetLastError()).
inline std::optional<Bytes> readMessage(const Handle& h, std::size_t capacity = 70000)
{
    Bytes buf(capacity);
    DWORD read = 0;
    if (!ReadFile(h.get(), buf.data(), static_cast<DWORD>(buf.size()), &read, nullptr))
        return std::nullopt;
    buf.resize(read);
    return buf;
}

// A server with its client accepted.
struct ConnectedPipe {
    Handle server;
    Handle client;
};

inline ConnectedPipe connectPipe(const char* name = TestPipe)
{
    ConnectedPipe p;
    p.server = createServer(name);
    EXPECT_TRUE(p.server.valid()) << "CreateNamedPipeA error " << GetLastError();
    p.client = openClient(name);
    EXPECT_TRUE(p.client.valid()) << "CreateFileA error " << GetLastError();
    EXPECT_TRUE(ConnectNamedPipe(p.server.get(), nullptr)) << "ConnectNamedPipe error " << GetLastError();
    return p;
}

}  // namespace pipetest
