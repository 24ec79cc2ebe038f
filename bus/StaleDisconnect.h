// Which T_Disconnect from the device belongs to an earlier connection.
//
// The device closes a connection left idle for 6 s on its own clock and says
// so with T_Disconnect; the host closes its side on its own clock too, and
// the two telegrams may cross. When the host connects again while the
// device's T_Disconnect is still on its way, it arrives after the new
// T_Connect, before the device answered anything of the new connection.
// Taken as the end of the new connection it would fail a service that the
// device carries out. A T_Disconnect is therefore taken as stale when
//  - the connection before did not end with a T_Disconnect of the device's
//    (so the device may still send one),
//  - nothing else from the device has come since the new T_Connect, and
//  - it comes within WindowMs of that T_Connect.
// Any other telegram from the device, or a second T_Disconnect, ends the
// doubt. A device that really refuses the new connection (another client
// holds it) then shows it by its missing T_ACK, after the repetitions.
//
// Contract: pure bookkeeping on the caller's clock, one thread. Call
// connecting() as T_Connect goes out and stale() for every telegram from
// the device before it reaches the transport connection; drop it when
// stale() answers true.
#pragma once

#include "knx/Transport.h"

#include <cstdint>

namespace knxbus {

class StaleDisconnect {
public:
    // Long enough for a telegram that crossed ours through knxd and the
    // interface; short against the 3 s acknowledgement time-out.
    static constexpr std::uint64_t WindowMs = 1000;

    void connecting(std::uint64_t nowMs);
    bool stale(const knx::Tpdu& tpdu, std::uint64_t nowMs);

private:
    bool deviceMayStillClose_ = false;  // an earlier connection the device has not closed to us
    bool doubt_ = false;                // a T_Disconnect now may be the earlier connection's
    std::uint64_t connectedMs_ = 0;
};

}  // namespace knxbus
