// The hex text decoder against random input, from a fixed seed: stored text
// comes from outside (the project file), so any bytes at all must decode
// without reading past the text, and damage must stay where it is.
#include "installation/HexText.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Characters the decoder treats specially appear often; any byte may appear.
char randomChar(std::mt19937& random)
{
    static constexpr char special[] = {' ', '\t', '\n', '+', '-', 'x', 'X', '0', '9', 'a', 'f', 'A', 'F', 'g', '\0'};
    const int pick = static_cast<int>(random() % 3);
    if (pick == 0)
        return special[random() % sizeof special];
    return static_cast<char>(random() % 256);
}

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// What "strtol(pair, nullptr, 16) & 0xFF" gives for two characters, read by
// hand: blanks, a sign, then digits (a "0x" prefix needs a third character).
std::uint8_t pairByHand(char first, char second)
{
    const char pair[2] = {first, second};
    std::size_t at = 0;
    const auto isBlank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (at < 2 && isBlank(pair[at]))
        ++at;
    bool negative = false;
    if (at < 2 && (pair[at] == '+' || pair[at] == '-'))
        negative = pair[at++] == '-';
    long value = 0;
    for (; at < 2 && digitValue(pair[at]) >= 0; ++at)
        value = value * 16 + digitValue(pair[at]);
    return static_cast<std::uint8_t>((negative ? -value : value) & 0xFF);
}

TEST(HexTextRandom, AnyTextDecodesPairByPairWithoutReadingPastIt)
{
    std::mt19937 random(1214);
    for (int round = 0; round < 2000; ++round) {
        // Exactly as long as drawn, so that a read past the end is caught by
        // the address sanitizer; the output is sometimes longer than the text.
        std::vector<char> text(random() % 64);
        for (char& c : text)
            c = randomChar(random);
        std::vector<std::uint8_t> out(random() % 40, 0x5A);
        hextext::decode(text, out);
        for (std::size_t i = 0; i < out.size(); ++i) {
            const char a = 2 * i < text.size() ? text[2 * i] : '\0';
            const char b = 2 * i + 1 < text.size() ? text[2 * i + 1] : '\0';
            ASSERT_EQ(out[i], pairByHand(a, b)) << "round " << round << " pair " << i;
        }
        EXPECT_LE(hextext::countMalformed(text, out.size()), out.size());
    }
}

TEST(HexTextRandom, BytesComeBackAndDamageStaysInThePairsDamaged)
{
    std::mt19937 random(20261214);
    for (int round = 0; round < 500; ++round) {
        std::vector<std::uint8_t> bytes(1 + random() % 300);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(random());
        std::string text = hextext::encode(bytes);
        ASSERT_EQ(text.size(), 2 * bytes.size() + 2);
        EXPECT_EQ(hextext::countMalformed(text, bytes.size()), 0u);
        std::vector<std::uint8_t> back(bytes.size());
        hextext::decode(text, back);
        ASSERT_EQ(back, bytes) << "round " << round;

        // A pair that printf could not have written ('g' is no hex digit).
        std::vector<bool> damaged(bytes.size(), false);
        std::size_t count = 0;
        for (int k = 0; k < 5; ++k) {
            const std::size_t at = random() % bytes.size();
            if (damaged[at])
                continue;
            damaged[at] = true;
            ++count;
            text[2 * at] = 'g';
        }
        EXPECT_EQ(hextext::countMalformed(text, bytes.size()), count);
        hextext::decode(text, back);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (damaged[i])
                continue;
            ASSERT_EQ(back[i], bytes[i]) << "round " << round << " pair " << i;
        }
    }
}

}  // namespace
