#include "operations/LinePort.h"

#include "operations/DaliFrames.h"

std::optional<std::uint8_t> LinePort::query(unsigned a, std::uint8_t opcode)
{
    const commissioning::Reply r = send(dali::SendOnce, dali::shortAddressCommand(a), opcode, 1);
    if (!r.answered())
        return std::nullopt;
    return r.d2;
}

void LinePort::enableDeviceType(std::uint8_t type) { send(dali::SendOnce, dali::special::EnableDeviceType, type, 1); }

bool CancelLapses(int& ticks)
{
    if (ticks++ <= 2)
        return false;
    ticks = 0;
    return true;
}
