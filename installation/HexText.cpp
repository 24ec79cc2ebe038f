/*
 * Turns bytes into two-character hex pairs and back, with countMalformed as the separate check,
 * because decode itself reports no damage.
 */
#include "installation/HexText.h"

#include <cstdio>
#include <cstdlib>

namespace hextext {

std::string encode(std::span<const std::uint8_t> bytes)
{
    std::string text;
    text.reserve(bytes.size() * 2 + 2);
    char pair[3];
    for (std::uint8_t b : bytes) {
        // The buffer has room for the terminator snprintf adds; only the two characters are
        // appended, so 5 becomes " 5" and 171 becomes "ab".
        std::snprintf(pair, sizeof pair, "%2x", b);
        text.append(pair, 2);
    }
    text.push_back('\0');
    text.push_back('\0');
    return text;
}

std::uint8_t decodePair(char first, char second)
{
    const char pair[3] = {first, second, '\0'};
    // strtol stops at the first character it cannot use, so "5g" gives 5, and the mask turns "-1"
    // into 255.
    return static_cast<std::uint8_t>(std::strtol(pair, nullptr, 16) & 0xFF);
}

namespace {
bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

std::size_t countMalformed(std::span<const char> text, std::size_t pairs)
{
    std::size_t bad = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        const std::size_t at = 2 * i;
        const char a = at < text.size() ? text[at] : '\0';
        const char b = at + 1 < text.size() ? text[at + 1] : '\0';
        if (a == '\0' && b == '\0')
            continue;  // missing text, not damaged: reads as 0
        // "5 " counts as malformed although decode reads it as 5.
        if (!((a == ' ' || isHexDigit(a)) && isHexDigit(b)))
            ++bad;
    }
    return bad;
}

void decode(std::span<const char> text, std::span<std::uint8_t> out)
{
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t at = 2 * i;
        const char a = at < text.size() ? text[at] : '\0';
        const char b = at + 1 < text.size() ? text[at + 1] : '\0';
        out[i] = decodePair(a, b);
    }
}

}  // namespace hextext
