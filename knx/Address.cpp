/*
 * Turns dotted address text into a packed 16-bit value and back; parsing takes the fields left to
 * right from one shrinking view and gives up at the first bad one.
 */
#include "knx/Address.h"

#include <charconv>

namespace knx {

namespace {

// One decimal field up to `limit`, consuming it and the separator after it.
std::optional<unsigned> TakeField(std::string_view& text, unsigned limit, bool last)
{
    const std::size_t end = last ? text.size() : text.find('.');
    if (end == std::string_view::npos || end == 0)
        return std::nullopt;
    unsigned value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + end, value);
    // The `stop` test rejects trailing characters, as in "1a"; a number too large for unsigned
    // sets `error`.
    if (error != std::errc() || stop != text.data() + end || value > limit)
        return std::nullopt;
    text.remove_prefix(last ? end : end + 1);
    return value;
}

}  // namespace

std::optional<IndividualAddress> ParseIndividualAddress(std::string_view text)
{
    const auto area = TakeField(text, 15, false);
    const auto line = area ? TakeField(text, 15, false) : std::nullopt;
    const auto device = line ? TakeField(text, 255, true) : std::nullopt;
    if (!device)
        return std::nullopt;
    // 15.15.255 packs to 0xFFFF.
    return static_cast<IndividualAddress>(*area << 12 | *line << 8 | *device);
}

std::string FormatIndividualAddress(IndividualAddress address)
{
    return std::to_string(address >> 12) + "." + std::to_string((address >> 8) & 0x0F) + "." +
           std::to_string(address & 0xFF);
}

}  // namespace knx
