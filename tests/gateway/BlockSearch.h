// A commissioning tool's random-address search, driven through the gateway's
// 8-byte block at 0xF123 the way the configurator drives it: every frame is a
// write of the block and a read back, and an answer is D1 = 0xFF with the
// value in D2. The frames are spelled out as bytes here, on purpose not taken
// from the gateway's tables.
//
// Written as a real tool copes with a real line: a silence is asked again
// before it is believed, the address a search ends on is checked before it is
// programmed, and a short address that QUERY SHORT ADDRESS does not confirm
// every time is taken back and the gears still unaddressed draw new random
// addresses (INITIALISE FF + RANDOMISE). Every pass renews the initialisation
// state of the unaddressed gears, so a long search does not run out of it.
#pragma once

#include "gateway/Gateway.h"

#include <array>
#include <cstdint>
#include <optional>

namespace gateway_test {

class BlockBus {
public:
    explicit BlockBus(gateway::Gateway& gateway) : gateway_(gateway) {}

    std::array<std::uint8_t, 8> exchange(std::uint8_t op, std::uint8_t d1, std::uint8_t d2)
    {
        std::array<std::uint8_t, 8> block{0x00, 0xFF, 0xFF, 0xFE, op, d1, d2, 0x00};
        gateway_.writeMemory(0xF123, block.data(), block.size());
        gateway_.readMemory(0xF123, block.data(), block.size());
        ++exchanges;
        return block;
    }
    void once(std::uint8_t d1, std::uint8_t d2) { exchange(0xAA, d1, d2); }
    void twice(std::uint8_t d1, std::uint8_t d2) { exchange(0xAB, d1, d2); }
    std::optional<std::uint8_t> query(std::uint8_t d1, std::uint8_t d2)
    {
        const auto block = exchange(0xAA, d1, d2);
        if (block[5] != 0xFF)
            return std::nullopt;
        return block[6];
    }

    unsigned exchanges = 0;

private:
    gateway::Gateway& gateway_;
};

struct SearchReport {
    unsigned addressed = 0;
    unsigned duplicates = 0;    // short addresses taken back
    unsigned misledPasses = 0;  // searches that ended on a wrong address
};

class RandomAddressSearch {
public:
    explicit RandomAddressSearch(BlockBus& bus) : bus_(bus) {}

    SearchReport run()
    {
        resetLine();
        SearchReport report;
        std::uint8_t pos = 0;
        for (unsigned pass = 0; pass < MaxPasses && pos < 64; ++pass) {
            const Outcome outcome = searchPass(pos);
            if (outcome == Outcome::Exhausted)
                break;
            if (outcome == Outcome::Addressed)
                ++pos;
            if (outcome == Outcome::Misled)
                ++report.misledPasses;
            if (outcome == Outcome::NotConfirmed) {
                ++report.duplicates;
                separate();
            }
        }
        bus_.once(Terminate, 0x00);
        report.addressed = pos;
        return report;
    }

private:
    enum class Outcome { Exhausted, Addressed, Misled, NotConfirmed };

    static constexpr unsigned MaxPasses = 1000;
    static constexpr int Tries = 3;
    static constexpr std::uint8_t Terminate = 0xA1, Dtr = 0xA3, Initialise = 0xA5, Randomise = 0xA7, Compare = 0xA9,
                                  Withdraw = 0xAB, SearchAddrH = 0xB1, SearchAddrM = 0xB3, SearchAddrL = 0xB5,
                                  ProgramShortAddress = 0xB7, QueryShortAddress = 0xBB;

    // TERMINATE, INITIALISE all, DTR FF, broadcast STORE DTR AS SHORT ADDRESS, RANDOMISE.
    void resetLine()
    {
        bus_.once(Terminate, 0x00);
        bus_.twice(Initialise, 0x00);
        bus_.once(Dtr, 0xFF);
        bus_.twice(0xFF, 0x80);
        bus_.twice(Randomise, 0x00);
    }

    Outcome searchPass(std::uint8_t pos)
    {
        // The gears still unaddressed stay in the initialisation state, however
        // long the search takes (it ends fifteen minutes after INITIALISE).
        bus_.twice(Initialise, 0xFF);
        setSearch(0xFFFFFF);
        if (!compareAny())
            return Outcome::Exhausted;
        std::uint32_t below = 0;  // the highest search address nobody answers at
        for (int shift = 16; shift >= 0; shift -= 8)
            below |= searchByte(below, shift);
        setSearch(below);
        if (compareAny())
            return Outcome::Misled;  // a lost answer made the search overshoot
        const std::uint32_t lowest = below + 1;
        if (lowest > 0xFFFFFF)
            return Outcome::Misled;
        setSearch(lowest);
        if (!compareAny())
            return Outcome::Misled;

        const std::uint8_t programmed = static_cast<std::uint8_t>(2 * pos + 1);
        bus_.once(ProgramShortAddress, programmed);
        for (int i = 0; i < Tries; ++i)
            if (bus_.query(QueryShortAddress, 0x00) != programmed)
                return Outcome::NotConfirmed;
        bus_.once(Withdraw, 0x00);
        return Outcome::Addressed;
    }

    // One byte of the search, most significant bit first: a bit stays set
    // when nobody answers COMPARE at or below it.
    std::uint32_t searchByte(std::uint32_t above, int shift)
    {
        std::uint8_t value = 0;
        for (std::uint8_t mask = 0x80; mask != 0; mask >>= 1) {
            setSearch(above | (std::uint32_t{static_cast<std::uint8_t>(value | mask)} << shift));
            if (!compareAny())
                value |= mask;
        }
        return std::uint32_t{value} << shift;
    }

    // The address stays on the gears; take it back from all that took it,
    // then let every gear still without a short address draw anew.
    void separate()
    {
        bus_.once(ProgramShortAddress, 0xFF);
        bus_.twice(Initialise, 0xFF);
        bus_.twice(Randomise, 0x00);
    }

    bool compareAny()
    {
        for (int i = 0; i < Tries; ++i)
            if (bus_.query(Compare, 0x00))
                return true;
        return false;
    }

    // Only the bytes that change are sent.
    void setSearch(std::uint32_t address)
    {
        const std::uint8_t commands[] = {SearchAddrH, SearchAddrM, SearchAddrL};
        for (int i = 0; i < 3; ++i) {
            const int shift = 16 - 8 * i;
            const auto value = static_cast<std::uint8_t>(address >> shift);
            if (search_ && static_cast<std::uint8_t>(*search_ >> shift) == value)
                continue;
            bus_.once(commands[i], value);
        }
        search_ = address;
    }

    BlockBus& bus_;
    std::optional<std::uint32_t> search_;
};

}  // namespace gateway_test
