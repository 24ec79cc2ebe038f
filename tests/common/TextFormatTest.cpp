// printf into a string: the whole text whatever its length, the conversions
// the callers use.
#include "common/TextFormat.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextFormat, GivesTheConversionsTheCallersUse)
{
    EXPECT_EQ(text::format("%s (A%u)", "DALI Dimmer", 63u), "DALI Dimmer (A63)");
    EXPECT_EQ(text::format("%u %%", 100u), "100 %");
    EXPECT_EQ(text::format("no conversion"), "no conversion");
    EXPECT_EQ(text::format("%s", ""), "");
}

TEST(TextFormat, KeepsALongTextWhole)
{
    const std::string name(300, 'x');
    // The result has 309 characters: 8 for "Node 5: ", 300 for the name and 1 for the full stop.
    // The text after the long name shows that the end is not cut off.
    const std::string made = text::format("Node %u: %s.", 5u, name.c_str());
    EXPECT_EQ(made, "Node 5: " + name + ".");
}

// Bytes written by hand after RFC 3629's table of well-formed sequences.
TEST(TextFormat, ValidUtf8KeepsWellFormedSequencesAndShowsEveryOtherByte)
{
    // Each pair holds the bytes given and the text expected. A refused sequence is escaped byte by
    // byte: c0 af and e0 80 af are longer spellings of "/", ed a0 80 would be U+D800 and f4 90 80
    // 80 U+110000. Some literals are split before "e" because a \x escape would take that letter
    // as another hex digit.
    const std::pair<std::string, std::string> cases[] = {
        {"plain ASCII, \\ and \"", "plain ASCII, \\ and \""},
        {"Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac \xf0\x9f\x92\xa1",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac \xf0\x9f\x92\xa1"},
        {"Latin-1 Gr\xfc\xdf"
         "e",
         "Latin-1 Gr\\xfc\\xdf"
         "e"},
        {"a stray \x80 continuation", "a stray \\x80 continuation"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
        {"overlong \xc0\xaf and \xe0\x80\xaf", "overlong \\xc0\\xaf and \\xe0\\x80\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"beyond U+10FFFF \xf4\x90\x80\x80", "beyond U+10FFFF \\xf4\\x90\\x80\\x80"},
        {"\xff\xfe", "\\xff\\xfe"},
    };
    for (const auto& [bytes, shown] : cases)
        EXPECT_EQ(text::validUtf8(bytes), shown) << bytes;
}

}  // namespace
