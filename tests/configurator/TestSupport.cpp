/*
 * Test doubles for the window's surroundings: queued answers stand in for the user at message
 * boxes and file dialogs, and a one-instance named pipe with its own thread stands in for the
 * plug-in. The thread reads a request, runs the responder, records the request under the mutex,
 * wakes waiters and then writes the answer. The block store can serve as that responder, keeping
 * written blocks by number and giving them back on a read.
 */
#include "tests/configurator/TestSupport.h"

#include "platform/win32.h"

#include <gtest/gtest.h>

#include <algorithm>

PromptAnswer QueuedPrompter::ask(const std::string& text, const std::string& caption, PromptButtons buttons)
{
    asked_.push_back(text);
    buttons_.push_back(buttons);
    EXPECT_EQ(caption, CautionCaption) << "for the question \"" << text << "\"";
    if (queue_.empty()) {
        ADD_FAILURE() << "unexpected message box: \"" << text << "\"";
        // The unexpected question still needs an answer so the run can go on; where the buttons
        // leave a choice, it is the declining one.
        switch (buttons) {
        case PromptButtons::Ok: return PromptAnswer::Ok;
        case PromptButtons::OkCancel: return PromptAnswer::Cancel;
        default: return PromptAnswer::No;
        }
    }
    // The entry is used up even when the text differs, so one wrong question does not shift the
    // answers of those after it.
    Expected e = queue_.front();
    queue_.pop_front();
    EXPECT_EQ(text, e.text);
    return e.answer;
}

std::string QueuedPrompter::askSaveFile(const std::string& caption, const std::string&, const std::string&)
{
    asked_.push_back(caption);
    if (files_.empty()) {
        ADD_FAILURE() << "unexpected file dialog: \"" << caption << "\"";
        return {};
    }
    std::string path = files_.front();
    files_.pop_front();
    return path;
}

ScriptedPipeServer::ScriptedPipeServer(Responder responder) : responder_(std::move(responder))
{
    // PIPE_NOWAIT makes connecting and reading return at once, which lets the thread see stop_
    // while no client writes.
    HANDLE h = CreateNamedPipeA(std::string(pipe_msg::PipeName).c_str(), PIPE_ACCESS_DUPLEX,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT, 1, 0, 0, 100, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        ADD_FAILURE() << "cannot create the pipe, error " << GetLastError();
        return;
    }
    handle_ = h;
    thread_ = std::thread([this] { serve(); });
}

ScriptedPipeServer::~ScriptedPipeServer()
{
    // The join comes before the handle is looked at, because the thread uses it and may have
    // closed it itself.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (handle_)
        CloseHandle(handle_);
}

void ScriptedPipeServer::serve()
{
    bool connected = false;
    Bytes buffer(pipe_msg::DataMessageSize);
    while (!stop_) {
        if (!connected) {
            connected = ConnectNamedPipe(handle_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
            if (!connected) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
        }
        DWORD got = 0;
        if (!ReadFile(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) || got == 0) {
            if (GetLastError() == ERROR_BROKEN_PIPE)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        Bytes request(buffer.begin(), buffer.begin() + got);
        // Runs without the mutex, so a slow responder does not block a test that reads the
        // requests meanwhile.
        std::optional<Bytes> answer = responder_ ? responder_(request) : std::nullopt;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
        }
        arrived_.notify_all();
        // An empty answer hangs up on the client, while no answer at all keeps the pipe open in
        // silence. Clearing the handle keeps the destructor from closing it twice.
        if (answer && answer->empty()) {
            CloseHandle(handle_);
            handle_ = nullptr;
            return;
        }
        if (answer) {
            DWORD written = 0;
            WriteFile(handle_, answer->data(), static_cast<DWORD>(answer->size()), &written, nullptr);
        }
    }
}

std::vector<Bytes> ScriptedPipeServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

// True once n requests are recorded, counted from the server's start; the answer to the nth may
// not be written yet.
bool ScriptedPipeServer::waitForRequests(std::size_t n, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

std::vector<std::uint8_t> ScriptedPipeServer::codes() const
{
    std::vector<std::uint8_t> out;
    for (const Bytes& r : requests())
        out.push_back(r.empty() ? 0xFF : r[0]);
    return out;
}

Bytes blockAnswer(const Bytes& request, const Bytes& chars)
{
    Bytes answer(pipe_msg::BlockAnswerSize, 0);
    std::copy_n(request.begin(), std::min<std::size_t>(6, request.size()), answer.begin());
    answer[0] = static_cast<std::uint8_t>(pipe_msg::Code::Done);
    // Characters start at byte 6 and are cut to the room left; shorter input leaves zeros behind
    // it.
    std::copy_n(chars.begin(), std::min(chars.size(), answer.size() - 6), answer.begin() + 6);
    return answer;
}

std::optional<Bytes> BlockStore::respond(const Bytes& request)
{
    const auto code = static_cast<pipe_msg::Code>(request.at(0));
    const std::uint16_t number = pipe_msg::getU16(request, pipe_msg::off::Number);
    if (code == pipe_msg::Code::BlockWrite) {
        // The characters follow an 8-byte header, so the request must hold at least 8 + ChunkChars
        // bytes.
        blocks[number] = Bytes(request.begin() + 8, request.begin() + 8 + pipe_msg::ChunkChars);
        return std::nullopt;
    }
    if (code == pipe_msg::Code::BlockRead) {
        auto it = blocks.find(number);
        // A block never written reads as all zeros.
        return blockAnswer(request, it == blocks.end() ? Bytes(pipe_msg::ChunkChars, 0) : it->second);
    }
    return std::nullopt;
}
