// The configurator's end of the pipe to the plug-in.
//
// Opened once when the main window is created and kept for the whole run.
// Every call is synchronous and blocks the calling (user-interface) thread:
// a request that has an answer is followed by a read that waits until the
// plug-in writes it. A client that failed to open, or whose peer has gone,
// fails every call quietly; callers decide what to log.
//
// The plug-in writes idle messages on its own whenever it has had no request
// for a while, and one can slip in between the request and its answer. So a
// read after a request that has an answer takes only a message of that
// answer's code; anything else read meanwhile is dropped, up to
// StrayMessageLimit messages, after which the read counts as failed. An
// answer of the wrong size is handed over as it came (its size tells the
// caller it is damaged).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class PipeClient {
public:
    // More strays than this while waiting for one answer: the plug-in is not
    // answering the request at all.
    static constexpr int StrayMessageLimit = 16;

    explicit PipeClient(std::string name);
    ~PipeClient();
    PipeClient(const PipeClient&) = delete;
    PipeClient& operator=(const PipeClient&) = delete;

    bool open();
    bool isOpen() const { return handle_ != nullptr; }
    // The last open failed because another configurator holds the pipe.
    bool openRefusedAsBusy() const;
    void close();

    // The plug-in's end has closed (it ended, or was killed): nothing sent
    // from now on reaches anyone. Asks without waiting and reads nothing, so
    // it may be called between exchanges; false for a pipe never opened.
    bool peerGone() const;

    // One message in one write. False when nothing could be written.
    bool send(std::span<const std::uint8_t> message);
    // One message, at most buffer.size() bytes: after a request that has an
    // answer, that answer. The number of bytes read; 0 when the read failed
    // (the buffer is then left as it was).
    std::size_t receive(std::span<std::uint8_t> buffer);

private:
    std::size_t readOne(std::span<std::uint8_t> into);

    std::string name_;
    void* handle_ = nullptr;
    std::uint32_t openError_ = 0;
    std::optional<std::uint8_t> expected_;  // the code that answers the last request sent
    std::vector<std::uint8_t> scratch_;
};
