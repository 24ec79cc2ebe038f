#include "operations/DaliTransaction.h"

#include "common/PipeMessages.h"

namespace dali {

namespace {
// Answer bytes: the 13-byte answer is the request with the block read back.
constexpr std::size_t AnswerDHigh = pipe_msg::off::Payload6 + pipe_msg::tb::DHigh;  // 6
constexpr std::size_t AnswerDLow = pipe_msg::off::Payload6 + pipe_msg::tb::DLow;    // 7
constexpr std::size_t AnswerC = pipe_msg::off::Payload6 + pipe_msg::tb::C;          // 10
constexpr std::size_t AnswerD1 = pipe_msg::off::Payload6 + pipe_msg::tb::D1;        // 11
constexpr std::size_t AnswerD2 = pipe_msg::off::Payload6 + pipe_msg::tb::D2;        // 12
}  // namespace

std::array<std::uint8_t, 8> transactionBlock(const Vars& v)
{
    std::array<std::uint8_t, 8> b{};
    b[pipe_msg::tb::DHigh] = 0;
    b[pipe_msg::tb::DLow] = static_cast<std::uint8_t>(v.D & 0xFF);
    b[pipe_msg::tb::Marker1] = 0xFF;
    b[pipe_msg::tb::Marker2] = 0xFE;
    b[pipe_msg::tb::C] = v.C;
    b[pipe_msg::tb::D1] = v.D1;
    b[pipe_msg::tb::D2] = v.D2;
    return b;
}

std::string traceLine(const Vars& v)
{
    return "-> D: " + std::to_string(v.D) + "-> C: " + std::to_string(v.C) + " D1: " + std::to_string(v.D1) +
           " D2: " + std::to_string(v.D2);
}

bool pipeTransaction(PipeClient& pipe, Clock& clock, Host& host, Vars& v)
{
    const std::uint64_t started = clock.nowMs();
    pipe_msg::Bytes msg = pipe_msg::makeDaliFrame(transactionBlock(v));
    std::size_t got = 0;
    if (pipe.send(msg)) {
        host.paintWhileWaiting();
        got = pipe.receive({msg.data(), pipe_msg::ShortMessageSize});
    }
    if (got > 0) {
        v.D = msg[AnswerDHigh] * 256 + msg[AnswerDLow];
        v.C = msg[AnswerC];
        v.D1 = msg[AnswerD1];
        v.D2 = msg[AnswerD2];
        const std::uint64_t now = clock.nowMs();
        const std::uint64_t took = now >= started ? now - started : started - now;
        if (took < LinkLostBelowMs) {
            host.log("ETS connection lost. Re-Connecting");
            host.reconnect();
            return false;
        }
    }
    // A failed read counts as an exchange that took place: the variables keep
    // the request, so the caller sees no answer, and no reconnection is tried.
    host.pumpMessages();
    host.progressPulse();
    return true;
}

std::uint8_t daliTransaction(PipeClient& pipe, Clock& clock, Host& host, Vars& v, std::uint8_t retry)
{
    const Vars request = v;
    for (int attempt = 0;; ++attempt) {
        if (host.linkLost())
            return 0;
        if (host.cancelRequested()) {
            host.log("Communication operations cancelled. Please wait");
            return 0;
        }
        if (attempt > 0)
            clock.sleepMs(static_cast<unsigned>(attempt) * RetryStepMs);
        const bool ok = pipeTransaction(pipe, clock, host, v);
        const bool answered = ok && v.D1 == AnswerPresent;
        if (!answered && retry == 1)
            v = request;
        if (answered)
            return 1;
        if (attempt + 1 >= MaxAttempts || retry == 0)
            return ok ? 1 : 0;
    }
}

}  // namespace dali
