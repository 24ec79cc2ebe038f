// The site, client and installer kept in the script block's tail.
#include "report/Commissioning.h"

#include "installation/HexText.h"

#include <gtest/gtest.h>

namespace {

TEST(Commissioning, KeptInTheScriptBlocksTailAndReadBackThroughTheStoredText)
{
    report::ScriptBytes script{};
    script[0] = 0x42;  // whatever else the block holds stays
    EXPECT_FALSE(report::ReadCommissioning(script).has_value()) << "an old project keeps none";

    const report::Commissioning fields{"Halle 3, Hafenstraße", "Harbour Logistics", "J. Weber"};
    report::WriteCommissioning(script, fields);
    EXPECT_EQ(script[0], 0x42);
    EXPECT_EQ(script[report::CommissioningOffset - 1], 0);

    // As the plug-in stores it: hex text in 2048-character chunks.
    const std::string text = hextext::encode(script);
    std::array<std::string, 8> chunks;
    for (std::size_t i = 0; i < chunks.size(); ++i)
        chunks[i] = text.substr(std::min(text.size(), i * 2048), 2048);
    EXPECT_EQ(report::ReadCommissioning(report::DecodeScript(chunks)), fields);
}

TEST(Commissioning, LongFieldsAreCutAtACharacterAndTheTailIsRewritten)
{
    report::ScriptBytes script{};
    std::string longName;
    for (int i = 0; i < 200; ++i)
        longName += "\u00e9";  // two bytes each
    report::WriteCommissioning(script, {longName, longName, longName});
    report::WriteCommissioning(script, {longName, "", "x"});
    const auto read = report::ReadCommissioning(script);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->site.size(), report::FieldBytes);
    EXPECT_EQ(read->site, longName.substr(0, report::FieldBytes));
    EXPECT_EQ(read->client, "");
    EXPECT_EQ(read->installer, "x");
}

}  // namespace
