// Test helpers: a line driven frame by frame with bus-like time, and gear
// records built in one line. Frames are given as the bytes a master sends.
#pragma once

#include "gateway/DaliLine.h"
#include "gateway/LineFile.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace gateway_test {

// Frames sent on their own lie this far apart: never a send-twice pair.
inline constexpr std::uint64_t FrameGapMs = 200;
// The repeat of a send-twice pair follows this soon.
inline constexpr std::uint64_t RepeatGapMs = 20;

class LineDriver {
public:
    explicit LineDriver(const gateway::LineFile& file) : line(file, 0) {}
    explicit LineDriver(std::vector<gateway::GearState> gears) : line(fileOf(std::move(gears)), 0) {}
    explicit LineDriver(gateway::DaliLine built) : line(std::move(built)) {}

    gateway::BackwardFrame send(std::uint8_t address, std::uint8_t data)
    {
        now += FrameGapMs;
        return line.transmit({address, data}, now);
    }

    void sendTwice(std::uint8_t address, std::uint8_t data)
    {
        now += FrameGapMs;
        line.transmit({address, data}, now);
        now += RepeatGapMs;
        line.transmit({address, data}, now);
    }

    // The answer if exactly one gear answered.
    std::optional<std::uint8_t> query(std::uint8_t address, std::uint8_t data)
    {
        const gateway::BackwardFrame b = send(address, data);
        if (b.kind != gateway::BackwardFrame::Kind::Answer)
            return std::nullopt;
        return b.value;
    }

    void wait(std::uint64_t ms)
    {
        now += ms;
        line.advanceTo(now);
    }

    const gateway::DaliGear& gear(std::size_t i) const { return line.gear(i); }

    static gateway::LineFile fileOf(std::vector<gateway::GearState> gears)
    {
        gateway::LineFile file;
        file.seed = 7;
        file.gears = std::move(gears);
        return file;
    }

    gateway::DaliLine line;
    std::uint64_t now = 0;
};

inline gateway::GearState gearAt(std::optional<std::uint8_t> shortAddress, std::uint8_t deviceType = 6,
                                 std::uint32_t randomAddress = 0x800000)
{
    gateway::GearState g;
    g.deviceType = deviceType;
    g.shortAddress = shortAddress;
    g.randomAddress = randomAddress;
    return g;
}

inline constexpr std::uint8_t Yes = 0xFF;

}  // namespace gateway_test
