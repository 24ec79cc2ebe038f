// Control gear behaviour against frames written out by hand: arc power,
// configuration commands (which count only when repeated), queries,
// addressing, fades and the special commands of the search.
#include "tests/gateway/LineDriver.h"

#include <gtest/gtest.h>

#include <string>

using namespace gateway_test;
using gateway::GearState;

namespace {

// Short address 5: commands go to 0x0B, direct arc power to 0x0A.
constexpr std::uint8_t Cmd5 = 0x0B;
// A short address sits above the low bit of the address byte: 5 * 2 = 0x0A. With the low bit clear
// the data byte is a level, with it set (0x0B) the data byte is an opcode.
constexpr std::uint8_t Arc5 = 0x0A;
constexpr std::uint8_t QueryActualLevel = 0xA0;
constexpr std::uint8_t QueryLimitError = 0x94;

// The power-on level is how a test picks the level before its first frame; 0 gives a lamp that
// starts dark. Scenes other than 2 and 4 keep the GearState default, which the GO TO SCENE 3 row
// relies on to mean "not in the scene".
GearState limitedGear(std::uint8_t startLevel)
{
    GearState g = gearAt(5);
    g.physicalMinLevel = 5;
    g.minLevel = 10;
    g.maxLevel = 200;
    g.powerOnLevel = startLevel;  // a fresh line starts every gear at its power-on level
    g.scenes[2] = 77;
    // Above maxLevel, so GO TO SCENE 4 has to end at 200 and raise the limit error.
    g.scenes[4] = 250;
    return g;
}

// ---- arc power ------------------------------------------------------------------

struct ArcCase {
    const char* name;
    std::uint8_t start;
    std::uint8_t address;
    std::uint8_t data;
    std::uint8_t level;
    // Expected only where a requested level had to be clamped, such as 250 to 200 or 3 to 10. UP,
    // DOWN and the steps stop at a limit without raising it.
    bool limitError;
};

TEST(GearArcPower, EachCommandMovesTheLevelWithinMinAndMax)
{
    // min 10, max 200, fade rate 7 (44.7 steps/s: 9 steps in the 200 ms of UP/DOWN)
    const ArcCase cases[] = {
        {"DIRECT ARC POWER 150", 100, Arc5, 150, 150, false},
        {"DIRECT ARC POWER above max", 100, Arc5, 250, 200, true},
        {"DIRECT ARC POWER below min", 100, Arc5, 3, 10, true},
        {"DIRECT ARC POWER 0 switches off", 100, Arc5, 0, 0, false},
        {"DIRECT ARC POWER MASK changes nothing", 100, Arc5, 0xFF, 100, false},
        {"DIRECT ARC POWER lights a lamp that is off", 0, Arc5, 60, 60, false},
        {"OFF", 100, Cmd5, 0x00, 0, false},
        {"UP", 100, Cmd5, 0x01, 109, false},
        {"UP stops at max", 195, Cmd5, 0x01, 200, false},
        {"UP does not light a lamp", 0, Cmd5, 0x01, 0, false},
        {"DOWN", 100, Cmd5, 0x02, 91, false},
        {"DOWN stops at min", 12, Cmd5, 0x02, 10, false},
        {"DOWN when off", 0, Cmd5, 0x02, 0, false},
        {"STEP UP", 100, Cmd5, 0x03, 101, false},
        {"STEP UP at max", 200, Cmd5, 0x03, 200, false},
        {"STEP UP does not light a lamp", 0, Cmd5, 0x03, 0, false},
        {"STEP DOWN", 100, Cmd5, 0x04, 99, false},
        {"STEP DOWN does not go below min", 10, Cmd5, 0x04, 10, false},
        {"RECALL MAX LEVEL", 100, Cmd5, 0x05, 200, false},
        {"RECALL MAX LEVEL lights a lamp", 0, Cmd5, 0x05, 200, false},
        {"RECALL MIN LEVEL", 100, Cmd5, 0x06, 10, false},
        {"STEP DOWN AND OFF", 100, Cmd5, 0x07, 99, false},
        {"STEP DOWN AND OFF at min switches off", 10, Cmd5, 0x07, 0, false},
        {"ON AND STEP UP lights at min", 0, Cmd5, 0x08, 10, false},
        {"ON AND STEP UP", 100, Cmd5, 0x08, 101, false},
        {"GO TO SCENE 2", 100, Cmd5, 0x12, 77, false},
        {"GO TO SCENE 3, not in the scene", 100, Cmd5, 0x13, 100, false},
        {"GO TO SCENE 4, level above max", 100, Cmd5, 0x14, 200, true},
    };
    for (const ArcCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own line, because level, limit error and fades would otherwise carry
        // over from the row before.
        LineDriver bus({limitedGear(c.start)});
        // Confirms the start level before the command goes out. A mismatch or a missing answer
        // leaves the whole test here, so the rows after it do not run.
        ASSERT_EQ(bus.query(Cmd5, QueryActualLevel), c.start);
        bus.send(c.address, c.data);
        // The query goes out 200 ms after the command, which is when the 200 ms of UP or DOWN are
        // over. That makes 100 + 9 = 109 and 100 - 9 = 91 final levels, not snapshots; a shorter
        // FrameGapMs would change them.
        EXPECT_EQ(bus.query(Cmd5, QueryActualLevel), c.level);
        // A yes/no query is answered with Yes or with silence, so having any value at all is the
        // "yes".
        EXPECT_EQ(bus.query(Cmd5, QueryLimitError).has_value(), c.limitError);
    }
}

// Times count from the arc power frame, and each send or query adds its own 200 ms before it goes
// out. The waits are therefore 200 ms shorter than the moment they aim at: 800 + 200 = 1000 ms for
// the first query.
TEST(GearArcPower, FadeMovesThroughTheLevelsAndMaskStopsIt)
{
    GearState g = limitedGear(0);
    g.fadeTime = 4;  // 2.0 s
    LineDriver bus({g});
    bus.send(Arc5, 200);                                    // lights at min (10) and fades to 200
    bus.wait(800);                                          // 1000 ms after the frame: half-way
    EXPECT_EQ(bus.query(Cmd5, QueryActualLevel), 105);      // 10 + 190 * 1000 / 2000 when the query goes out
    // Only the fade bit is masked out, since other status bits such as lamp on are set as well. If
    // no gear answers, value() throws and the test fails.
    EXPECT_EQ(bus.query(Cmd5, 0x90).value() & 0x10, 0x10);  // QUERY STATUS: fade running

    bus.send(Arc5, 0xFF);  // MASK: stop where it is
    // MASK arrives 1400 ms into the fade, near 10 + 190 * 1400 / 2000 = 143. The level is read
    // back rather than written down, because the test is about it staying put.
    const auto stopped = bus.query(Cmd5, QueryActualLevel);
    // Longer than the whole 2000 ms fade, so a fade that was still running would have reached 200
    // by the next query.
    bus.wait(5000);
    EXPECT_EQ(bus.query(Cmd5, QueryActualLevel), stopped);
    EXPECT_EQ(bus.query(Cmd5, 0x90).value() & 0x10, 0);

    bus.send(Arc5, 200);
    // With the query's own gap this makes 2200 ms, past the end of a 2000 ms fade from wherever
    // the lamp had stopped.
    bus.wait(2000);
    EXPECT_EQ(bus.query(Cmd5, QueryActualLevel), 200);
}

// ---- configuration commands -------------------------------------------------------

struct ConfigCase {
    const char* name;
    // Empty when the command does not read the register; then no A3 frame is sent at all.
    std::optional<std::uint8_t> dtr;  // DATA TRANSFER REGISTER sent first (A3 xx)
    std::uint8_t opcode;              // sent to short address 5
    // Differs from Cmd5 when the command changes the address itself: 0x0F reaches the gear once it
    // is at 7, and broadcast 0xFF is needed once it has no short address.
    std::uint8_t queryAddress;
    std::uint8_t queryOpcode;
    std::optional<std::uint8_t> answer;  // after the command took effect
};

// Membership of group 2 and a level in scene 6 give the two REMOVE rows something to take away,
// and level 100 is what STORE ACTUAL LEVEL IN DTR must copy.
GearState configGear()
{
    GearState g = limitedGear(100);
    g.groups = 1u << 2;
    g.scenes[6] = 40;
    return g;
}

// Both tests below run this table, so each answer must differ from what the untouched gear would
// give. Fade time and rate share one byte, time in the high half: time 4 with rate 7 reads 0x47,
// time 20 is cut to 15 and reads 0xF7, rate 0 becomes 1 and reads 0x01. Group 9 is bit 1 of the
// upper group byte, hence 0x02. Short address 7 is stored as 7 * 2 + 1 = 0x0F. The STORE ACTUAL
// LEVEL row loads 0 first, so 100 can only come from the lamp.
const ConfigCase configCases[] = {
    {"STORE DTR AS MAX LEVEL", 180, 0x2A, Cmd5, 0xA1, 180},
    {"STORE DTR AS MAX LEVEL below min", 3, 0x2A, Cmd5, 0xA1, 10},
    {"STORE DTR AS MIN LEVEL", 50, 0x2B, Cmd5, 0xA2, 50},
    {"STORE DTR AS MIN LEVEL below physical minimum", 1, 0x2B, Cmd5, 0xA2, 5},
    {"STORE DTR AS SYSTEM FAILURE LEVEL", 77, 0x2C, Cmd5, 0xA4, 77},
    {"STORE DTR AS POWER ON LEVEL, MASK", 0xFF, 0x2D, Cmd5, 0xA3, 0xFF},
    {"STORE DTR AS FADE TIME", 4, 0x2E, Cmd5, 0xA5, 0x47},
    {"STORE DTR AS FADE TIME above 15", 20, 0x2E, Cmd5, 0xA5, 0xF7},
    {"STORE DTR AS FADE RATE", 2, 0x2F, Cmd5, 0xA5, 0x02},
    {"STORE DTR AS FADE RATE 0", 0, 0x2F, Cmd5, 0xA5, 0x01},
    {"STORE DTR AS SCENE 9", 123, 0x49, Cmd5, 0xB9, 123},
    {"REMOVE FROM SCENE 6", std::nullopt, 0x56, Cmd5, 0xB6, 0xFF},
    {"ADD TO GROUP 9", std::nullopt, 0x69, Cmd5, 0xC1, 0x02},
    {"REMOVE FROM GROUP 2", std::nullopt, 0x72, Cmd5, 0xC0, 0x00},
    {"STORE DTR AS SHORT ADDRESS 7", 0x0F, 0x80, 0x0F, 0x91, Yes},
    {"STORE DTR AS SHORT ADDRESS, MASK deletes it", 0xFF, 0x80, 0xFF, 0x96, Yes},
    {"STORE ACTUAL LEVEL IN DTR", 0, 0x21, Cmd5, 0x98, 100},
    {"RESET", std::nullopt, 0x20, Cmd5, 0x95, Yes},
    {"RESET restores the max level", std::nullopt, 0x20, Cmd5, 0xA1, 254},
};

TEST(GearConfiguration, CommandSentTwiceTakesEffect)
{
    for (const ConfigCase& c : configCases) {
        SCOPED_TRACE(c.name);
        LineDriver bus({configGear()});
        if (c.dtr)
            bus.send(0xA3, *c.dtr);
        // The register has to be loaded before the pair: the command reads it when it takes
        // effect, and a frame between the two halves would separate them.
        bus.sendTwice(Cmd5, c.opcode);
        EXPECT_EQ(bus.query(c.queryAddress, c.queryOpcode), c.answer);
    }
}

TEST(GearConfiguration, CommandSentOnceChangesNothing)
{
    for (const ConfigCase& c : configCases) {
        SCOPED_TRACE(c.name);
        LineDriver bus({configGear()});
        // Taken before the DTR is loaded, so the comparison below depends on the register not
        // counting as part of GearState.
        const GearState before = bus.gear(0).state();
        if (c.dtr)
            bus.send(0xA3, *c.dtr);
        bus.send(Cmd5, c.opcode);
        bus.send(Cmd5, c.opcode);  // a second time, but 200 ms later: not a repeat
        GearState after = bus.gear(0).state();
        EXPECT_EQ(after, before);
    }
}

// ---- queries --------------------------------------------------------------------

struct QueryCase {
    const char* name;
    std::uint8_t address;
    std::uint8_t opcode;
    // Empty means silence, which is also how a gear says "no" and how a frame that is not for it
    // ends.
    std::optional<std::uint8_t> answer;
};

TEST(GearQueries, AnswerFromTheGearsState)
{
    // The three bytes of the random address differ, so an answer to the H, M or L query from the
    // wrong byte shows up.
    GearState g = gearAt(5, 6, 0x12AB34);
    g.physicalMinLevel = 5;
    g.minLevel = 10;
    g.maxLevel = 200;
    g.powerOnLevel = 120;
    g.systemFailureLevel = 180;
    g.fadeTime = 3;
    g.fadeRate = 9;
    // Read back in two bytes: groups 0 and 3 give 0x01 + 0x08 = 0x09, and group 9 is bit 1 of the
    // upper byte, 0x02.
    g.groups = (1u << 0) | (1u << 3) | (1u << 9);
    // Level 0 is a real scene entry, distinct from MASK (0xFF), which marks a gear as not in the
    // scene.
    g.scenes[0] = 0;
    g.scenes[3] = 40;
    // STATUS 0x84 is power failure (0x80) plus lamp on (0x04). A group address is 0x80 plus twice
    // the group, plus 1 for a command: group 3 is 0x87, group 4 is 0x89.
    const QueryCase cases[] = {
        {"QUERY STATUS: lamp on, power failure", Cmd5, 0x90, 0x84},
        {"QUERY CONTROL GEAR PRESENT", Cmd5, 0x91, Yes},
        {"QUERY LAMP FAILURE", Cmd5, 0x92, std::nullopt},
        {"QUERY LAMP POWER ON", Cmd5, 0x93, Yes},
        {"QUERY LIMIT ERROR", Cmd5, 0x94, std::nullopt},
        {"QUERY RESET STATE", Cmd5, 0x95, std::nullopt},
        {"QUERY MISSING SHORT ADDRESS", Cmd5, 0x96, std::nullopt},
        {"QUERY VERSION NUMBER", Cmd5, 0x97, 1},
        {"QUERY CONTENT DTR", Cmd5, 0x98, 0},
        {"QUERY DEVICE TYPE", Cmd5, 0x99, 6},
        {"QUERY PHYSICAL MINIMUM LEVEL", Cmd5, 0x9A, 5},
        {"QUERY POWER FAILURE", Cmd5, 0x9B, Yes},
        {"QUERY ACTUAL LEVEL", Cmd5, 0xA0, 120},
        {"QUERY MAX LEVEL", Cmd5, 0xA1, 200},
        {"QUERY MIN LEVEL", Cmd5, 0xA2, 10},
        {"QUERY POWER ON LEVEL", Cmd5, 0xA3, 120},
        {"QUERY SYSTEM FAILURE LEVEL", Cmd5, 0xA4, 180},
        {"QUERY FADE TIME/FADE RATE", Cmd5, 0xA5, 0x39},
        {"QUERY SCENE LEVEL 0", Cmd5, 0xB0, 0},
        {"QUERY SCENE LEVEL 3", Cmd5, 0xB3, 40},
        {"QUERY SCENE LEVEL 15, not in the scene: MASK", Cmd5, 0xBF, 0xFF},
        {"QUERY GROUPS 0-7", Cmd5, 0xC0, 0x09},
        {"QUERY GROUPS 8-15", Cmd5, 0xC1, 0x02},
        {"QUERY RANDOM ADDRESS (H)", Cmd5, 0xC2, 0x12},
        {"QUERY RANDOM ADDRESS (M)", Cmd5, 0xC3, 0xAB},
        {"QUERY RANDOM ADDRESS (L)", Cmd5, 0xC4, 0x34},
        {"to short address 6, where nobody is", 0x0D, 0x91, std::nullopt},
        {"to group 3", 0x87, 0x99, 6},
        {"to group 4, which the gear is not in", 0x89, 0x99, std::nullopt},
        {"broadcast", 0xFF, 0xA0, 120},
        {"opcode without a meaning", Cmd5, 0x0C, std::nullopt},
        {"extended opcode without ENABLE DEVICE TYPE", Cmd5, 0xFF, std::nullopt},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The query is the first frame on a new line, so no arc power command has yet cleared the
        // power failure that two of the rows expect.
        LineDriver bus({g});
        EXPECT_EQ(bus.query(c.address, c.opcode), c.answer);
    }
}

struct StatusCase {
    const char* name;
    GearState gear;
    // Address and data pairs sent 200 ms apart, so a configuration command listed here would not
    // count as repeated.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> framesBefore;
    std::uint8_t status;
};

TEST(GearQueries, StatusByteFollowsTheGear)
{
    GearState failed = gearAt(5);
    failed.lampFailure = true;
    GearState off = gearAt(5);
    off.powerOnLevel = 0;
    // The expected bytes are sums of bits: limit error 0x08 + lamp on 0x04 = 0x0C, missing short
    // address 0x40 + lamp on 0x04 = 0x44. Every row with frames before the query includes an arc
    // power command, so 0x80 is gone from all but the first. With a failed lamp, RECALL MAX LEVEL
    // still leaves the lamp-on bit clear.
    const StatusCase cases[] = {
        {"after power-up: lamp on, power failure", gearAt(5), {}, 0x84},
        {"an arc power command clears the power failure", gearAt(5), {{Cmd5, 0x05}}, 0x04},
        {"lamp failure: failure bit, no arc power", failed, {{Cmd5, 0x05}}, 0x02},
        {"lamp off", off, {{Cmd5, 0x00}}, 0x00},
        {"limit error", limitedGear(100), {{Arc5, 254}}, 0x0C},
        {"no short address", gearAt(std::nullopt), {{0xFF, 0x05}}, 0x44},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        LineDriver bus({c.gear});
        for (auto [address, data] : c.framesBefore)
            bus.send(address, data);
        // Broadcast, because one of the gears has no short address; with a single gear on the line
        // the answers cannot collide.
        EXPECT_EQ(bus.query(0xFF, 0x90), c.status);
    }
}

TEST(GearQueries, ResetStateAfterResetUntilSomethingChanges)
{
    LineDriver bus({gearAt(5)});
    bus.sendTwice(Cmd5, 0x20);               // RESET
    // 0x20 for the reset state plus 0x04 for lamp on; the power failure bit has gone too.
    EXPECT_EQ(bus.query(Cmd5, 0x90), 0x24);  // lamp on at 254, reset state
    bus.send(Cmd5, 0x04);                    // STEP DOWN
    EXPECT_EQ(bus.query(Cmd5, 0x95), std::nullopt);
    // gearAt starts the random address at 0x800000, so its high byte would read 0x80 without the
    // RESET.
    EXPECT_EQ(bus.query(Cmd5, 0xC2), 0xFF);  // the random address went back to FFFFFF
}

TEST(GearQueries, PlannedIgnoredQueryGoesUnansweredOthersStillAnswer)
{
    GearState g = gearAt(5);
    // All scenes hold the same level, so the opcode is the only difference between the query that
    // stays silent and its two neighbours.
    g.scenes.fill(60);
    g.ignoredQueries = {0xB3};
    LineDriver bus({g});
    EXPECT_EQ(bus.query(Cmd5, 0xB3), std::nullopt);
    EXPECT_EQ(bus.query(Cmd5, 0xB2), 60);
    EXPECT_EQ(bus.query(Cmd5, 0xB4), 60);
}

// ---- addressing -------------------------------------------------------------------

struct AddressCase {
    const char* name;
    std::uint8_t address;
    std::uint8_t data;
    // Indexed like the gears vector; both need the same length and order.
    std::vector<bool> reached;  // gears A, B, C, D
};

TEST(GearAddressing, ShortGroupAndBroadcastReachTheirGears)
{
    // A: short 0, group 1; B: short 1, groups 1 and 2; C: short 2; D: no short address, group 2
    auto gear = [](std::optional<std::uint8_t> shortAddress, std::uint16_t groups) {
        GearState g = gearAt(shortAddress);
        // Every lamp starts dark, so a level of 254 after the single frame shows that the frame
        // reached that gear.
        g.powerOnLevel = 0;
        g.groups = groups;
        return g;
    };
    const std::vector<GearState> gears{gear(0, 0x0002), gear(1, 0x0006), gear(2, 0x0000), gear(std::nullopt, 0x0004)};
    // Group 1 is 0x80 + 1 * 2 + 1 = 0x83 for a command, and group 2 is 0x80 + 2 * 2 = 0x84 for arc
    // power. Short address 63 is 63 * 2 + 1 = 0x7F. Arc power rows send 254, the level RECALL MAX
    // LEVEL also reaches here, so one comparison serves both kinds.
    const AddressCase cases[] = {
        {"RECALL MAX LEVEL to short address 1", 0x03, 0x05, {false, true, false, false}},
        {"DIRECT ARC POWER to short address 2", 0x04, 254, {false, false, true, false}},
        {"RECALL MAX LEVEL to group 1", 0x83, 0x05, {true, true, false, false}},
        {"DIRECT ARC POWER to group 2", 0x84, 254, {false, true, false, true}},
        {"RECALL MAX LEVEL to group 15, empty", 0x9F, 0x05, {false, false, false, false}},
        {"RECALL MAX LEVEL broadcast", 0xFF, 0x05, {true, true, true, true}},
        {"DIRECT ARC POWER broadcast", 0xFE, 254, {true, true, true, true}},
        {"RECALL MAX LEVEL to gears without short address", 0xFD, 0x05, {false, false, false, true}},
        {"RECALL MAX LEVEL to short address 63, nobody", 0x7F, 0x05, {false, false, false, false}},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        LineDriver bus(gears);
        bus.send(c.address, c.data);
        // Levels are read from the gear objects: a query could not single out gear D, which has no
        // short address.
        for (std::size_t i = 0; i < gears.size(); ++i)
            EXPECT_EQ(bus.gear(i).actualLevel() == 254, c.reached[i]) << "gear " << i;
    }
}

TEST(GearAddressing, TwoGearsOnOneShortAddressCollide)
{
    LineDriver bus({gearAt(5), gearAt(5)});
    // Checked through send, because query turns a collision into an empty result that looks just
    // like silence.
    EXPECT_EQ(bus.send(Cmd5, 0x91).kind, gateway::BackwardFrame::Kind::Collision);
}

// ---- special commands ------------------------------------------------------------

constexpr std::uint8_t Initialise = 0xA5;

struct SpecialCase {
    const char* name;
    // Does nothing in the rows whose command is itself a query; there tookEffect sends the frame
    // and judges the answer.
    void (*send)(LineDriver&);
    bool (*tookEffect)(LineDriver&);
};

// A gear whose random address is FFFFFF: the search address it powers up with,
// so the commands that need the two to match would act on it.
GearState searchableGear()
{
    GearState g = gearAt(5, 6, 0xFFFFFF);
    // The next address RANDOMISE draws, which makes its result predictable.
    g.nextRandomAddresses = {0x424242};
    return g;
}

// The next two tests run each row without and with INITIALISE, so tookEffect must be false on a
// fresh gear. The search address starts at FFFFFF and each SEARCHADDR command replaces one byte of
// it, hence 0x12FFFF, 0xFF34FF and 0xFFFF56. Short addresses travel in command form: 10 is 10 * 2
// + 1 = 0x15, and 5 is 0x0B both in VERIFY and in the answer to QUERY SHORT ADDRESS.
const SpecialCase specialCases[] = {
    {"COMPARE", [](LineDriver&) {}, [](LineDriver& b) { return b.query(0xA9, 0x00) == Yes; }},
    {"RANDOMISE", [](LineDriver& b) { b.sendTwice(0xA7, 0x00); },
     [](LineDriver& b) { return b.gear(0).randomAddress() == 0x424242; }},
    {"SEARCHADDRH", [](LineDriver& b) { b.send(0xB1, 0x12); },
     [](LineDriver& b) { return b.gear(0).searchAddress() == 0x12FFFF; }},
    {"SEARCHADDRM", [](LineDriver& b) { b.send(0xB3, 0x34); },
     [](LineDriver& b) { return b.gear(0).searchAddress() == 0xFF34FF; }},
    {"SEARCHADDRL", [](LineDriver& b) { b.send(0xB5, 0x56); },
     [](LineDriver& b) { return b.gear(0).searchAddress() == 0xFFFF56; }},
    {"PROGRAM SHORT ADDRESS 10", [](LineDriver& b) { b.send(0xB7, 0x15); },
     [](LineDriver& b) { return b.gear(0).shortAddress() == 10; }},
    {"PROGRAM SHORT ADDRESS MASK", [](LineDriver& b) { b.send(0xB7, 0xFF); },
     [](LineDriver& b) { return !b.gear(0).shortAddress(); }},
    {"WITHDRAW", [](LineDriver& b) { b.send(0xAB, 0x00); }, [](LineDriver& b) { return b.gear(0).withdrawn(); }},
    {"VERIFY SHORT ADDRESS 5", [](LineDriver&) {}, [](LineDriver& b) { return b.query(0xB9, 0x0B) == Yes; }},
    {"QUERY SHORT ADDRESS", [](LineDriver&) {}, [](LineDriver& b) { return b.query(0xBB, 0x00) == 0x0B; }},
};

TEST(GearSpecialCommands, IgnoredOutsideTheInitialisationState)
{
    for (const SpecialCase& c : specialCases) {
        SCOPED_TRACE(c.name);
        LineDriver bus({searchableGear()});
        c.send(bus);
        EXPECT_FALSE(c.tookEffect(bus));
    }
}

TEST(GearSpecialCommands, AcceptedInTheInitialisationState)
{
    for (const SpecialCase& c : specialCases) {
        SCOPED_TRACE(c.name);
        LineDriver bus({searchableGear()});
        // Must come before the command under test and be a real pair; data 00 selects the gear
        // whatever its short address.
        bus.sendTwice(Initialise, 0x00);
        c.send(bus);
        EXPECT_TRUE(c.tookEffect(bus));
    }
}

// An address in the data byte has the same form as a command address: 7 is 0x0F and 3 is 0x07.
// 0x02 has its low bit clear, so it selects nobody, not even short address 1.
TEST(GearSpecialCommands, InitialiseSelectsByItsDataByte)
{
    // gears: short 3, short 7, none, none
    const std::vector<GearState> gears{gearAt(3), gearAt(7), gearAt(std::nullopt), gearAt(std::nullopt)};
    struct Case {
        const char* name;
        std::uint8_t data;
        std::vector<bool> selected;
    } const cases[] = {
        {"00: all", 0x00, {true, true, true, true}},
        {"FF: those without short address", 0xFF, {false, false, true, true}},
        {"0F: short address 7", 0x0F, {false, true, false, false}},
        {"07: short address 3", 0x07, {true, false, false, false}},
        {"0B: short address 5, nobody", 0x0B, {false, false, false, false}},
        {"02: not an address", 0x02, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineDriver bus(gears);
        bus.sendTwice(Initialise, c.data);
        for (std::size_t i = 0; i < gears.size(); ++i)
            EXPECT_EQ(bus.gear(i).initialising(), c.selected[i]) << i;
    }
}

TEST(GearSpecialCommands, InitialiseSentOnceChangesNothing)
{
    LineDriver bus({gearAt(3)});
    // Two frames 200 ms apart count as two single ones, not as a repeat.
    bus.send(Initialise, 0x00);
    bus.send(Initialise, 0x00);
    EXPECT_FALSE(bus.gear(0).initialising());
}

TEST(GearSpecialCommands, WithdrawnGearStopsAnsweringCompareUntilInitialisedAgain)
{
    // Random addresses 0x000010 and 0x000020; the search address stays FFFFFF.
    LineDriver bus({gearAt(std::nullopt, 6, 0x10), gearAt(std::nullopt, 6, 0x20)});
    bus.sendTwice(Initialise, 0x00);
    // COMPARE is answered by gears whose random address is not above the search address. 0x10 and
    // 0x20 are both below FFFFFF, so both answer at once.
    EXPECT_EQ(bus.send(0xA9, 0x00).kind, gateway::BackwardFrame::Kind::Collision);
    // The search address is set bytewise, and all three bytes must be in place before WITHDRAW,
    // which acts only on an exact match with 0x000010.
    bus.send(0xB1, 0x00);
    bus.send(0xB3, 0x00);
    bus.send(0xB5, 0x10);
    bus.send(0xAB, 0x00);  // WITHDRAW the gear at 0x000010
    // Raises the search address to 0x0000FF, above both gears. The first would answer again if it
    // had not withdrawn, and the result would be a collision instead of Yes.
    bus.send(0xB5, 0xFF);
    EXPECT_EQ(bus.query(0xA9, 0x00), Yes);  // only the second one now
    EXPECT_TRUE(bus.gear(0).withdrawn());
    bus.sendTwice(Initialise, 0x00);
    EXPECT_FALSE(bus.gear(0).withdrawn());
}

TEST(GearSpecialCommands, InitialisationStateEndsWithTerminateOrAfterFifteenMinutes)
{
    LineDriver bus({gearAt(3)});
    bus.sendTwice(Initialise, 0x00);
    // Unlike INITIALISE, a single frame is enough.
    bus.send(0xA1, 0x00);  // TERMINATE
    EXPECT_FALSE(bus.gear(0).initialising());

    bus.sendTwice(Initialise, 0x00);
    // The fifteen minutes run from the second INITIALISE frame. Taking off 1 ms and the query's
    // own 200 ms puts the COMPARE at 899,999 ms of 900,000.
    bus.wait(15 * 60 * 1000 - 1 - FrameGapMs);
    EXPECT_EQ(bus.query(0xA9, 0x00), Yes);  // a COMPARE just inside the fifteen minutes
    // Reaches exactly 900,000 ms, where the state ends. The COMPARE just before has not prolonged
    // it, so the next one meets silence.
    bus.wait(1);
    EXPECT_EQ(bus.query(0xA9, 0x00), std::nullopt);
    EXPECT_FALSE(bus.gear(0).initialising());
}

// All three registers are loaded before any is read, so a write that landed in the wrong one would
// show. They accept single frames and need no INITIALISE.
TEST(GearSpecialCommands, DataTransferRegistersHoldTheirValues)
{
    LineDriver bus({gearAt(5)});
    bus.send(0xA3, 0x11);  // DTR
    bus.send(0xC3, 0x22);  // DTR1
    bus.send(0xC5, 0x33);  // DTR2
    EXPECT_EQ(bus.query(Cmd5, 0x98), 0x11);
    EXPECT_EQ(bus.query(Cmd5, 0x9C), 0x22);
    EXPECT_EQ(bus.query(Cmd5, 0x9D), 0x33);
}

}  // namespace
