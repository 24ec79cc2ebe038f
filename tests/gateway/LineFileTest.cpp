// The simulated line file: what a file without optional fields means, a
// round trip of every field, the gears' state written back, the demo line,
// and malformed files that give one clear line and stay as they were.
#include "gateway/DaliLine.h"
#include "tests/support/FileSyncSpy.h"
#include "tests/gateway/LineDriver.h"
#include "gateway/LineFile.h"
#include "tests/support/ScratchFolder.h"
#include "gateway/SimulatedGateway.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

using gateway::DaliLine;
using gateway::GearState;
using gateway::LineFile;
using gateway::LineFileError;
namespace fs = std::filesystem;

namespace {

// A folder of its own for each test.
class TempDir : public test_support::ScratchFolder {
public:
    // ScratchFolder supplies what the tests below use: a path from dir / "name", and entries(),
    // compared with a list of the names in the folder.
    TempDir() : ScratchFolder("gwline") {}
};

using test_support::readText;
using test_support::writeText;

// Every field away from its default.
LineFile everyFieldSet()
{
    // Compared after a round trip, and damaged place by place in the last test of this file. A
    // field added to the format needs a value here that is not its default: if the writer left it
    // out, the reader would fill in the default and only a different value shows the loss.
    LineFile line;
    line.fastSearch = true;
    line.gatewayReachable = false;
    line.busyDuringSearch = true;
    line.seed = 4242;
    line.savedAt = 1'800'000'123;
    // Six different numbers, so that two fields swapped in the reader or the writer make the
    // comparison fail.
    line.timing = {11, 12, 13, 14, 15, 16};
    // 0.125 is 2^-3, which a double holds exactly: the equality check does not hang on how a
    // decimal fraction is rounded.
    line.faults.lostAnswerProbability = 0.125;
    line.faults.noBusPower = true;
    // Area and line take four bits each and the device eight, so this is 2.3.7 in the file.
    line.device.individualAddress = 0x2307;
    line.device.maskVersion = 0x0701;
    line.device.manufacturerId = 0x00C5;
    line.device.serialNumber = {0x00, 0xC5, 0xDE, 0xAD, 0xBE, 0xEF};
    line.device.hardwareType = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    line.device.maxApduLength = 254;
    line.device.key = 0x0A0B0C0D;
    GearState g;
    g.deviceType = 1;
    g.shortAddress = 17;
    g.randomAddress = 0xABCDEF;
    // The levels must keep their order, physical minimum 20 <= minimum 30 <= maximum 240, since
    // the reader refuses a file that breaks it (see badCases).
    g.actualLevel = 33;
    g.maxLevel = 240;
    g.minLevel = 30;
    g.physicalMinLevel = 20;
    g.powerOnLevel = 0xFF;
    g.systemFailureLevel = 0;
    g.fadeTime = 5;
    g.fadeRate = 3;
    // Bits 15, 10, 5 and 0, one in each hex digit. The file lists group numbers, so both ends of
    // the mask are converted to a list and back.
    g.groups = 0x8421;
    // Levels 0, 10, ... 150: no two scenes are alike, so a list shifted by one place does not
    // compare equal.
    for (std::uint8_t s = 0; s < 16; ++s)
        g.scenes[s] = static_cast<std::uint8_t>(s * 10);
    g.versionNumber = 8;
    g.lampFailure = true;
    // Filled by position, not by name: a member inserted in the middle of the emergency state
    // moves the values after it. The numbers differ from each other to show fields that change
    // places.
    auto& e = g.emergency;
    e = {1,    2,    3,  4,  5,  6,  7,    8,    9,    10, gateway::EmergencyMode::Rest,
         true, true, 11, 12, 13, 14, 1500, 1600, 1700, 18, 19};
    g.nextRandomAddresses = {0x010203, 0x040506};
    g.ignoredQueries = {0xB3, 0xF1};
    GearState plain;
    plain.deviceType = 6;
    GearState emergencyLed;  // a gear of two types, written as "device_types"
    // The list stands lowest first and deviceType repeats its first entry. The reader sorts what
    // it finds, so {6, 1} here would come back as {1, 6} and fail the comparison.
    emergencyLed.deviceTypes = {1, 6};
    emergencyLed.deviceType = 1;
    emergencyLed.emergency.batteryCharge = 99;
    GearState colour;  // a colour gear with every colour type, each colour kind in use
    colour.deviceTypes = {6, 8};
    colour.deviceType = 6;
    auto& c = colour.colour;
    // The range set, 160 to 380 mirek, lies inside the physical one, 140 to 400. Coolest is the
    // smaller number, and the reader refuses limits that cross or leave the physical range.
    c.tcCapable = true;
    c.tcPhysicalCoolest = 140;
    c.tcPhysicalWarmest = 400;
    c.tcCoolest = 160;
    c.tcWarmest = 380;
    c.xyCapable = true;
    // These counts and the capability flags decide which colours the reader takes: a colour of a
    // kind the gear lacks, or with more channels than it has, is refused. The points below
    // therefore fill three primaries and four channels and leave the other places 0.
    c.primaries = 3;
    c.rgbwafChannels = 4;
    c.autoActivation = true;
    c.rgbwafControl = 0x4F;
    c.shown = gateway::ColourPoint{gateway::ColourType::Xy, 0x4000, 0x4100};
    gateway::ColourPoint primary{gateway::ColourType::Primary};
    primary.primary = {1000, 2000, 3000, 0, 0, 0};
    c.powerOn = primary;
    gateway::ColourPoint rgbwaf{gateway::ColourType::Rgbwaf};
    rgbwaf.rgbwaf = {10, 20, 30, 40, 0, 0};
    // Scenes 2 and 15 are set and the others stay empty, so the file has to keep each colour's
    // position as well as its value; 15 is the last scene there is.
    c.scenes[2] = rgbwaf;
    gateway::ColourPoint warm{gateway::ColourType::Tc};
    warm.tc = 333;
    c.scenes[15] = warm;
    line.gears = {g, plain, emergencyLed, colour};
    return line;
}

// First through text alone, then through the disk: if only the second half fails, the fault is in
// saving or loading and not in the format.
TEST(LineFileFormat, EveryFieldSurvivesARoundTrip)
{
    const LineFile line = everyFieldSet();
    // The second argument is only the name that error messages begin with; no file called "mem" is
    // opened.
    EXPECT_EQ(gateway::parseLineFile(gateway::formatLineFile(line), "mem"), line);

    TempDir dir;
    gateway::saveLineFile(dir / "line.json", line);
    EXPECT_EQ(gateway::loadLineFile(dir / "line.json"), line);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"line.json"}) << "no temporary file left behind";
}

TEST(LineFileFormat, FieldsLeftOutTakeTheirDefaults)
{
    // Ties the reader's defaults to the member initialisers of LineFile: a default changed in one
    // of the two places fails here.
    EXPECT_EQ(gateway::parseLineFile("{}", "mem"), LineFile{});

    const LineFile line = gateway::parseLineFile(
        R"({ "gears": [ { "device_type": 1 }, { "device_type": 6, "short_address": null, "random_address": 5 } ] })",
        "mem");
    GearState expected;
    expected.deviceType = 1;
    // The identification a gear carries when the file names none.
    expected.memoryBank0 = gateway::defaultMemoryBank0(1, 0);
    // ASSERT, not EXPECT: the lines below index the list and must not run when it is shorter.
    ASSERT_EQ(line.gears.size(), 2u);
    EXPECT_EQ(line.gears[0], expected);
    // An explicit null means the same as no field at all, a gear without a short address.
    EXPECT_FALSE(line.gears[1].shortAddress);
    EXPECT_EQ(line.gears[1].randomAddress, 5u);
    EXPECT_FALSE(line.fastSearch);
    EXPECT_TRUE(line.gatewayReachable);
    EXPECT_FALSE(line.busyDuringSearch);
    EXPECT_EQ(line.timing, gateway::Timing{});
}

// One type stays "device_type", several are "device_types", each written
// back the way it came; the list is kept lowest first, as the gear lists it.
TEST(LineFileFormat, AGearOfSeveralTypesIsWrittenBackWithItsList)
{
    // The first list is given highest first on purpose, to show that the reader sorts it.
    const LineFile line =
        gateway::parseLineFile(R"({ "gears": [ { "device_types": [6, 1] }, { "device_type": 6 } ] })", "mem");
    ASSERT_EQ(line.gears.size(), 2u);
    EXPECT_EQ(line.gears[0].deviceTypes, (std::vector<std::uint8_t>{1, 6}));
    EXPECT_TRUE(line.gears[0].hasType(1));
    EXPECT_TRUE(line.gears[0].hasType(6));
    EXPECT_FALSE(line.gears[0].hasType(0));
    // A gear of one type leaves the list empty and has its type in deviceType alone, so an empty
    // list does not mean a gear without a type.
    EXPECT_TRUE(line.gears[1].deviceTypes.empty());

    // Parsed again rather than searched as text, so that these checks look at keys and values and
    // not at spacing.
    const nlohmann::json written = nlohmann::json::parse(gateway::formatLineFile(line));
    EXPECT_EQ(written["gears"][0]["device_types"], nlohmann::json::parse("[1, 6]"));
    EXPECT_FALSE(written["gears"][0].contains("device_type"));
    EXPECT_TRUE(written["gears"][0].contains("emergency")) << "an emergency gear among its types";
    EXPECT_EQ(written["gears"][1]["device_type"], 6);
    EXPECT_FALSE(written["gears"][1].contains("device_types"));
    EXPECT_EQ(gateway::parseLineFile(gateway::formatLineFile(line), "mem"), line);
}

TEST(LineFileFormat, TheDeviceIsAMask0705GatewayUnlessTheFileSaysOtherwise)
{
    // The numbers are written out here instead of compared with DeviceSettings{}, so a changed
    // default is noticed even if struct and reader change together.
    const gateway::DeviceSettings defaults = gateway::parseLineFile("{}", "mem").device;
    EXPECT_EQ(defaults.individualAddress, 0x1105) << "1.1.5";
    EXPECT_EQ(defaults.maskVersion, 0x0705);
    EXPECT_EQ(defaults.manufacturerId, 0x0083);
    // One less, 14, is refused in badCases.
    EXPECT_EQ(defaults.maxApduLength, 15);
    EXPECT_FALSE(defaults.key) << "not protected";

    // Mixed spellings on purpose: the mask version as a plain number (1793 = 7 * 256 + 1 =
    // 0x0701), hex digits in lower and mixed case. A hex text for the mask version needs its 0x,
    // while serial number and key are bare digits.
    const gateway::DeviceSettings given =
        gateway::parseLineFile(
            R"({ "device": { "individual_address": "2.3.7", "mask_version": 1793, "manufacturer_id": "0x00c5",
                         "serial_number": "00c5deadBEEF", "key": "1a2b3c4d" } })",
            "mem")
            .device;
    EXPECT_EQ(given.individualAddress, 0x2307);
    EXPECT_EQ(given.maskVersion, 0x0701);
    EXPECT_EQ(given.manufacturerId, 0x00C5);
    EXPECT_EQ(given.serialNumber, (gateway::DeviceSettings::Identifier{0x00, 0xC5, 0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(given.key, 0x1A2B3C4Du);
    // Written back as hex texts, the key only when there is one.
    LineFile line;
    // Writing brings the spellings to one form: 1793 becomes "0x0701" and the serial number comes
    // out in capitals.
    line.device = given;
    const std::string text = gateway::formatLineFile(line);
    // Searched as raw text, so the single space after the colon counts too.
    for (const char* field :
         {"\"individual_address\": \"2.3.7\"", "\"mask_version\": \"0x0701\"", "\"manufacturer_id\": \"0x00C5\"",
          "\"serial_number\": \"00C5DEADBEEF\"", "\"key\": \"1A2B3C4D\""})
        EXPECT_NE(text.find(field), std::string::npos) << field << " in " << text;
    EXPECT_EQ(gateway::formatLineFile(LineFile{}).find("\"key\""), std::string::npos);
}

TEST(LineFileFormat, SharedFieldsKeepTheirNames)
{
    // The fields outside tools write, as they write them.
    const LineFile line = gateway::parseLineFile(R"({ "fast_search": true, "gateway_reachable": false,
        "gears": [ { "device_type": 6, "short_address": 3, "random_address": 1193046 }, { "device_type": 1 } ] })",
                                                 "mem");
    // A round trip alone would still pass if reader and writer both renamed a field. Fixed input
    // text holds the reader to the names, and the search in the output below holds the writer to
    // them.
    EXPECT_TRUE(line.fastSearch);
    EXPECT_FALSE(line.gatewayReachable);
    EXPECT_EQ(line.gears[0].shortAddress, 3);
    // 1193046 in decimal; the file gives random addresses as plain numbers, not as hex texts.
    EXPECT_EQ(line.gears[0].randomAddress, 0x123456u);
    const std::string text = gateway::formatLineFile(line);
    // The second gear had no short address in the input, yet it is written as an explicit null and
    // not left out.
    for (const char* field : {"\"fast_search\": true", "\"gateway_reachable\": false", "\"short_address\": 3",
                              "\"random_address\": 1193046", "\"short_address\": null", "\"device_type\": 1"})
        EXPECT_NE(text.find(field), std::string::npos) << field;
}

TEST(LineFileFormat, GearsStateIsWrittenBackAfterARun)
{
    TempDir dir;
    const fs::path path = dir / "line.json";
    // The gear starts with neither a short nor a random address in the file, so what is found
    // there after the run was put there by the run.
    gateway::saveLineFile(path, gateway::parseLineFile(R"({ "seed": 3, "gears": [ { "device_type": 6 } ] })", "mem"));

    DaliLine line(gateway::loadLineFile(path), 0);
    // A short address is stored in the form it has in a command byte, shifted left by one with the
    // lowest bit set: 5 * 2 + 1 = 0x0B.
    line.transmit({0xA3, 0x0B}, 1000);  // DTR 0x0B
    line.transmit({0xFF, 0x80}, 1200);  // STORE DTR AS SHORT ADDRESS, broadcast, twice
    // 20 ms after the first, so the two count as a pair; the gaps of 180 ms or more between
    // different commands keep those apart.
    line.transmit({0xFF, 0x80}, 1220);
    // 0x0B now addresses the gear as short address 5, which it has only since the pair before: if
    // storing that address failed, the group would be missing as well. 0x67 is 0x60 plus the group
    // number.
    line.transmit({0x0B, 0x67}, 1400);  // ADD TO GROUP 7, twice
    line.transmit({0x0B, 0x67}, 1420);
    gateway::saveLineFile(path, line.snapshot());

    const LineFile saved = gateway::loadLineFile(path);
    EXPECT_EQ(saved.gears[0].shortAddress, 5);
    EXPECT_EQ(saved.gears[0].groups, 1u << 7);
    // Compared with the running line and not with a fixed number, so the test does not depend on
    // what the generator draws from the seed.
    EXPECT_EQ(saved.gears[0].randomAddress, line.gear(0).randomAddress()) << "the drawn random address is kept";
}

TEST(LineFileFormat, DemoLineHasSeveralTypesAnEmergencyGearAndAnUnaddressedGear)
{
    const LineFile demo = gateway::demoLine();
    std::set<int> types;
    int emergency = 0, unaddressed = 0;
    for (const GearState& g : demo.gears) {
        // Only deviceType is counted, so a gear of several types would count once, under its
        // lowest.
        types.insert(g.deviceType);
        emergency += g.deviceType == 1;
        unaddressed += !g.shortAddress;
    }
    // Lower bounds for gears and types, so the demo line may grow; exactly one emergency gear and
    // one gear without an address, which an addition must not change.
    EXPECT_GE(demo.gears.size(), 4u);
    EXPECT_GE(types.size(), 3u);
    EXPECT_EQ(emergency, 1);
    EXPECT_EQ(unaddressed, 1);
    EXPECT_EQ(gateway::parseLineFile(gateway::formatLineFile(demo), "demo"), demo);
}

// Each with a serial number of its own: the building's devices, all made
// from the demo line, can be told apart.
TEST(LineFileFormat, MissingFileIsCreatedAsTheDemoLineWithASerialNumberOfItsOwn)
{
    TempDir dir;
    // Not const: the serial number is overwritten below.
    LineFile created = gateway::loadOrCreateLineFile(dir / "new.json");
    const LineFile other = gateway::loadOrCreateLineFile(dir / "other.json");
    EXPECT_EQ(gateway::loadLineFile(dir / "new.json"), created) << "the serial number is kept in the file";
    EXPECT_NE(created.device.serialNumber, other.device.serialNumber);
    // The first two bytes are the default manufacturer ID, 0x0083; what tells two devices apart
    // has to lie in the four bytes after them.
    EXPECT_EQ(created.device.serialNumber[0], 0x00) << "the manufacturer's";
    EXPECT_EQ(created.device.serialNumber[1], 0x83);
    // With the demo's own serial number put back, one comparison shows that nothing else differs
    // from the demo line.
    created.device.serialNumber = gateway::demoLine().device.serialNumber;
    EXPECT_EQ(created, gateway::demoLine());
}

TEST(LineFileFormat, ARunLoadsTheFileAndWritesTheGearsBack)
{
    TempDir dir;
    gateway::ManualClock clock(5000);
    {
        // The inner block ends the run before the file is read again, so the checks below see only
        // what reached the disk.
        gateway::SimulatedGateway run(dir / "line.json", clock);  // missing: the demo line
        EXPECT_TRUE(run.reachable());
        // In the last bytes, 0x01 is the command address of short address 0 (0 * 2 + 1) and 0x6F
        // is 0x60 plus group 15. One write has to be enough for the gear to take it, where frames
        // given straight to DaliLine are sent twice.
        const std::uint8_t block[8] = {0x00, 0xFF, 0xFF, 0xFE, 0xAB, 0x01, 0x6F, 0x00};  // ADD TO GROUP 15, short 0
        EXPECT_TRUE(run.gateway().writeMemory(0xF123, block, 8));
        run.save();
    }
    const LineFile saved = gateway::loadLineFile(dir / "line.json");
    // The new group is added to those the demo gear already has; none of them may be lost.
    EXPECT_EQ(saved.gears[0].groups, gateway::demoLine().gears[0].groups | (1u << 15));
    // ASSERT, since the next line reads through the optional.
    ASSERT_TRUE(saved.savedAt) << "a run keeps the wall time of its save";
    // Measured against the real clock, although the run was given a ManualClock at 5000: the saved
    // time does not come from that clock. A minute of tolerance leaves room for a slow machine.
    EXPECT_NEAR(static_cast<double>(*saved.savedAt), static_cast<double>(gateway::wallSecondsNow()), 60.0);
}

// ---- malformed files --------------------------------------------------------------

struct BadCase {
    // The whole file. Apart from the texts that are not JSON, it parses and breaks a rule of the
    // format.
    const char* text;
    // What the message must go on with after the path and ": ", either a field path or a position.
    // Only the beginning is compared, so "timing" would also match a longer path such as
    // "timing.read".
    const char* field;
};

// Positions count from 1 and list indexes from 0: in the second case the stray brace is the 14th
// character, and in "groups": [2, 2] the repeat, groups[1], is named and not the first. Where two
// fields contradict each other, the entry fixes which one is blamed: a min_level of 200 over a
// max_level of 100 is reported as min_level.
const BadCase badCases[] = {
    {"", "line 1, column 1"},
    {R"({ "gears": [ })", "line 1, column 14"},
    {"{\n  \"fast_search\": tru\n}", "line 3"},
    {"[]", "(document)"},
    {R"({ "fast_serch": true })", "fast_serch"},
    {R"({ "fast_search": "yes" })", "fast_search"},
    {R"({ "gateway_reachable": 1 })", "gateway_reachable"},
    {R"({ "seed": -1 })", "seed"},
    {R"({ "saved_at": -5 })", "saved_at"},
    {R"({ "saved_at": "yesterday" })", "saved_at"},
    {R"({ "timing": { "write_ms": 100000 } })", "timing.write_ms"},
    {R"({ "timing": { "read": 5 } })", "timing.read"},
    {R"({ "timing": 5 })", "timing"},
    {R"({ "faults": { "lost_answer_probability": 1.5 } })", "faults.lost_answer_probability"},
    {R"({ "device": { "individual_address": "1.1" } })", "device.individual_address"},
    {R"({ "device": { "individual_address": "1.1.0" } })", "device.individual_address"},
    {R"({ "device": { "individual_address": 4357 } })", "device.individual_address"},
    {R"({ "device": { "mask_version": "0705" } })", "device.mask_version"},
    {R"({ "device": { "mask_version": 65536 } })", "device.mask_version"},
    {R"({ "device": { "manufacturer_id": "0x12345" } })", "device.manufacturer_id"},
    {R"({ "device": { "serial_number": "0083000000" } })", "device.serial_number"},
    {R"({ "device": { "serial_number": 1 } })", "device.serial_number"},
    {R"({ "device": { "hardware_type": "00000000000G" } })", "device.hardware_type"},
    {R"({ "device": { "max_apdu_length": 14 } })", "device.max_apdu_length"},
    {R"({ "device": { "key": "FFFFFFFFF" } })", "device.key"},
    {R"({ "device": { "key": 305419896 } })", "device.key"},
    {R"({ "device": { "password": "x" } })", "device.password"},
    {R"({ "gears": {} })", "gears"},
    {R"({ "gears": [ { "device_type": 6 }, 7 ] })", "gears[1]"},
    {R"({ "gears": [ { "short_address": 1 } ] })", "gears[0].device_type"},
    {R"({ "gears": [ { "device_type": 1.5 } ] })", "gears[0].device_type"},
    {R"({ "gears": [ { "device_type": 6, "short_address": 64 } ] })", "gears[0].short_address"},
    {R"({ "gears": [ { "device_type": 6, "short_address": "3" } ] })", "gears[0].short_address"},
    {R"({ "gears": [ { "device_type": 6, "random_address": 16777216 } ] })", "gears[0].random_address"},
    {R"({ "gears": [ { "device_type": 6, "fade_time": 16 } ] })", "gears[0].fade_time"},
    {R"({ "gears": [ { "device_type": 6, "min_level": 200, "max_level": 100 } ] })", "gears[0].min_level"},
    {R"({ "gears": [ { "device_type": 6, "physical_min_level": 50, "min_level": 20 } ] })",
     "gears[0].physical_min_level"},
    {R"({ "gears": [ { "device_type": 6, "groups": [1, 16] } ] })", "gears[0].groups[1]"},
    {R"({ "gears": [ { "device_type": 6, "groups": [2, 2] } ] })", "gears[0].groups[1]"},
    {R"({ "gears": [ { "device_type": 6, "scenes": [1, 2, 3] } ] })", "gears[0].scenes"},
    {R"({ "gears": [ { "device_type": 6, "scenes": [0,0,300,0,0,0,0,0,0,0,0,0,0,0,0,0] } ] })", "gears[0].scenes[2]"},
    {R"({ "gears": [ { "device_type": 6, "emergency": {} } ] })", "gears[0].emergency"},
    {R"({ "gears": [ { "device_type": 1, "emergency": { "mode": "panic" } } ] })", "gears[0].emergency.mode"},
    {R"({ "gears": [ { "device_type": 1, "emergency": { "battery": 3 } } ] })", "gears[0].emergency.battery"},
    {R"({ "gears": [ { "device_type": 6, "ignored_queries": ["0x20"] } ] })", "gears[0].ignored_queries[0]"},
    {R"({ "gears": [ { "device_type": 6, "ignored_queries": [179, "B3"] } ] })", "gears[0].ignored_queries[1]"},
    {R"({ "gears": [ { "device_type": 6, "next_random_addresses": [-1] } ] })", "gears[0].next_random_addresses[0]"},
    {R"({ "gears": [ { "device_type": 6, "colour": "red" } ] })", "gears[0].colour"},
    {R"({ "gears": [ { "device_type": 1, "device_types": [1, 6] } ] })", "gears[0].device_type"},
    {R"({ "gears": [ { "device_types": [] } ] })", "gears[0].device_types"},
    {R"({ "gears": [ { "device_types": 6 } ] })", "gears[0].device_types"},
    {R"({ "gears": [ { "device_types": [6, 1, 6] } ] })", "gears[0].device_types[2]"},
    {R"({ "gears": [ { "device_types": [1, 254] } ] })", "gears[0].device_types[1]"},
    {R"({ "gears": [ { "device_types": [6, 8], "emergency": {} } ] })", "gears[0].emergency"},
    {R"({ "gears": [ { "device_type": 8, "colour": { "tc_coolest_mirek": 153 } } ] })",
     "gears[0].colour.tc_warmest_mirek"},
    {R"({ "gears": [ { "device_type": 8, "colour": { "tc_coolest_mirek": 400, "tc_warmest_mirek": 153 } } ] })",
     "gears[0].colour.tc_coolest_mirek"},
    {R"({ "gears": [ { "device_type": 8, "colour": { "tc_coolest_mirek": 153, "tc_warmest_mirek": 370,
        "tc_limit_coolest_mirek": 100 } } ] })",
     "gears[0].colour.tc_limit_coolest_mirek"},
    {R"({ "gears": [ { "device_type": 8, "colour": { "primaries": 7 } } ] })", "gears[0].colour.primaries"},
    {R"({ "gears": [ { "device_type": 8, "colour": { "shown": { "x": 1, "y": 2 } } } ] })", "gears[0].colour.shown"},
    {R"({ "gears": [ { "device_type": 8, "colour": { "xy": true, "shown": { "x": 1 } } } ] })",
     "gears[0].colour.shown.y"},
    {R"({ "gears": [ { "device_type": 8, "colour": { "rgbwaf_channels": 2, "shown": { "rgbwaf": [1, 2, 3] } } } ] })",
     "gears[0].colour.shown.rgbwaf"},
    {R"({ "gears": [ { "device_type": 8, "colour": { "xy": true, "scenes": [] } } ] })", "gears[0].colour.scenes"},
    {R"({ "gears": [ { "device_type": 8, "colour": { "xy": true, "hue": 3 } } ] })", "gears[0].colour.hue"},
};

TEST(LineFileErrors, OneLineNamingFileAndFieldAndTheFileStaysUntouched)
{
    TempDir dir;
    for (const BadCase& c : badCases) {
        SCOPED_TRACE(c.text);
        const fs::path path = dir / "bad.json";
        writeText(path, c.text);
        // Taken after the write and before the load, to compare with at the end of the round.
        const auto written = fs::last_write_time(path);
        try {
            // The call that creates missing files is used on purpose: it must not take a broken
            // file for a missing one and put the demo line in its place.
            gateway::loadOrCreateLineFile(path);
            ADD_FAILURE() << "accepted";
        } catch (const LineFileError& e) {
            const std::string what = e.what();
            // rfind with position 0 matches only at the very start, so this is a "begins with"
            // check; it recurs throughout the tests below.
            EXPECT_EQ(what.rfind(path.string() + ": " + c.field, 0), 0u) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
            EXPECT_EQ(e.file(), path.string());
        }
        EXPECT_EQ(readText(path), c.text);
        // The text alone would not show a file rewritten with the same content; the time of the
        // last write does.
        EXPECT_EQ(fs::last_write_time(path), written);
    }
}

TEST(LineFileErrors, UnreadableAndUnwritableFilesSaySo)
{
    TempDir dir;
    try {
        // Unlike loadOrCreateLineFile, this call treats a missing file as an error. No field is to
        // blame, so "(file)" stands in the field's place.
        gateway::loadLineFile(dir / "absent.json");
        ADD_FAILURE() << "accepted";
    } catch (const LineFileError& e) {
        EXPECT_EQ(e.field(), "(file)");
    }
    EXPECT_THROW(gateway::saveLineFile(dir / "no-such-dir" / "line.json", LineFile{}), LineFileError);

    // A save that cannot replace what is there leaves it, and no temporary file.
    fs::create_directory(dir / "taken.json");
    // A folder holding a file sits where the line should go. The rename cannot put a file over it,
    // and the file inside shows that nothing was cleared away to make room.
    writeText(dir / "taken.json" / "inside", "x");
    EXPECT_THROW(gateway::saveLineFile(dir / "taken.json", LineFile{}), LineFileError);
    EXPECT_EQ(readText(dir / "taken.json" / "inside"), "x");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"taken.json"});
}

// ---- hostile files: bounded time and memory, one line, nothing overwritten -------

// The one line a LineFileError gives, or "accepted".
std::string errorOf(const std::function<void()>& load)
{
    // Only LineFileError is turned into text; another exception passes through and fails the test.
    // "accepted" begins like none of the expected messages, so a load that wrongly succeeds fails
    // the caller's comparison.
    try {
        load();
    } catch (const LineFileError& e) {
        return e.what();
    }
    return "accepted";
}

// nested(2) gives "[[]]": valid JSON of any depth, at two characters a level.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(LineFileHostile, ValuesNestedDeeplyOrHugeAreReportedInOneShortLine)
{
    // A reader that calls itself for each level could run out of stack at this depth, which would
    // end the whole test program and not just one case.
    const std::string deep = nested(300'000);
    const std::string longKey(500'000, 'k');
    const std::string longText(900'000, 't');
    // The longest text stays below a million characters, so these cases are refused for what they
    // hold and not for their total size, which a later test covers. The column in the control
    // character case is counted out: 11 characters up to and including the opening quote, then
    // 900,000 letters, so the bad byte is number 900,012.
    const struct {
        std::string text;
        std::string begins;
    } cases[] = {
        {R"({ "fast_search": )" + deep + "}", "mem: fast_search"},
        {R"({ "gears": [ )" + deep + "]}", "mem: gears[0]"},
        {R"({ "gears": [ { "device_type": 6, "groups": )" + deep + "} ] }", "mem: gears[0].groups"},
        {deep, "mem: (document)"},
        {R"({ "gears": [ { "device_type": 6, ")" + longKey + R"(": 1 } ] })", "mem: gears[0].kkkkkkkk"},
        {R"({ "seed": ")" + longText + R"(" })", "mem: seed: expected an integer"},
        {R"({ "seed": ")" + longText + "\x01\" }", "mem: line 1, column 900012: not valid JSON"},
        {R"({ "timing": { "write_ms": [)" + std::string(200'000, '1') + "] } }", "mem: timing.write_ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.begins);
        const std::string what = errorOf([&] { gateway::parseLineFile(c.text, "mem"); });
        // Failure output is cut to 200 characters, as a message that is wrongly long could hold
        // the whole input.
        EXPECT_EQ(what.rfind(c.begins, 0), 0u) << what.substr(0, 200);
        // The bound is what proves that a key of 500,000 letters is shortened in the message and
        // not quoted in full.
        EXPECT_LT(what.size(), 300u) << what.substr(0, 200);
    }
}

TEST(LineFileHostile, NumbersBeyondAnyRangeNameTheirField)
{
    // 1e400 and 1e309 lie beyond the largest double, about 1.8e308, and 18446744073709551616 is
    // 2^64, one more than 64 bits hold. Each expected beginning ends in ": ", so the path must
    // stop exactly at that field.
    const struct {
        const char* text;
        const char* begins;
    } cases[] = {
        {R"({ "seed": 1e400 })", "mem: seed: "},
        {R"({ "faults": { "lost_answer_probability": -1e999 } })", "mem: faults.lost_answer_probability: "},
        {R"({ "gears": [ { "device_type": 6 }, { "device_type": 1E+5000 } ] })", "mem: gears[1].device_type: "},
        {R"({ "gears": [ { "device_type": 6, "scenes": [0, 1e309] } ] })", "mem: gears[0].scenes[1]: "},
        {R"({ "seed": 18446744073709551616 })", "mem: seed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string what = errorOf([&] { gateway::parseLineFile(c.text, "mem"); });
        EXPECT_EQ(what.rfind(c.begins, 0), 0u) << what;
    }
}

TEST(LineFileHostile, GearsAndListsHaveLimits)
{
    // Builds a line of count equal gears; the comma goes before each one but the first.
    auto gears = [](std::size_t count) {
        std::string text = R"({ "gears": [)";
        for (std::size_t i = 0; i < count; ++i)
            text += std::string(i ? "," : "") + R"({ "device_type": 6 })";
        return text + "] }";
    };
    // The same for a list inside a single gear. It repeats one entry, which these two lists must
    // accept, whereas a repeated group number is refused.
    auto list = [](const char* field, const char* entry, std::size_t count) {
        std::string text = std::string(R"({ "gears": [ { "device_type": 6, ")") + field + R"(": [)";
        for (std::size_t i = 0; i < count; ++i)
            text += std::string(i ? "," : "") + entry;
        return text + "] } ] }";
    };
    // 64 gears, as many as there are short addresses, 0 to 63. Each limit is tried from both
    // sides: 64, 256 and 256 are accepted here, and one more is refused below.
    EXPECT_EQ(gateway::parseLineFile(gears(64), "mem").gears.size(), 64u) << "a full DALI line";
    EXPECT_EQ(
        gateway::parseLineFile(list("next_random_addresses", "1", 256), "mem").gears[0].nextRandomAddresses.size(),
        256u);
    EXPECT_EQ(gateway::parseLineFile(list("ignored_queries", "\"0xA0\"", 256), "mem").gears[0].ignoredQueries.size(),
              256u);
    const struct {
        std::string text;
        const char* begins;
    } cases[] = {
        {gears(65), "mem: gears: "},
        {list("next_random_addresses", "1", 257), "mem: gears[0].next_random_addresses: "},
        {list("ignored_queries", "\"0xA0\"", 257), "mem: gears[0].ignored_queries: "},
    };
    // A list that is too long is reported under its own name, without the index of an entry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.begins);
        const std::string what = errorOf([&] { gateway::parseLineFile(c.text, "mem"); });
        EXPECT_EQ(what.rfind(c.begins, 0), 0u) << what.substr(0, 200);
    }
}

TEST(LineFileHostile, AFileTooLargeForALineIsRefusedBeforeItIsRead)
{
    TempDir dir;
    const fs::path path = dir / "huge.json";
    // Starts like a real line file. If it were read and parsed, the message would give a position
    // in the text and not "(file)".
    writeText(path, R"({ "gears": ")");
    fs::resize_file(path, 100'000'000);  // sparse: no disk, but 100 MB to read
    const std::string what = errorOf([&] { gateway::loadOrCreateLineFile(path); });
    EXPECT_EQ(what.rfind(path.string() + ": (file): ", 0), 0u) << what.substr(0, 200);
    EXPECT_NE(what.find("too large"), std::string::npos) << what.substr(0, 200);
    // Still its full size: the refusal did not lead to a fresh demo line in its place.
    EXPECT_EQ(fs::file_size(path), 100'000'000u);

    // Text handed over directly has a size limit too, so the bound does not rest on the check of
    // the file alone.
    const std::string text(2'000'000, ' ');
    EXPECT_NE(errorOf([&] { gateway::parseLineFile(text, "mem"); }).find("mem: (file): "), std::string::npos);
}

TEST(LineFileHostile, ADirectoryOrAFifoIsNamedForWhatItIsWithoutWaiting)
{
    TempDir dir;
    fs::create_directory(dir / "folder.json");
    // Opening a FIFO to read normally blocks until someone opens it to write. Nobody does here, so
    // a loader that opened it that way would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    const struct {
        fs::path path;
        const char* problem;
    } cases[] = {
        {dir / "folder.json", "is a directory"},
        {dir / "fifo.json", "is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string what = errorOf([&] { gateway::loadOrCreateLineFile(c.path); });
        // The whole message is compared here, not just how it begins.
        EXPECT_EQ(what, c.path.string() + ": (file): " + c.problem);
    }
    // Both are still what they were; the call did not replace them with a new file.
    EXPECT_TRUE(fs::is_directory(dir / "folder.json"));
    EXPECT_TRUE(fs::is_fifo(dir / "fifo.json"));
}

TEST(LineFileHostile, ALinkPlantedWhereTheTemporaryFileGoesRedirectsNothing)
{
    TempDir dir;
    const fs::path victim = dir / "victim";
    writeText(victim, "precious");
    const fs::path path = dir / "line.json";
    // The names a save could be expected to use for its temporary file.
    for (const std::string& suffix : {std::string(".tmp"), ".tmp." + std::to_string(::getpid()), std::string(".new")}) {
        fs::path planted = path;
        // += appends to the name itself and gives "line.json.tmp"; the / operator would make a
        // path below line.json.
        planted += suffix;
        fs::create_symlink(victim, planted);
    }
    // A save that simply opened one of these names for writing would follow the link and overwrite
    // the victim. It has to succeed all the same, with the planted links left in its way.
    gateway::saveLineFile(path, gateway::demoLine());
    EXPECT_EQ(readText(victim), "precious");
    EXPECT_EQ(gateway::loadLineFile(path), gateway::demoLine());
    // The line itself must be a real file, not one of the links moved into place.
    EXPECT_FALSE(fs::is_symlink(path));
}

TEST(LineFileHostile, ASaveSyncsTheFileAndThenItsFolder)
{
    TempDir dir;
    const fs::path path = dir / "line.json";
    // Recording covers the save alone, so that the count of three below is exact.
    filesync_spy::start();
    gateway::saveLineFile(path, gateway::demoLine());
    const std::vector<filesync_spy::Event> events = filesync_spy::stop();
    ASSERT_EQ(events.size(), 3u);
    // The content is synced before the rename, so that after a power cut the name cannot stand for
    // a half-written file; the folder is synced last, because the rename itself is an entry in the
    // folder. For this first event only the kind of call is checked, as the name of the temporary
    // file is not promised.
    EXPECT_EQ(events[0].call, filesync_spy::Call::SyncFile);
    EXPECT_EQ(events[1], (filesync_spy::Event{filesync_spy::Call::Rename, path.string()}));
    EXPECT_EQ(events[2], (filesync_spy::Event{filesync_spy::Call::SyncFolder, path.parent_path().string()}));
}

}  // namespace

// Whatever a damaged file holds, reading it ends in a line or in one
// LineFileError naming the file: never in another exception or a crash.
TEST(LineFileRobustness, DamagedFilesEndInALineOrOneClearError)
{
    const std::string good = gateway::formatLineFile(gateway::demoLine());
    // A fixed seed, so a failing round comes back on the next run with the same library.
    std::mt19937 random(77);
    // Printable ASCII, from the space to the tilde: the inserted damage adds no control characters
    // or bytes above 127.
    std::uniform_int_distribution<int> printable(32, 126);
    for (int i = 0; i < 400; ++i) {
        std::string text = good;
        // One to four edits, growing and starting over with i.
        const int edits = 1 + i % 4;
        // The check for an empty text keeps size() - 1 below from wrapping round to a huge number.
        // The distribution is built anew for each edit because erasing and inserting change the
        // length.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            std::uniform_int_distribution<std::size_t> at(0, text.size() - 1);
            // Replace, erase and insert take turns: round 7 makes four edits, of kinds 1, 2, 0 and
            // 1. An erase takes one to seven characters and stops by itself at the end of the
            // text.
            switch ((i + e) % 3) {
            case 0: text[at(random)] = static_cast<char>(printable(random)); break;
            case 1: text.erase(at(random), 1 + (i % 7)); break;
            default: text.insert(at(random), 1, static_cast<char>(printable(random))); break;
            }
        }
        try {
            // Both outcomes are fine, as a changed digit may still leave a valid file. What fails
            // the test is another exception, which is not caught here, or a message without the
            // file's name.
            gateway::parseLineFile(text, "damaged.json");
        } catch (const gateway::LineFileError& e) {
            EXPECT_NE(std::string(e.what()).find("damaged.json"), std::string::npos) << e.what();
        }
    }
}

namespace {

// A random JSON value as text: any type, numbers beyond every range, nesting
// up to a dozen levels, now and then a long string.
std::string randomValue(std::mt19937& random, int depth = 0)
{
    // Mostly values on either side of a limit, such as 63 and 64 for short addresses or 16777215
    // and 16777216 for 24 bits. They are kept as text because some, like 1e400, fit no number type
    // that could hold them here.
    static const char* const scalars[] = {"null",
                                          "true",
                                          "false",
                                          "0",
                                          "1",
                                          "-1",
                                          "63",
                                          "64",
                                          "254",
                                          "255",
                                          "256",
                                          "65535",
                                          "65536",
                                          "16777215",
                                          "16777216",
                                          "4294967295",
                                          "4294967296",
                                          "18446744073709551615",
                                          "18446744073709551616",
                                          "0.5",
                                          "-0.0",
                                          "1e400",
                                          "-1e400",
                                          "1e-400",
                                          "\"\"",
                                          "\"0xB3\"",
                                          "\"0x\"",
                                          "\"normal\"",
                                          "\"\\u0000\""};
    // Kinds 5 to 7 are the lists and objects. From depth 12 on only 0 to 4 can be drawn, none of
    // which calls this function again, so the recursion ends.
    const int kind = static_cast<int>(random() % (depth < 12 ? 8 : 5));
    switch (kind) {
    // From -100 to 499. The cast comes before the subtraction, which would wrap round in an
    // unsigned type.
    case 0: return std::to_string(static_cast<int>(random() % 600) - 100);
    case 1: return "\"" + std::string(random() % 3 == 0 ? 5000 : 3, static_cast<char>('a' + random() % 26)) + "\"";
    case 5:
    case 6: {
        // Wide near the top, a chain below, so that the text stays small.
        std::string list = "[";
        // Up to 19 entries at depths 0 and 1, at most one below that. The count is drawn once,
        // before the loop, and not again at each step.
        for (unsigned n = random() % (depth < 2 ? 20 : 2), i = 0; i < n; ++i)
            list += (i ? "," : "") + randomValue(random, depth + 1);
        return list + "]";
    }
    case 7: {
        static const char* const keys[] = {"device_type", "short_address", "mode", "write_ms", "x", ""};
        std::string object = "{";
        // Keys are drawn independently, so an object may hold the same key twice, which the reader
        // has to cope with too.
        for (unsigned n = random() % (depth < 2 ? 4 : 2), i = 0; i < n; ++i)
            object += std::string(i ? "," : "") + "\"" + keys[random() % 6] + "\":" + randomValue(random, depth + 1);
        return object + "}";
    }
    default: return scalars[random() % std::size(scalars)];
    }
}

// Every place of a document where a value sits, as a JSON pointer.
void collectPlaces(const nlohmann::ordered_json& value, const nlohmann::ordered_json::json_pointer& at,
                   std::vector<nlohmann::ordered_json::json_pointer>& places)
{
    // Containers are places as well as the values in them. For {"gears": [{"device_type": 6}]}
    // this gives four: the document itself (the empty pointer), /gears, /gears/0 and
    // /gears/0/device_type.
    places.push_back(at);
    if (value.is_object())
        for (const auto& item : value.items())
            collectPlaces(item.value(), at / item.key(), places);
    if (value.is_array())
        for (std::size_t i = 0; i < value.size(); ++i)
            collectPlaces(value[i], at / i, places);
}

}  // namespace

// Every field of a full line, in turn, given a random value of any type or
// size: the reader accepts it or gives one short line naming the file.
TEST(LineFileRobustness, AnyValueInAnyFieldEndsInALineOrOneShortClearError)
{
    // A gear of the demo line is added, so that a gear as the program itself sets it up is damaged
    // as well as the hand-made ones.
    LineFile full = everyFieldSet();
    full.gears.push_back(gateway::demoLine().gears[0]);
    // Taken from the writer's own output, so a field the writer gains is covered without a change
    // here. The ordered type keeps the fields in the order they are written.
    const auto document = nlohmann::ordered_json::parse(gateway::formatLineFile(full));
    std::vector<nlohmann::ordered_json::json_pointer> places;
    collectPlaces(document, nlohmann::ordered_json::json_pointer(), places);
    // With its quotes, as the dump writes the string, so that replacing it removes them as well
    // and leaves a bare value. The marker must not occur elsewhere in the document, since only the
    // first match is replaced.
    const std::string marker = "\"@@value@@\"";
    std::mt19937 random(1812);
    for (int i = 0; i < 1500; ++i) {
        // A fresh copy each round: one place is damaged at a time, and the pointers collected from
        // the original stay valid.
        auto damaged = document;
        const auto& place = places[random() % places.size()];
        // The empty pointer is the document itself, so there the whole text becomes the random
        // value.
        if (place.empty())
            damaged = "@@value@@";
        else
            damaged[place] = "@@value@@";
        std::string text = damaged.dump(1);
        // The value goes in as text after the dump, not through the JSON object: that could not
        // hold a number like 1e400, and the point is to let the reader meet it.
        text.replace(text.find(marker), marker.size(), randomValue(random));
        try {
            gateway::parseLineFile(text, "damaged.json");
        } catch (const LineFileError& e) {
            const std::string what = e.what();
            // ASSERT stops at the first bad message, where EXPECT could repeat the same failure
            // over the 1500 rounds.
            ASSERT_EQ(what.rfind("damaged.json: ", 0), 0u) << what;
            ASSERT_LT(what.size(), 300u) << what.substr(0, 300);
            ASSERT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}
