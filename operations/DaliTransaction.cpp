/*
 * Turns the caller's variables into an 8-byte block, sends it and reads the reply into the same
 * variables, repeating when no answer came. daliTransaction() runs the attempts, exchange() does
 * one, and a Transport carries the block. PipeTransport keeps the send time from request() for
 * answer() to measure against, so each answer() needs its own request() first.
 */
#include "operations/DaliTransaction.h"

#include "common/PipeMessages.h"

#include <algorithm>

namespace dali {

Block transactionBlock(const Vars& v)
{
    Block b{};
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

bool PipeTransport::request(const Block& block)
{
    sentAt_ = clock_.nowMs();
    return pipe_.send(pipe_msg::makeDaliFrame(block));
}

Transport::Outcome PipeTransport::answer(Block& block)
{
    // Read over the request: whatever the answer does not carry stays as sent.
    pipe_msg::Bytes msg = pipe_msg::makeDaliFrame(block);
    if (pipe_.receive({msg.data(), pipe_msg::ShortMessageSize}) == 0)
        return Outcome::Failed;
    std::copy_n(msg.begin() + pipe_msg::off::Payload6, block.size(), block.begin());
    const std::uint64_t now = clock_.nowMs();
    // The smaller time is taken from the larger: if the clock stepped back, a plain unsigned
    // difference would wrap to a huge value and pass as a slow, real answer. 149 ms gives
    // LinkLost, 150 ms Answered.
    const std::uint64_t took = now >= sentAt_ ? now - sentAt_ : sentAt_ - now;
    return took < LinkLostBelowMs ? Outcome::LinkLost : Outcome::Answered;
}

bool exchange(Transport& transport, Host& host, Vars& v)
{
    Block block = transactionBlock(v);
    Transport::Outcome outcome = Transport::Outcome::Failed;
    if (transport.request(block)) {
        host.paintWhileWaiting();
        outcome = transport.answer(block);
    }
    if (outcome != Transport::Outcome::Failed) {
        v.D = block[pipe_msg::tb::DHigh] * 256 + block[pipe_msg::tb::DLow];
        v.C = block[pipe_msg::tb::C];
        v.D1 = block[pipe_msg::tb::D1];
        v.D2 = block[pipe_msg::tb::D2];
    }
    if (outcome == Transport::Outcome::LinkLost) {
        host.log(host.lostLinkLine());
        host.reconnect();
        return false;
    }
    // A failed read counts as an exchange that took place: the variables keep
    // the request, so the caller sees no answer, and no reconnection is tried.
    host.pumpMessages();
    host.progressPulse();
    return true;
}

bool pipeTransaction(PipeClient& pipe, Clock& clock, Host& host, Vars& v)
{
    PipeTransport transport(pipe, clock);
    return exchange(transport, host, v);
}

std::uint8_t daliTransaction(PipeClient& pipe, Clock& clock, Host& host, Vars& v, std::uint8_t retry)
{
    PipeTransport transport(pipe, clock);
    return daliTransaction(transport, clock, host, v, retry);
}

std::uint8_t daliTransaction(Transport& transport, Clock& clock, Host& host, Vars& v, std::uint8_t retry)
{
    const Vars request = v;
    for (int attempt = 0;; ++attempt) {
        // Both tests run before each attempt, so a cancel or a lost link that came up during one
        // exchange stops the next.
        if (host.linkLost())
            return 0;
        if (host.cancelRequested()) {
            host.log("Communication operations cancelled. Please wait");
            return 0;
        }
        if (attempt > 0)
            clock.sleepMs(static_cast<unsigned>(attempt) * RetryStepMs);
        const bool ok = exchange(transport, host, v);
        const bool answered = ok && v.D1 == AnswerPresent;
        // The exchange may have overwritten v with what came back, and the next attempt must send
        // the request again. With retry 0 the returned bytes stay, so a caller can read other
        // pairs, such as the fast search's 0x34 0x12.
        if (!answered && retry == 1)
            v = request;
        if (answered)
            return 1;
        // On the last attempt 0 means that this attempt found the link lost; an exchange without
        // an answer still gives 1.
        if (attempt + 1 >= MaxAttempts || retry == 0)
            return ok ? 1 : 0;
    }
}

}  // namespace dali
