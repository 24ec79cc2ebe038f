#include "PipeClient.h"

#include "PipeMessages.h"
#include "win32.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

using pipe_msg::Code;

// The requests that have an answer, with the code and size of that answer.
struct AnswerOf {
    Code request;
    Code answer;
    std::size_t size;
};
constexpr AnswerOf Answers[] = {
    {Code::DaliFrame, Code::DaliFrame, pipe_msg::DaliAnswerSize},
    {Code::Connect, Code::Done, pipe_msg::ShortMessageSize},
    {Code::ParamRead, Code::Done, pipe_msg::ShortMessageSize},
    {Code::ParamTextRead, Code::ParamTextRead, pipe_msg::ShortMessageSize},
    {Code::ObjectNameRead, Code::ObjectNameRead, pipe_msg::ShortMessageSize},
    {Code::ParamList, Code::Done, pipe_msg::DataMessageSize},
    {Code::ObjectList, Code::Done, pipe_msg::DataMessageSize},
    {Code::FlagsListRead, Code::Done, pipe_msg::DataMessageSize},
    {Code::FlagsRead, Code::Done, pipe_msg::DataMessageSize},
    {Code::BlockRead, Code::Done, pipe_msg::BlockAnswerSize},
};

}  // namespace

// One byte more than the longest message, so that every message is read
// whole and its size tells it apart.
PipeClient::PipeClient(std::string name) : name_(std::move(name)), scratch_(pipe_msg::DataMessageSize + 1) {}

PipeClient::~PipeClient() { close(); }

bool PipeClient::open() {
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

void PipeClient::close() {
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
}

std::optional<PipeClient::Answer> PipeClient::answerTo(std::uint8_t requestCode) {
    for (const AnswerOf& a : Answers)
        if (static_cast<std::uint8_t>(a.request) == requestCode)
            return Answer{static_cast<std::uint8_t>(a.answer), a.size};
    return std::nullopt;
}

bool PipeClient::send(std::span<const std::uint8_t> message) {
    if (!handle_) return false;
    expected_ = message.empty() ? std::nullopt : answerTo(message[0]);
    DWORD written = 0;
    return WriteFile(handle_, message.data(), static_cast<DWORD>(message.size()), &written, nullptr) && written > 0;
}

std::size_t PipeClient::readOne(std::span<std::uint8_t> into) {
    DWORD read = 0;
    if (!ReadFile(handle_, into.data(), static_cast<DWORD>(into.size()), &read, nullptr)) return 0;
    return read;
}

std::size_t PipeClient::receive(std::span<std::uint8_t> buffer) {
    if (!handle_) return 0;
    const std::optional<Answer> expected = std::exchange(expected_, std::nullopt);
    if (!expected) return readOne(buffer);
    // A caller with a shorter buffer sees the answer cut to its size.
    const std::size_t wanted = std::min(expected->size, buffer.size());
    for (int strays = 0; strays <= StrayMessageLimit; ++strays) {
        const std::size_t got = readOne(scratch_);
        if (got == 0) return 0;
        if (scratch_[0] == expected->code && got == expected->size) {
            std::memcpy(buffer.data(), scratch_.data(), wanted);
            return wanted;
        }
    }
    return 0;
}
