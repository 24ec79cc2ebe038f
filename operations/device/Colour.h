// A colour gear (device type 8, IEC 62386-209) as the dimmer panel, lumar and
// the report see it: what it can do, its colour temperature limits, the
// colour it shows now, and the three ways to set one (a colour temperature
// in kelvin, an x/y chromaticity, RGBWAF levels).
//
// Contract: Qt-free and synchronous, over the one line port. Every colour
// command goes right after its own ENABLE DEVICE TYPE 8; a 16-bit value is
// written as DTR1 (high byte) and DTR0 (low byte) and read as the answer's
// high byte with the low byte left in DTR0. A setting goes to the temporary
// colour and is shown by ACTIVATE; the caller reads the gear back to see
// what it took. A value the gear did not answer stays none ("unknown").
#pragma once

#include "operations/LinePort.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace colour {

// What QUERY COLOUR TYPE FEATURES tells.
struct Features {
    bool xy = false;
    bool tc = false;
    unsigned primaries = 0;
    unsigned rgbwafChannels = 0;
};
Features FeaturesOf(std::uint8_t answer);

using Value16 = std::optional<std::uint16_t>;

// Colour temperatures are kept in mirek as the gear has them; kelvin is
// 1e6 / mirek, both ways rounded to the nearest.
unsigned KelvinOf(std::uint16_t mirek);
std::uint16_t MirekOf(unsigned kelvin);

enum class Type { Xy, Tc, PrimaryN, Rgbwaf };

struct Reading {
    std::optional<std::uint8_t> featuresByte;  // none: the gear did not answer
    Features features;
    // The limits a tool stored and the physical ones, mirek (coolest is the
    // lower number); none when the gear is not Tc capable or did not say.
    Value16 tcCoolest, tcWarmest, tcPhysicalCoolest, tcPhysicalWarmest;
    std::optional<Type> shown;                            // from QUERY COLOUR STATUS
    Value16 tc;                                           // mirek
    Value16 x, y;                                         // 1/65536
    std::array<std::optional<std::uint8_t>, 6> rgbwaf{};  // R G B W A F
    bool answered() const { return featuresByte.has_value(); }
};

// Whether device type 8 is among the gear's types: QUERY DEVICE TYPE, and
// for a gear of several (MASK) the list QUERY NEXT DEVICE TYPE gives, each
// asked once (a repeat of a lost NEXT answer would skip a type). None: no
// answer to QUERY DEVICE TYPE.
std::optional<bool> IsColourGear(LinePort& line, unsigned a);

// Features, limits (a Tc capable gear), status and the colour shown.
Reading Read(LinePort& line, unsigned a);

// Each writes the temporary colour and activates it. False when the value
// is not one the gear can take (kelvin outside its stored limits, a colour
// type it does not have, more levels than its channels): then nothing is sent.
bool SetColourTemperature(LinePort& line, unsigned a, unsigned kelvin, const Reading& gear);
bool SetXy(LinePort& line, unsigned a, std::uint16_t x, std::uint16_t y, const Reading& gear);
bool SetRgbwaf(LinePort& line, unsigned a, const std::vector<std::uint8_t>& levels, const Reading& gear);

// The kelvin range the stored limits allow: warmest first.
std::optional<std::pair<unsigned, unsigned>> KelvinLimits(const Reading& r);

// In words, for the panel and the report ("unknown" when not answered):
// "Tc, xy, RGBWAF 3"; "2700 K .. 6500 K" ("—" for a gear not Tc capable);
// "4000 K", "x 0.3127 y 0.3290", "RGBWAF 254, 0, 0".
std::string TypeText(const Reading& r);
std::string LimitsText(const Reading& r);
std::string NowText(const Reading& r);

}  // namespace colour
