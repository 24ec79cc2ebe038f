// Reading a gear for the dimmer panel: which queries, in which order, and
// what an unanswered one leaves.
#include "operations/device/GearParameters.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace {

// A gear that answers the queries in a table, and what it was sent.
class ScriptedGear final : public LinePort {
public:
    explicit ScriptedGear(std::map<std::uint8_t, std::uint8_t> answers) : answers_(std::move(answers)) {}
    commissioning::Reply send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2, std::uint8_t) override
    {
        sent.push_back({c, d1, d2});
        const auto it = answers_.find(d2);
        return it == answers_.end() ? commissioning::Reply{0, 0} : commissioning::Reply{0xFF, it->second};
    }
    bool cancelled() override { return false; }
    bool linkLost() override { return false; }
    void log(const std::string&) override {}
    std::uint64_t nowMs() override { return 0; }  // its answers take no time
    std::vector<std::array<std::uint8_t, 3>> sent;

private:
    std::map<std::uint8_t, std::uint8_t> answers_;
};

TEST(GearParameters, SevenQueriesFillTheReadingsAndSilenceKeepsTheOldValues)
{
    ScriptedGear gear({{0x90, 0x04}, {0xA1, 250}, {0xA3, 180}, {0xA5, 0x4A}, {0xA0, 77}, {0xA4, 200}});
    // no MIN LEVEL answer
    gear::Readings readings;
    readings.minLevel = 33;  // left from another node
    const bool status = gear::ReadGear(gear, 9, readings);
    EXPECT_TRUE(status);
    std::vector<std::uint8_t> asked;
    for (const auto& [c, d1, d2] : gear.sent) {
        EXPECT_EQ(c, 0xAA) << "sent once";
        EXPECT_EQ(d1, 2 * 9 + 1) << "to short address 9";
        asked.push_back(d2);
    }
    EXPECT_EQ(asked, (std::vector<std::uint8_t>{0x90, 0xA1, 0xA2, 0xA3, 0xA5, 0xA0, 0xA4}));
    EXPECT_EQ(readings.status, 0x04);
    EXPECT_EQ(readings.maxLevel, 250);
    EXPECT_EQ(readings.minLevel, 33);
    EXPECT_EQ(readings.fadeTime, 4);
    EXPECT_EQ(readings.fadeRate, 10);
    EXPECT_EQ(readings.actualLevel, 77);
    EXPECT_EQ(readings.systemFailureLevel, 200);
}

TEST(GearParameters, TheStatusBoxShowsOneBitARow)
{
    struct Case {
        std::uint8_t status;
        std::array<std::string, 8> texts;
    };
    const Case cases[] = {
        {0x00, {"Ok", "No", "No", "No", "No", "No", "No", "No"}},
        {0x01, {"Failure", "No", "No", "No", "No", "No", "No", "No"}},
        {0x04, {"Ok", "Yes", "No", "No", "No", "No", "No", "No"}},  // lamp arc power on
        {0x02, {"Ok", "No", "Yes", "No", "No", "No", "No", "No"}},  // lamp failure
        {0x08, {"Ok", "No", "No", "Yes", "No", "No", "No", "No"}},  // limit error
        {0x10, {"Ok", "No", "No", "No", "Yes", "No", "No", "No"}},  // fade running
        {0x20, {"Ok", "No", "No", "No", "No", "Yes", "No", "No"}},  // reset state
        {0x40, {"Ok", "No", "No", "No", "No", "No", "Yes", "No"}},  // missing short address
        {0x80, {"Ok", "No", "No", "No", "No", "No", "No", "Yes"}},  // power failure
    };
    for (const Case& c : cases)
        EXPECT_EQ(gear::StatusTexts(c.status), c.texts) << int(c.status);
}

// "Send Command" to the gear at short address 5 (address byte 11, 10 for a
// direct level), value 200: the DTR (163) once, then the row's STORE THE DTR
// AS ... twice; the actual level as a direct level, also twice. The test
// buttons and the scene recall go once.
TEST(GearParameters, EachWriteAndTestCommandIsItsFrames)
{
    using F = dali::Frame;
    const struct {
        const char* row;
        const gear::ParameterRow* p;
        std::vector<F> frames;
    } writes[] = {
        {"none selected", nullptr, {{170, 163, 200}}},
        {"ActualLevel", &gear::Parameters[0], {{170, 163, 200}, {171, 10, 200}}},
        {"MaxLevel", &gear::Parameters[1], {{170, 163, 200}, {171, 11, 42}}},
        {"MinLevel", &gear::Parameters[2], {{170, 163, 200}, {171, 11, 43}}},
        {"Power On Level", &gear::Parameters[3], {{170, 163, 200}, {171, 11, 45}}},
        {"System Failure Level", &gear::Parameters[4], {{170, 163, 200}, {171, 11, 44}}},
        {"Fade Time", &gear::Parameters[5], {{170, 163, 200}, {171, 11, 46}}},
        {"Fade Rate", &gear::Parameters[6], {{170, 163, 200}, {171, 11, 47}}},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.row);
        if (w.p) {
            EXPECT_STREQ(w.p->name, w.row);
        }
        EXPECT_EQ(gear::ParameterWriteFrames(w.p, 5, 200), w.frames);
    }
    // The buttons in their order: OFF (0) .. ON AND STEP UP (8).
    std::vector<F> tests;
    for (const gear::TestCommand& t : gear::TestCommands)
        tests.push_back(gear::TestCommandFrame(t, 5));
    std::vector<F> expected;
    for (std::uint8_t command = 0; command <= 8; ++command)
        expected.push_back({170, 11, command});
    EXPECT_EQ(tests, expected);
    EXPECT_EQ(gear::SceneRecallFrame(5, 3), (F{170, 11, 19}));  // GO TO SCENE 3
}

}  // namespace
