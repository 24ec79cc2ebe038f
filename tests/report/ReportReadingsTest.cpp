// The report's readings taken from the simulated DALI line.
#include "report/ReportReadings.h"
#include "tests/operations/SimulatedLine.h"

#include "gateway/LineFile.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr unsigned EmergencyGear = 3;  // on the demo line
constexpr unsigned Ballast = 2;

// The port lives for this one reading, while the frames sent stay recorded in `line`, so a test
// can check both the answers and what was asked for them.
report::GearAnswers Read(SimulatedLine& line, unsigned a, bool emergencyGear)
{
    SimulatedPort port(line);
    return report::ReadAnswers(port, a, emergencyGear);
}

// Takes the first row with that label. A missing row gives a text naming the label instead of an
// empty value, so a failed comparison says which row was absent, and a test can also expect that
// text to prove a row is not there.
std::string Value(const std::vector<report::Row>& rows, const std::string& label)
{
    for (const report::Row& r : rows)
        if (r.label == label)
            return r.value;
    return "<no row " + label + ">";
}

TEST(ReportReadings, AnEmergencyGearAnswersItsBatteryModeStatusAndFailures)
{
    gateway::LineFile file = gateway::demoLine();
    // The demo line's faults are cleared so that the exact answers and the frame positions checked
    // below depend on the gear alone.
    file.faults = {};
    SimulatedLine line(file);
    const report::GearAnswers answers = Read(line, EmergencyGear, true);

    ASSERT_TRUE(answers.emergency.has_value());
    // The raw answer 254 is the top of the scale and becomes the "100 %" expected of the battery
    // row below.
    EXPECT_EQ((*answers.emergency)[0], std::optional<std::uint8_t>(254));
    ASSERT_TRUE(answers.failureStatus.has_value());
    EXPECT_EQ(*answers.failureStatus, 0);
    const std::vector<report::Row> rows = report::AnswersInWords(answers, true);
    EXPECT_EQ(Value(rows, "Battery charge"), "100 %");
    EXPECT_EQ(Value(rows, "Emergency mode"), "normal mode");
    EXPECT_EQ(Value(rows, "Function test"), "not done");
    EXPECT_EQ(Value(rows, "Failure status"), "none");
    // The failure status query comes after its own ENABLE DEVICE TYPE 1.
    const auto failure = std::find(line.frames.begin(), line.frames.end(), "AA 07 FC");
    // Both checks have to come before the next one reads `failure - 1`: that needs a found frame
    // which is not the first.
    ASSERT_NE(failure, line.frames.end());
    ASSERT_NE(failure, line.frames.begin());
    // A gear's command address byte is twice its short address plus one, so gear 3 is asked as 07.
    // The frame just before must enable device type 1, because an application extended query such
    // as FC is only taken by a gear right after that command.
    EXPECT_EQ(*(failure - 1), "AA C1 01");
    // Then the schedule of its own tests, the last frames of the reading.
    EXPECT_EQ(line.frames.end() - failure, 1 + 14);
    EXPECT_EQ(Value(rows, "Function test interval (days)"), "7");
    // The time left is given in minutes and again in days: 10080 / 60 / 24 = 7.
    EXPECT_EQ(Value(rows, "Next function test (min)"), "10080 (in 7 d)");
    EXPECT_EQ(Value(rows, "Duration test interval (weeks)"), "52");
}

TEST(ReportReadings, OnlyEmergencyGearsAreAskedTheEmergencyQueries)
{
    SimulatedLine line(gateway::demoLine());
    const report::GearAnswers answers = Read(line, Ballast, false);
    EXPECT_FALSE(answers.emergency.has_value());
    // Seven frames are the common readings; an emergency query sent to this gear would raise the
    // count.
    EXPECT_EQ(line.frames.size(), 7u);
}

TEST(ReportReadings, ASilentGearReadsUnknownEverywhere)
{
    // No gear answers at address 40. Passing true for both calls brings the emergency rows in as
    // well, so they too must read unknown.
    SimulatedLine line(gateway::demoLine());
    for (const report::Row& r : report::AnswersInWords(Read(line, 40, true), true))
        EXPECT_EQ(r.value, report::Unknown) << r.label;
}

}  // namespace

namespace {

// Used both as an index into `file.gears` and as the short address asked, so the two must agree
// for the gear a test changes; `Ballast` is used the same way further down.
constexpr unsigned LedModule = 0;
constexpr unsigned OldDimmer = 4;  // the demo line's gear without memory bank 0

report::Identification Identify(SimulatedLine& line, unsigned a)
{
    SimulatedPort port(line);
    return report::ReadIdentification(port, a);
}

TEST(GearIdentification, ReadFromMemoryBankZeroByteByByte)
{
    gateway::LineFile file = gateway::demoLine();
    // Nearly every byte differs from its neighbours, so a byte lost or put in the wrong place
    // changes the decimal number shown.
    file.gears[LedModule].memoryBank0 = gateway::MemoryBank0{0x0123456789AB, 2, 7, 0x0011223344556677};
    SimulatedLine line(file);
    const report::Identification bytes = Identify(line, LedModule);

    // DTR1 = bank 0, DTR0 = 3 (the GTIN), then READ MEMORY LOCATION sixteen
    // times: the gear moves DTR0 on after each read.
    ASSERT_EQ(line.frames.size(), 18u);
    EXPECT_EQ(line.frames[0], "AA C3 00");
    EXPECT_EQ(line.frames[1], "AA A3 03");
    EXPECT_EQ(line.frames[2], "AA 01 C5");
    EXPECT_EQ(line.frames[17], "AA 01 C5");
    // The vectors are compared whole, so the order and number of rows count too. The numbers are
    // shown in decimal, the GTIN 0x0123456789AB as 1250999896491.
    const std::vector<report::Row> expected{
        {"GTIN", std::to_string(0x0123456789ABull)},
        {"Firmware version", "2.7"},
        {"Serial number", std::to_string(0x0011223344556677ull)},
    };
    EXPECT_EQ(report::IdentificationInWords(bytes), expected);
}

TEST(GearIdentification, AGearWithoutBankZeroShowsADashAndALostByteUnknown)
{
    gateway::LineFile file = gateway::demoLine();
    SimulatedLine line(file);
    // When the gear has no bank at all, every row shows the dash. This is kept apart from a bank
    // that was read with a gap, tested next.
    for (const report::Row& r : report::IdentificationInWords(Identify(line, OldDimmer)))
        EXPECT_EQ(r.value, report::NoIdentification) << r.label;

    report::Identification partly = Identify(line, LedModule);
    // Index 2 is the third of the six GTIN bytes. A number with a gap cannot be shown, so its row
    // turns unknown, while the firmware and serial rows have all their bytes and keep their
    // values.
    partly[2].reset();  // one GTIN byte lost
    const std::vector<report::Row> rows = report::IdentificationInWords(partly);
    EXPECT_EQ(Value(rows, "GTIN"), report::Unknown);
    EXPECT_EQ(Value(rows, "Firmware version"), "1.0");
    EXPECT_EQ(Value(rows, "Serial number"), std::to_string(gateway::DefaultIdentificationBase + LedModule + 1));
}

TEST(GearIdentification, TheLineFileKeepsTheIdentificationAndAGearWithoutIt)
{
    // Three ways to describe the bank: left out, it gets defaults made from the device type and
    // the gear's place; given in part, the missing fields are filled in; `false` means the gear
    // has none.
    const gateway::LineFile file = gateway::parseLineFile(
        R"({"gears": [{"device_type": 6},
                      {"device_type": 6, "memory_bank_0": {"gtin": 4012345678901, "identification_number": 99}},
                      {"device_type": 0, "memory_bank_0": false}]})",
        "line.json");
    ASSERT_TRUE(file.gears[0].memoryBank0.has_value());
    EXPECT_EQ(file.gears[0].memoryBank0->gtin, gateway::DefaultGtinBase + 6);
    EXPECT_EQ(file.gears[0].memoryBank0->identificationNumber, gateway::DefaultIdentificationBase + 1);
    EXPECT_EQ(file.gears[1].memoryBank0->gtin, 4012345678901u);
    EXPECT_EQ(file.gears[1].memoryBank0->identificationNumber, 99u);
    EXPECT_EQ(file.gears[1].memoryBank0->firmwareMajor, 1);
    EXPECT_FALSE(file.gears[2].memoryBank0.has_value());
    // An omitted bank is read as the default one, so the writer has to state a missing bank
    // explicitly for the third gear to come back equal.
    EXPECT_EQ(gateway::parseLineFile(gateway::formatLineFile(file), "again.json"), file);
    // 281474976710656 is 2^48, one more than the six GTIN bytes can hold, so the parser must
    // refuse it rather than cut it down.
    EXPECT_THROW(gateway::parseLineFile(
                     R"({"gears": [{"device_type": 6, "memory_bank_0": {"gtin": 281474976710656}}]})", "big.json"),
                 gateway::LineFileError);
}

}  // namespace

namespace {

// What the gears hold of the project's groups and scenes, asked with the
// recall's own queries after the other readings; what a gear does not
// answer stays none, and a gear that answered nothing is not asked.
TEST(ReportReadings, EachGearsGroupsAndScenesAreReadWithTheRecallsQueries)
{
    gateway::LineFile file = gateway::demoLine();
    file.faults = {};
    // One scene query and one group query go unanswered, to show that a gap leaves only its own
    // entry empty and the reading goes on.
    file.gears[Ballast].ignoredQueries = {dali::querySceneLevel(3), dali::QueryGroups8To15};
    SimulatedLine line(file);
    record::ProjectRecord rec;
    // The first pair spells out its type because the element type cannot be deduced from the bare
    // braces after it. Address 40 is in the project but has no gear on the line.
    for (const auto& [a, type] : {std::pair<std::size_t, std::uint8_t>{0, 6}, {Ballast, 0}, {40, 6}}) {
        rec.view(a).address() = static_cast<std::uint8_t>(a);
        rec.view(a).kind() = record::KindNode;
        rec.view(a).deviceType() = type;
    }
    SimulatedPort port(line);
    const std::map<unsigned, report::GearAnswers> read = report::ReadGears(rec, port);

    const groups_scenes::GearTables& led = read.at(0).tables;
    EXPECT_EQ(led.scenes[0], std::optional<std::uint8_t>(254));
    EXPECT_EQ(led.scenes[1], std::optional<std::uint8_t>(128));
    // Mask is a real answer, meaning the gear is not in the scene; an empty optional means no
    // answer came. The ballast's scenes 3 and 4 below show the two side by side.
    EXPECT_EQ(led.scenes[2], std::optional<std::uint8_t>(dali::Mask));
    // Each answer covers eight groups, one bit per group with the lowest first: 0x01 is membership
    // of group 0 alone.
    EXPECT_EQ(led.groups[0], std::optional<std::uint8_t>(0x01));
    EXPECT_EQ(led.groups[1], std::optional<std::uint8_t>(0x00));
    const groups_scenes::GearTables& ballast = read.at(Ballast).tables;
    EXPECT_FALSE(ballast.scenes[3].has_value());
    EXPECT_EQ(ballast.scenes[4], std::optional<std::uint8_t>(dali::Mask));
    EXPECT_EQ(ballast.groups[0], std::optional<std::uint8_t>(0x00));
    EXPECT_FALSE(ballast.groups[1].has_value());
    // `at` throws for a missing key, so this also requires an entry for a gear that answered
    // nothing.
    const groups_scenes::GearTables& silent = read.at(40).tables;
    EXPECT_TRUE(std::none_of(silent.scenes.begin(), silent.scenes.end(), [](auto v) { return v.has_value(); }));

    // The sixteen scene queries, then the two group queries, to each gear
    // that answered; the silent gear's frames are its seven readings.
    std::vector<std::string> asked;
    // Address byte 01 keeps only gear 0's frames. B0 to BF ask for scenes 0 to 15, C0 for groups 0
    // to 7 and C1 for groups 8 to 15.
    for (const std::string& f : line.frames)
        if (f.starts_with("AA 01 B") || f.starts_with("AA 01 C0") || f.starts_with("AA 01 C1"))
            asked.push_back(f);
    ASSERT_EQ(asked.size(), 18u);
    EXPECT_EQ(asked.front(), "AA 01 B0");
    EXPECT_EQ(asked[15], "AA 01 BF");
    EXPECT_EQ(asked[16], "AA 01 C0");
    EXPECT_EQ(asked[17], "AA 01 C1");
    // Gear 40 is addressed as 2 * 40 + 1 = 81, which is 0x51.
    EXPECT_EQ(std::count_if(line.frames.begin(), line.frames.end(),
                            [](const std::string& f) { return f.starts_with("AA 51 "); }),
              7);
}

}  // namespace
// A colour gear's node rows add its colour type, limits and colour now; a
// gear of no colour gets none of these rows.
TEST(ReportReadings, AColourGearsRowsAddItsColourTypeLimitsAndColourNow)
{
    gateway::LineFile file;
    file.seed = 2;
    gateway::GearState white;
    // Type 8 is colour control. The project record below holds type 6 for both gears, so the
    // colour rows can only come from what the gear itself answers.
    white.deviceTypes = {6, 8};
    white.shortAddress = 4;
    white.randomAddress = 0x40;
    white.colour.tcCapable = true;
    white.colour.shown = gateway::ColourPoint{};
    // Colour temperature is held in mired: 1,000,000 / 250 gives the 4000 K expected below. A
    // point has to be assigned before `tc` can be written through it.
    white.colour.shown->tc = 250;
    gateway::GearState plain;
    plain.deviceType = 6;
    plain.shortAddress = 5;
    plain.randomAddress = 0x50;
    file.gears = {white, plain};
    SimulatedLine line(file);
    SimulatedPort port(line);
    report::Source source;
    source.rec.clear();
    for (unsigned a : {4u, 5u}) {
        source.rec.view(a).address() = static_cast<std::uint8_t>(a);
        source.rec.view(a).deviceType() = 6;
    }
    source.answers = report::ReadGears(source.rec, port);
    const report::Content content = report::Build(source);
    // Stops the test before the indexing below if a node is missing. Gear 4 comes first and gear 5
    // second.
    ASSERT_EQ(content.nodes.size(), 2u);
    EXPECT_EQ(Value(content.nodes[0].readings, "Colour type"), "Tc");
    EXPECT_EQ(Value(content.nodes[0].readings, "Colour temperature limits"), "2703 K .. 6536 K");
    EXPECT_EQ(Value(content.nodes[0].readings, "Colour now"), "4000 K");
    // The text `Value` returns for a missing row, so this proves that the plain gear has no such
    // row, not merely an empty one.
    EXPECT_EQ(Value(content.nodes[1].readings, "Colour type"), "<no row Colour type>");
}
