// The text form in which the record and the script block travel and are
// stored: each byte as printf "%2x" (lower case, blank-padded), two zero
// characters after the last pair. Decoding reads each pair as strtol does in
// base 16, so " 5" and "05" both give 5 and a pair with no digits gives 0;
// only the low 8 bits are kept. Garbage never fails: it decodes to what the C
// library makes of it, which is what the stored projects were written against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace hextext {

// 2 * bytes.size() characters followed by two '\0' characters.
std::string encode(std::span<const std::uint8_t> bytes);

// Decode out.size() pairs from `text`; pairs beyond the end of `text` (or
// after a terminating zero) decode as 0.
void decode(std::span<const char> text, std::span<std::uint8_t> out);

// Pairs among the first `pairs` of `text` that "%2x" could not have written
// (a blank or hex digit, then a hex digit); stored text with such pairs has
// been damaged outside the configurator. Pairs of two zero characters are
// text that never arrived and do not count.
std::size_t countMalformed(std::span<const char> text, std::size_t pairs);

// One pair, as strtol(pair, nullptr, 16) & 0xFF would read it.
std::uint8_t decodePair(char first, char second);

}  // namespace hextext
