/*
 * Builds printf texts by measuring first and writing second, and makes byte strings printable as
 * UTF-8. validUtf8 steps through its input by the lengths SequenceLength reports. Where that
 * length is 0, it uses format to spell out the byte.
 */
#include "common/TextFormat.h"

#include <cstdarg>
#include <cstdio>

namespace text {

std::string format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Measuring uses up `args`, so the writing pass needs its own copy, taken before.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string result;
    if (length > 0) {
        result.resize(static_cast<std::size_t>(length));
        std::vsnprintf(result.data(), result.size() + 1, format, again);
    }
    va_end(again);
    return result;
}

namespace {

// The length of the well-formed sequence at the start of `bytes`; 0 when
// there is none (RFC 3629's table of well-formed byte sequences).
std::size_t SequenceLength(std::string_view bytes)
{
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second byte's range is narrower after some leads: E0 80 would begin an overlong
        // form, so E0 needs A0 or above, and ED stops at 9F to keep surrogates out.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (bytes.size() < length || at(1) < low || at(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (at(i) < 0x80 || at(i) > 0xBF)
            return 0;
    return length;
}

}  // namespace

std::string validUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t length = SequenceLength(bytes);
        if (length == 0) {
            out += format("\\x%02x", static_cast<unsigned char>(bytes[0]));
            // Only one byte goes, so the next may still start a sequence: C3 41 gives \xc3
            // followed by A.
            bytes.remove_prefix(1);
            continue;
        }
        out.append(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    return out;
}

}  // namespace text
