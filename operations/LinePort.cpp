/*
 * Builds the port's shared calls on its virtual send(): attempt() passes retry 0, while query()
 * and enableDeviceType() pass 1. CancelLapses() stands apart and keeps its count in the caller's
 * variable.
 */
#include "operations/LinePort.h"

#include "operations/DaliFrames.h"

bool commissioning::Reply::answered() const { return d1 == dali::AnswerPresent; }

commissioning::Reply LinePort::attempt(std::uint8_t c, std::uint8_t d1, std::uint8_t d2)
{
    const commissioning::Reply reply = send(c, d1, d2, 0);
    if (!reply.exchanged)
        return {0, 0, false};
    return reply;
}

// Every query goes once: the gateway reads no answer to a frame sent twice.
std::optional<std::uint8_t> LinePort::query(unsigned a, std::uint8_t opcode)
{
    const commissioning::Reply r = send(dali::SendOnce, dali::shortAddressCommand(a), opcode, 1);
    if (!r.answered())
        return std::nullopt;
    // 0 is a valid answer, so a missing one is nullopt and not a number.
    return r.d2;
}

void LinePort::enableDeviceType(std::uint8_t type)
{
    sendFrame(dali::withData(dali::command::EnableDeviceType, type), 1);
}

bool CancelLapses(int& ticks)
{
    if (ticks++ <= 2)
        return false;
    ticks = 0;
    return true;
}
