#include "PipeClient.h"

#include "win32.h"

#include <utility>

PipeClient::PipeClient(std::string name) : name_(std::move(name)) {}

PipeClient::~PipeClient() { close(); }

bool PipeClient::open() {
    close();
    HANDLE h = CreateFileA(name_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
    handle_ = h;
    return true;
}

void PipeClient::close() {
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
}

bool PipeClient::send(std::span<const std::uint8_t> message) {
    if (!handle_) return false;
    DWORD written = 0;
    return WriteFile(handle_, message.data(), static_cast<DWORD>(message.size()), &written, nullptr) && written > 0;
}

std::size_t PipeClient::receive(std::span<std::uint8_t> buffer) {
    if (!handle_) return 0;
    DWORD read = 0;
    if (!ReadFile(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) return 0;
    return read;
}
