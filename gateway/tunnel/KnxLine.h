// The KNX TP1 line the devices of one lumar-gateway sit on, behind its one
// interface: one medium, so a telegram waits until the line is free of the
// other devices' telegrams.
//
// How long a telegram holds the line (KNX TP1 data link layer, 9600 bit/s,
// a bit time of 104 µs): the line idle 50 bit times before it, each octet a
// character of 11 bits (start, 8 data, parity, stop) with 2 bit times
// between characters, then 15 bit times and the acknowledgement character
// (11 bits). A standard frame of a TPDU of n octets is n + 7 octets (control
// field, source, destination, length, checksum). The 6 telegrams of one
// DALI exchange (A_Memory_Write of the block, A_Memory_Read, the
// A_Memory_Response and a T_ACK for each: 73 octets) hold the line
// 1393 bit times, 145 ms.
//
// A device's own telegrams never wait for one another here: the gateway's
// service times (gateway/Timing.h) already hold the time its telegrams
// take, so one device alone runs as before. Each stream's telegrams are
// booked on the line one after the other, and a telegram waits until the
// telegrams booked by the other streams are through. A stream is one
// device (the telegrams to it and from it); group and broadcast telegrams,
// and those for nobody, are `Everyone`'s: they wait for every telegram, and
// every telegram waits for them.
//
// Contract: single-threaded; times in ms of one clock, passed in. Work
// given to carry() runs inside tick() (or carry() itself, when its time has
// come), in the order of its times, and in the order given at one time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace tunnel {

// The time a telegram of `octets` octets holds a TP1 line, in µs.
std::uint64_t Tp1TelegramMicroseconds(std::size_t octets);
// The octets on TP1 of a standard frame carrying a TPDU of `tpduOctets`.
inline constexpr std::size_t Tp1FrameOctets(std::size_t tpduOctets) { return tpduOctets + 7; }

class KnxLine {
public:
    using Work = std::function<void(std::uint64_t nowMs)>;
    static constexpr int Everyone = -1;

    // A telegram of `octets` octets of `stream`, ready at `nowMs`: `deliver`
    // runs when the other streams' telegrams have left the line.
    void carry(std::uint64_t nowMs, std::size_t octets, int stream, Work deliver);
    // When a telegram of `stream` ready at `readyUs` may go (µs); books it.
    std::uint64_t book(std::uint64_t readyUs, std::size_t octets, int stream);

    void tick(std::uint64_t nowMs);
    std::optional<std::uint64_t> nextDeadline() const;

private:
    std::map<int, std::uint64_t> bookedUntilUs_;
    std::multimap<std::uint64_t, Work> waiting_;
    bool ticking_ = false;
};

}  // namespace tunnel
