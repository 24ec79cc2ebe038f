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
    const std::string made = text::format("Node %u: %s.", 5u, name.c_str());
    EXPECT_EQ(made, "Node 5: " + name + ".");
}

}  // namespace
