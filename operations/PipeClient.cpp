#include "operations/PipeClient.h"

#include "common/PipeMessages.h"
#include "platform/win32.h"

#include <algorithm>
#include <poll.h>
#include <cstring>
#include <utility>

// One byte more than the longest message, so that every message is read
// whole, whatever the caller's buffer.
PipeClient::PipeClient(std::string name) : name_(std::move(name)), scratch_(pipe_msg::DataMessageSize + 1) {}

PipeClient::~PipeClient() { close(); }

bool PipeClient::open()
{
    close();
    HANDLE h = CreateFileA(name_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        openError_ = GetLastError();
        return false;
    }
    openError_ = 0;
    handle_ = h;
    return true;
}

bool PipeClient::openRefusedAsBusy() const { return openError_ == ERROR_PIPE_BUSY; }

void PipeClient::close()
{
    if (handle_)
        CloseHandle(handle_);
    handle_ = nullptr;
}

// A closed peer shows as a hang-up whatever still waits to be read (the
// idle messages it wrote before it went), so nothing need be read to see it.
bool PipeClient::peerGone() const
{
    if (!handle_)
        return false;
    pollfd end{PipeWaitDescriptor(handle_), POLLIN, 0};
    if (end.fd < 0)
        return false;
    return ::poll(&end, 1, 0) == 1 && (end.revents & (POLLHUP | POLLERR)) != 0;
}

bool PipeClient::send(std::span<const std::uint8_t> message)
{
    if (!handle_)
        return false;
    expected_ = message.empty() ? std::nullopt : pipe_msg::answerCodeOf(message[0]);
    DWORD written = 0;
    return WriteFile(handle_, message.data(), static_cast<DWORD>(message.size()), &written, nullptr) && written > 0;
}

std::size_t PipeClient::readOne(std::span<std::uint8_t> into)
{
    DWORD read = 0;
    if (!ReadFile(handle_, into.data(), static_cast<DWORD>(into.size()), &read, nullptr))
        return 0;
    return read;
}

std::size_t PipeClient::receive(std::span<std::uint8_t> buffer)
{
    if (!handle_)
        return 0;
    const std::optional<std::uint8_t> expected = std::exchange(expected_, std::nullopt);
    if (!expected)
        return readOne(buffer);
    for (int strays = 0; strays <= StrayMessageLimit; ++strays) {
        const std::size_t got = readOne(scratch_);
        if (got == 0)
            return 0;
        if (scratch_[0] != *expected)
            continue;
        // Of the answer's code, it is the answer: whatever waited before the
        // request was dropped then, so only this request can have caused it.
        // One of another size is handed over as it came, for the caller to
        // report as damaged; waiting on for a better one could wait for ever.
        const std::size_t size = std::min(got, buffer.size());
        std::memcpy(buffer.data(), scratch_.data(), size);
        return size;
    }
    return 0;
}
