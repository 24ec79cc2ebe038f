// What a control gear keeps between runs of the line: the values it stores
// in its own memory, plus the faults the line file plans for it.
//
// Plain data, no behaviour. The line file reads and writes these records; a
// DaliGear starts from one and hands one back (DaliGear::state).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace gateway {

// The operating mode of an emergency gear as its mode byte reports it.
enum class EmergencyMode : std::uint8_t { Normal, Emergency, Rest };

// Values of a device-type-1 (emergency) gear. Units as the gear reports them.
struct EmergencyState {
    std::uint8_t batteryCharge = 254;         // 0 deep discharge .. 254 full, 255 unknown
    std::uint8_t ratedDuration = 90;          // 2-minute units (90 = 3 h)
    std::uint8_t durationTestResult = 0;      // 2-minute units
    std::uint8_t lampEmergencyTime = 0;       // hours
    std::uint8_t lampTotalOperationTime = 0;  // 4-hour units
    std::uint8_t level = 254;
    std::uint8_t minLevel = 1;
    std::uint8_t maxLevel = 254;
    std::uint8_t features = 0x19;  // integral, auto test, adjustable emergency level
    std::uint8_t failureStatus = 0;
    EmergencyMode mode = EmergencyMode::Normal;
    bool functionTestDone = false;
    bool durationTestDone = false;
    std::uint8_t functionTestInterval = 7;   // days
    std::uint8_t durationTestInterval = 52;  // weeks
    std::uint8_t testExecutionTimeout = 7;   // days
    std::uint8_t prolongTime = 0;            // half minutes
    std::uint16_t testDelayTime = 0;         // quarter hours
    std::uint16_t nextFunctionTest = 672;    // quarter hours until it is due
    std::uint16_t nextDurationTest = 34944;  // quarter hours until it is due
    // How long the simulated tests run (real ones take seconds and hours).
    std::uint32_t functionTestSeconds = 10;
    std::uint32_t durationTestSeconds = 120;
    bool operator==(const EmergencyState&) const = default;
};

// Memory bank 0 (IEC 62386-102): what identifies the gear. Older gears have
// none and answer no READ MEMORY LOCATION.
struct MemoryBank0 {
    std::uint64_t gtin = 0;  // 48 bits
    std::uint8_t firmwareMajor = 1;
    std::uint8_t firmwareMinor = 0;
    std::uint64_t identificationNumber = 0;  // the serial number
    bool operator==(const MemoryBank0&) const = default;
};

// A colour as a colour gear (device type 8, IEC 62386-209) shows it, or as
// a scene or its power-on level keeps it: one colour type and its values.
// x and y in 1/65536, colour temperatures in mirek (a lower value is cooler),
// primary N levels 16 bits, RGBWAF levels 8 bits.
enum class ColourType : std::uint8_t { Xy, Tc, Primary, Rgbwaf };

struct ColourPoint {
    ColourType type = ColourType::Tc;
    std::uint16_t x = 0x5555;
    std::uint16_t y = 0x5555;
    std::uint16_t tc = 370;
    std::array<std::uint16_t, 6> primary{};
    std::array<std::uint8_t, 6> rgbwaf{};  // red, green, blue, white, amber, freecolour
    bool operator==(const ColourPoint&) const = default;
};

// What a colour gear can do and what it keeps.
struct ColourState {
    bool tcCapable = false;
    std::uint16_t tcPhysicalCoolest = 153;  // 6500 K
    std::uint16_t tcPhysicalWarmest = 370;  // 2700 K
    // The limits a tool stored, within the physical ones.
    std::uint16_t tcCoolest = 153;
    std::uint16_t tcWarmest = 370;
    bool xyCapable = false;
    std::uint8_t primaries = 0;       // 0..6
    std::uint8_t rgbwafChannels = 0;  // 0..6
    bool autoActivation = false;      // an arc power command activates the temporary colour
    std::uint8_t rgbwafControl = 0x3F;
    // The colour shown; none: the gear's first colour type, as delivered.
    std::optional<ColourPoint> shown;
    // Kept with the power-on level and with each scene; none: the colour
    // stays as it is.
    std::optional<ColourPoint> powerOn;
    std::array<std::optional<ColourPoint>, 16> scenes{};
    bool operator==(const ColourState&) const = default;
};

struct GearState {
    // What QUERY DEVICE TYPE answers for a gear of one type.
    std::uint8_t deviceType = 0;
    // A gear of several types (IEC 62386-102 ed. 2): its types, lowest first.
    // QUERY DEVICE TYPE then answers MASK, QUERY NEXT DEVICE TYPE lists them.
    // Empty: a gear of the one type above.
    std::vector<std::uint8_t> deviceTypes;
    std::optional<std::uint8_t> shortAddress;    // none: the gear has no short address
    std::optional<std::uint32_t> randomAddress;  // none: drawn when the line starts
    // The level the gear stood at when the line was saved. A line starts as
    // after a power-up, at powerOnLevel; only MASK there brings this one back.
    std::optional<std::uint8_t> actualLevel;
    std::uint8_t maxLevel = 254;
    std::uint8_t minLevel = 1;
    std::uint8_t physicalMinLevel = 1;
    std::uint8_t powerOnLevel = 254;
    std::uint8_t systemFailureLevel = 254;
    std::uint8_t fadeTime = 0;
    std::uint8_t fadeRate = 7;
    std::uint16_t groups = 0;  // bit g: member of group g
    std::array<std::uint8_t, 16> scenes = filledScenes();
    std::uint8_t versionNumber = 1;
    bool lampFailure = false;
    EmergencyState emergency;                                // used by device type 1 only
    ColourState colour;                                      // used by device type 8 only
    std::optional<MemoryBank0> memoryBank0 = MemoryBank0{};  // none: the gear has no bank 0
    // While IDENTIFY DEVICE runs: when it ends, on the line's clock.
    std::optional<std::uint64_t> identifyUntilMs;

    // Planned faults.
    std::vector<std::uint32_t> nextRandomAddresses;  // what the next RANDOMISEs draw, in order
    std::vector<std::uint8_t> ignoredQueries;        // opcodes of queries left unanswered

    bool operator==(const GearState&) const = default;

    // The gear's device types, lowest first.
    std::vector<std::uint8_t> types() const
    {
        return deviceTypes.empty() ? std::vector<std::uint8_t>{deviceType} : deviceTypes;
    }
    bool hasType(std::uint8_t type) const
    {
        const std::vector<std::uint8_t> all = types();
        return std::find(all.begin(), all.end(), type) != all.end();
    }

    static constexpr std::array<std::uint8_t, 16> filledScenes()
    {
        std::array<std::uint8_t, 16> s{};
        s.fill(0xFF);
        return s;
    }
};

}  // namespace gateway
