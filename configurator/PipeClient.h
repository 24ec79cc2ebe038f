// The configurator's end of the pipe to the plug-in.
//
// Opened once when the main window is created and kept for the whole run.
// Every call is synchronous and blocks the calling (user-interface) thread:
// a request that has an answer is followed by a read that waits until the
// plug-in writes it. A client that failed to open, or whose peer has gone,
// fails every call quietly; callers decide what to log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class PipeClient {
public:
    explicit PipeClient(std::string name);
    ~PipeClient();
    PipeClient(const PipeClient&) = delete;
    PipeClient& operator=(const PipeClient&) = delete;

    bool open();
    bool isOpen() const { return handle_ != nullptr; }
    void close();

    // One message in one write. False when nothing could be written.
    bool send(std::span<const std::uint8_t> message);
    // One message, at most buffer.size() bytes. The number of bytes read;
    // 0 when the read failed.
    std::size_t receive(std::span<std::uint8_t> buffer);

private:
    std::string name_;
    void* handle_ = nullptr;
};
