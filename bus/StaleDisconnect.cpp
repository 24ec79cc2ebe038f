#include "bus/StaleDisconnect.h"

namespace knxbus {

void StaleDisconnect::connecting(std::uint64_t nowMs)
{
    doubt_ = deviceMayStillClose_;
    deviceMayStillClose_ = true;
    connectedMs_ = nowMs;
}

bool StaleDisconnect::stale(const knx::Tpdu& tpdu, std::uint64_t nowMs)
{
    const bool doubted = doubt_;
    doubt_ = false;
    if (tpdu.type != knx::TpduType::T_Disconnect)
        return false;
    if (doubted && nowMs < connectedMs_ + WindowMs)
        return true;
    // The device closed what it had with us: no T_Disconnect of it is due.
    deviceMayStillClose_ = false;
    return false;
}

}  // namespace knxbus
