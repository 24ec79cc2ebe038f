// How long the gateway's services take, in milliseconds.
//
// A memory write of the block with its acknowledgement costs writeMs, the
// read with its response readMs; the DALI frames of the exchange come on top:
// commandFrameMs for a frame without a backward-frame window, queryFrameMs for
// one with it, twiceFrameMs for a frame sent twice in a row (the repeat goes
// out half-way through, so a figure above 200 spaces the pair beyond the
// gears' 100 ms window). The gateway's own requests (fast search) cost
// gatewayOpMs instead of a frame. The defaults make one exchange take well
// over 150 ms, as through a real KNX link.
#pragma once

namespace gateway {

struct Timing {
    unsigned writeMs = 55;
    unsigned readMs = 95;
    unsigned commandFrameMs = 25;
    unsigned queryFrameMs = 37;
    unsigned twiceFrameMs = 50;
    unsigned gatewayOpMs = 10;

    // Every figure 0: for benchmarks and for tests whose subject is not time.
    static constexpr Timing zero() { return {0, 0, 0, 0, 0, 0}; }

    bool operator==(const Timing&) const = default;
};

}  // namespace gateway
