// KNX individual addresses: area.line.device, 4 + 4 + 8 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace knx {

using IndividualAddress = std::uint16_t;

// "1.1.5" -> 0x1105; nothing for a text that is not area (0..15), line
// (0..15) and device (0..255) joined by dots.
std::optional<IndividualAddress> ParseIndividualAddress(std::string_view text);
std::string FormatIndividualAddress(IndividualAddress address);

}  // namespace knx
