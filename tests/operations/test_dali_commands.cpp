// The tool's command table against frames written by hand from the
// standards: the address byte and command number of IEC 62386-102 (all
// control gear) and -202 (emergency lighting), numbered in decimal as the
// standards number them, and the gateway's operation code (170 = 0xAA: the
// frame once, with the answer; 171 = 0xAB: twice, no answer).
#include "operations/DaliCommands.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace dali;
namespace cmd = dali::command;

// One row of the table: a frame made by the tool's own functions beside the same frame in literal
// numbers. The literals must not be derived from the command table, or an error there would appear
// on both sides and go unnoticed.
struct Golden {
    const char* what;
    // Numbered commands add their index to a base: GO TO SCENE 15 is 16 + 15 = 31, STORE THE DTR
    // AS SCENE 15 is 64 + 15 = 79, REMOVE FROM SCENE 3 is 80 + 3 = 83 and ADD TO GROUP 15 is 96 +
    // 15 = 111. Rows for index 0 and 15 hold both ends of such a range, so a wrong base or step
    // shows.
    Frame built;
    // Order: gateway code, address byte, then command or data. PROGRAM SHORT ADDRESS 5 carries 11
    // as data, because the address is sent there in the form of an address byte, 5 * 2 + 1. The
    // three search address rows carry 18, 52 and 86, which are different from each other so that a
    // mix-up of high, middle and low would show.
    Frame byHand;
};

// Short name for the table's mark that a command belongs to no particular device type and so needs
// no ENABLE DEVICE TYPE before it.
constexpr std::uint8_t Any = AnyDeviceType;

// Short address 5 is address byte 11 (0AAAAAAS, S = 1: a command); 10 for a
// direct level. Group 2 is 133 (100GGGGS); broadcast 255.
const Golden Table[] = {
    {"OFF to 5", toShortAddress(5, cmd::Off), {170, 11, 0}},
    {"UP to 5", toShortAddress(5, cmd::Up), {170, 11, 1}},
    {"DOWN to 5", toShortAddress(5, cmd::Down), {170, 11, 2}},
    {"STEP UP to 5", toShortAddress(5, cmd::StepUp), {170, 11, 3}},
    {"STEP DOWN to 5", toShortAddress(5, cmd::StepDown), {170, 11, 4}},
    {"RECALL MAX LEVEL to 5", toShortAddress(5, cmd::RecallMaxLevel), {170, 11, 5}},
    {"RECALL MIN LEVEL to 5", toShortAddress(5, cmd::RecallMinLevel), {170, 11, 6}},
    {"STEP DOWN AND OFF to 5", toShortAddress(5, cmd::StepDownAndOff), {170, 11, 7}},
    {"ON AND STEP UP to 5", toShortAddress(5, cmd::OnAndStepUp), {170, 11, 8}},
    {"GO TO SCENE 0 to 5", toShortAddress(5, cmd::GoToScene(0)), {170, 11, 16}},
    {"GO TO SCENE 15 to group 2", toGroup(2, cmd::GoToScene(15)), {170, 133, 31}},
    {"DIRECT ARC POWER 254 to 5", directLevel(shortAddressLevel(5), 254), {170, 10, 254}},
    {"DIRECT ARC POWER 0 to group 2", directLevel(groupLevel(2), 0), {170, 132, 0}},
    {"STORE THE DTR AS MAX LEVEL", toShortAddress(5, cmd::StoreDtrAsMaxLevel), {171, 11, 42}},
    {"STORE THE DTR AS MIN LEVEL", toShortAddress(5, cmd::StoreDtrAsMinLevel), {171, 11, 43}},
    {"STORE THE DTR AS SYSTEM FAILURE LEVEL", toShortAddress(5, cmd::StoreDtrAsSystemFailureLevel), {171, 11, 44}},
    {"STORE THE DTR AS POWER ON LEVEL", toShortAddress(5, cmd::StoreDtrAsPowerOnLevel), {171, 11, 45}},
    {"STORE THE DTR AS FADE TIME", toShortAddress(5, cmd::StoreDtrAsFadeTime), {171, 11, 46}},
    {"STORE THE DTR AS FADE RATE", toShortAddress(5, cmd::StoreDtrAsFadeRate), {171, 11, 47}},
    {"STORE THE DTR AS SCENE 0", toShortAddress(5, cmd::StoreDtrAsScene(0)), {171, 11, 64}},
    {"STORE THE DTR AS SCENE 15", toShortAddress(5, cmd::StoreDtrAsScene(15)), {171, 11, 79}},
    {"REMOVE FROM SCENE 3", toShortAddress(5, cmd::RemoveFromScene(3)), {171, 11, 83}},
    {"ADD TO GROUP 0", toShortAddress(5, cmd::AddToGroup(0)), {171, 11, 96}},
    {"ADD TO GROUP 15", toShortAddress(5, cmd::AddToGroup(15)), {171, 11, 111}},
    {"REMOVE FROM GROUP 0, broadcast", toBroadcast(cmd::RemoveFromGroup(0)), {171, 255, 112}},
    {"REMOVE FROM GROUP 15, broadcast", toBroadcast(cmd::RemoveFromGroup(15)), {171, 255, 127}},
    {"STORE DTR AS SHORT ADDRESS, broadcast", toBroadcast(cmd::StoreDtrAsShortAddress), {171, 255, 128}},
    {"QUERY STATUS", toShortAddress(5, cmd::QueryStatus), {170, 11, 144}},
    {"QUERY CONTROL GEAR", toShortAddress(5, cmd::QueryControlGear), {170, 11, 145}},
    {"QUERY DEVICE TYPE", toShortAddress(5, cmd::QueryDeviceType), {170, 11, 153}},
    {"QUERY ACTUAL LEVEL", toShortAddress(5, cmd::QueryActualLevel), {170, 11, 160}},
    {"QUERY MAX LEVEL", toShortAddress(5, cmd::QueryMaxLevel), {170, 11, 161}},
    {"QUERY MIN LEVEL", toShortAddress(5, cmd::QueryMinLevel), {170, 11, 162}},
    {"QUERY POWER ON LEVEL", toShortAddress(5, cmd::QueryPowerOnLevel), {170, 11, 163}},
    {"QUERY SYSTEM FAILURE LEVEL", toShortAddress(5, cmd::QuerySystemFailureLevel), {170, 11, 164}},
    {"QUERY FADE TIME/FADE RATE", toShortAddress(5, cmd::QueryFadeTimeFadeRate), {170, 11, 165}},
    {"QUERY NEXT DEVICE TYPE", toShortAddress(5, cmd::QueryNextDeviceType), {170, 11, 167}},
    {"QUERY SCENE LEVEL 0", toShortAddress(5, cmd::QuerySceneLevel(0)), {170, 11, 176}},
    {"QUERY SCENE LEVEL 15", toShortAddress(5, cmd::QuerySceneLevel(15)), {170, 11, 191}},
    {"QUERY GROUPS 0-7", toShortAddress(5, cmd::QueryGroups0To7), {170, 11, 192}},
    {"QUERY GROUPS 8-15", toShortAddress(5, cmd::QueryGroups8To15), {170, 11, 193}},
    {"READ MEMORY LOCATION", toShortAddress(5, cmd::ReadMemoryLocation), {170, 11, 197}},
    // Special commands: the command is the address byte (101CCCC1), the
    // second byte its data.
    {"TERMINATE", withData(cmd::Terminate, 0), {170, 161, 0}},
    {"DATA TRANSFER REGISTER 42", withData(cmd::DataTransferRegister, 42), {170, 163, 42}},
    {"INITIALISE, all", withData(cmd::Initialise, 0), {171, 165, 0}},
    {"INITIALISE, without short address", withData(cmd::Initialise, 255), {171, 165, 255}},
    {"RANDOMISE", withData(cmd::Randomise, 0), {171, 167, 0}},
    {"COMPARE", withData(cmd::Compare, 0), {170, 169, 0}},
    {"WITHDRAW", withData(cmd::Withdraw, 0), {170, 171, 0}},
    {"SEARCHADDRH", withData(cmd::SearchAddrH, 18), {170, 177, 18}},
    {"SEARCHADDRM", withData(cmd::SearchAddrM, 52), {170, 179, 52}},
    {"SEARCHADDRL", withData(cmd::SearchAddrL, 86), {170, 181, 86}},
    {"PROGRAM SHORT ADDRESS 5", withData(cmd::ProgramShortAddress, 11), {170, 183, 11}},
    {"QUERY SHORT ADDRESS", withData(cmd::QueryShortAddress, 0), {170, 187, 0}},
    {"ENABLE DEVICE TYPE 1", withData(cmd::EnableDeviceType, 1), {170, 193, 1}},
    {"DATA TRANSFER REGISTER 1", withData(cmd::DataTransferRegister1, 0), {170, 195, 0}},
    // IEC 62386-202: the emergency lighting control commands are sent
    // twice; each command follows ENABLE DEVICE TYPE 1.
    {"START FUNCTION TEST", toShortAddress(5, cmd::StartFunctionTest), {171, 11, 227}},
    {"START DURATION TEST", toShortAddress(5, cmd::StartDurationTest), {171, 11, 228}},
    {"STOP TEST", toShortAddress(5, cmd::StopTest), {171, 11, 229}},
    {"QUERY BATTERY CHARGE", toShortAddress(5, cmd::QueryBatteryCharge), {170, 11, 241}},
    {"QUERY DURATION TEST RESULT", toShortAddress(5, cmd::QueryDurationTestResult), {170, 11, 243}},
    {"QUERY LAMP EMERGENCY TIME", toShortAddress(5, cmd::QueryLampEmergencyTime), {170, 11, 244}},
    {"QUERY LAMP TOTAL OPERATION TIME", toShortAddress(5, cmd::QueryLampTotalOperationTime), {170, 11, 245}},
    {"QUERY EMERGENCY LEVEL", toShortAddress(5, cmd::QueryEmergencyLevel), {170, 11, 246}},
    {"QUERY EMERGENCY MIN LEVEL", toShortAddress(5, cmd::QueryEmergencyMinLevel), {170, 11, 247}},
    {"QUERY EMERGENCY MAX LEVEL", toShortAddress(5, cmd::QueryEmergencyMaxLevel), {170, 11, 248}},
    {"QUERY RATED DURATION", toShortAddress(5, cmd::QueryRatedDuration), {170, 11, 249}},
    {"QUERY EMERGENCY MODE", toShortAddress(5, cmd::QueryEmergencyMode), {170, 11, 250}},
    {"QUERY FEATURES", toShortAddress(5, cmd::QueryFeatures), {170, 11, 251}},
    {"QUERY FAILURE STATUS", toShortAddress(5, cmd::QueryFailureStatus), {170, 11, 252}},
    {"QUERY EMERGENCY STATUS", toShortAddress(5, cmd::QueryEmergencyStatus), {170, 11, 253}},
    // The test schedule: configuration commands, twice.
    {"STORE TEST DELAY TIME HIGH BYTE", toShortAddress(5, cmd::StoreTestDelayTimeHighByte), {171, 11, 234}},
    {"STORE TEST DELAY TIME LOW BYTE", toShortAddress(5, cmd::StoreTestDelayTimeLowByte), {171, 11, 235}},
    {"STORE FUNCTION TEST INTERVAL", toShortAddress(5, cmd::StoreFunctionTestInterval), {171, 11, 236}},
    {"STORE DURATION TEST INTERVAL", toShortAddress(5, cmd::StoreDurationTestInterval), {171, 11, 237}},
    {"QUERY TEST TIMING", toShortAddress(5, cmd::QueryTestTiming), {170, 11, 242}},
    // IEC 62386-102 edition 2.
    {"IDENTIFY DEVICE", toShortAddress(5, cmd::IdentifyDevice), {171, 11, 37}},
    {"QUERY VERSION NUMBER", toShortAddress(5, cmd::QueryVersionNumber), {170, 11, 151}},
    {"QUERY CONTENT DTR0", toShortAddress(5, cmd::QueryContentDtr0), {170, 11, 152}},
    {"QUERY CONTENT DTR1", toShortAddress(5, cmd::QueryContentDtr1), {170, 11, 156}},
    {"DATA TRANSFER REGISTER 2", withData(cmd::DataTransferRegister2, 42), {170, 197, 42}},
    // IEC 62386-209: colour control, each command after ENABLE DEVICE TYPE
    // 8; none is sent twice.
    {"SET TEMPORARY X-COORDINATE", toShortAddress(5, cmd::SetTemporaryXCoordinate), {170, 11, 224}},
    {"SET TEMPORARY Y-COORDINATE", toShortAddress(5, cmd::SetTemporaryYCoordinate), {170, 11, 225}},
    {"ACTIVATE", toShortAddress(5, cmd::Activate), {170, 11, 226}},
    {"SET TEMPORARY COLOUR TEMPERATURE TC", toShortAddress(5, cmd::SetTemporaryColourTemperature), {170, 11, 231}},
    {"SET TEMPORARY RGB DIMLEVEL", toShortAddress(5, cmd::SetTemporaryRgbDimLevel), {170, 11, 235}},
    {"SET TEMPORARY WAF DIMLEVEL", toShortAddress(5, cmd::SetTemporaryWafDimLevel), {170, 11, 236}},
    {"QUERY COLOUR STATUS", toShortAddress(5, cmd::QueryColourStatus), {170, 11, 248}},
    {"QUERY COLOUR TYPE FEATURES", toShortAddress(5, cmd::QueryColourTypeFeatures), {170, 11, 249}},
    {"QUERY COLOUR VALUE", toShortAddress(5, cmd::QueryColourValue), {170, 11, 250}},
};

// Turns a frame into text so that a failed comparison prints readable bytes: QUERY STATUS to 5,
// {170, 11, 144}, becomes "AA 0B 90". Both sides of a row go through it, so equal text means equal
// bytes.
std::string Hex(const Frame& f)
{
    // Three bytes take eight characters and the closing zero, nine in all, so 16 is enough.
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X", f.c, f.d1, f.d2);
    return text;
}

}  // namespace

TEST(DaliCommands, EachFrameIsTheStandardsBytesWithTheGatewaysCode)
{
    // Goes through the whole table even after a failure, as EXPECT does not end the test; one run
    // names each wrong row.
    for (const Golden& g : Table) {
        // The rows share this one check, so the trace is what tells which command failed.
        SCOPED_TRACE(g.what);
        EXPECT_EQ(Hex(g.built), Hex(g.byHand));
    }
}

// What a command answers and which device type it needs, from the table,
// against the standard. A command the gateway sends twice reads no answer,
// so none of them may be a query.
TEST(DaliCommands, TheTableSaysWhatEachCommandAnswersAndNeeds)
{
    // A sample of the command table with at least one command from each family: levels,
    // configuration, queries, special commands, emergency lighting and colour. The frames are
    // checked above; here it is the data beside the opcode that callers rely on to read an answer
    // or to prepare the gear.
    const struct {
        Command command;
        // Three kinds: Nothing for commands that are not answered, YesNo where an answer at all is
        // the message, as for QUERY CONTROL GEAR and COMPARE, and Value where the byte that comes
        // back matters.
        Answer answer;
        // The opcode alone does not say what a command means. 235 is STORE TEST DELAY TIME LOW
        // BYTE for type 1, sent twice, and SET TEMPORARY RGB DIMLEVEL for type 8, sent once; 248
        // is QUERY EMERGENCY MAX LEVEL or QUERY COLOUR STATUS. The gear tells them apart by the
        // ENABLE DEVICE TYPE just before, so a wrong number here would have another command
        // carried out.
        std::uint8_t deviceType;
    } cases[] = {
        {cmd::Off, Answer::Nothing, Any},
        {cmd::GoToScene(4), Answer::Nothing, Any},
        {cmd::StoreDtrAsFadeRate, Answer::Nothing, Any},
        {cmd::AddToGroup(3), Answer::Nothing, Any},
        {cmd::StoreDtrAsShortAddress, Answer::Nothing, Any},
        {cmd::QueryStatus, Answer::Value, Any},
        {cmd::QueryControlGear, Answer::YesNo, Any},
        {cmd::QueryDeviceType, Answer::Value, Any},
        {cmd::QueryNextDeviceType, Answer::Value, Any},
        {cmd::QuerySceneLevel(2), Answer::Value, Any},
        {cmd::QueryGroups8To15, Answer::Value, Any},
        {cmd::ReadMemoryLocation, Answer::Value, Any},
        {cmd::Initialise, Answer::Nothing, Any},
        {cmd::Randomise, Answer::Nothing, Any},
        {cmd::Compare, Answer::YesNo, Any},
        {cmd::QueryShortAddress, Answer::Value, Any},
        {cmd::EnableDeviceType, Answer::Nothing, Any},
        {cmd::StartDurationTest, Answer::Nothing, 1},
        {cmd::StopTest, Answer::Nothing, 1},
        {cmd::QueryBatteryCharge, Answer::Value, 1},
        {cmd::QueryFailureStatus, Answer::Value, 1},
        {cmd::StoreDurationTestInterval, Answer::Nothing, 1},
        {cmd::QueryTestTiming, Answer::Value, 1},
        {cmd::IdentifyDevice, Answer::Nothing, Any},
        {cmd::QueryVersionNumber, Answer::Value, Any},
        {cmd::QueryContentDtr0, Answer::Value, Any},
        {cmd::Activate, Answer::Nothing, 8},
        {cmd::SetTemporaryColourTemperature, Answer::Nothing, 8},
        {cmd::QueryColourStatus, Answer::Value, 8},
        {cmd::QueryColourValue, Answer::Value, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.name);
        EXPECT_EQ(c.command.answer, c.answer);
        EXPECT_EQ(c.command.deviceType, c.deviceType);
        // The rule runs one way only: a command sent twice has no answer, but one without an
        // answer may well be sent once, as OFF and ACTIVATE are.
        if (c.command.twice) {
            EXPECT_EQ(c.command.answer, Answer::Nothing);
        }
    }
    // Here the table's full emergency list is walked, not a sample, so a command added to it is
    // checked without a change to this test.
    for (const Command& c : cmd::Emergency) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.deviceType, 1);
        // Stricter than the rule above: among the emergency commands, being sent twice and having
        // no answer go together both ways. START FUNCTION TEST goes out twice with nothing to
        // read, QUERY BATTERY CHARGE once with a value. Colour commands would fail this, since
        // they have no answer and are sent once.
        EXPECT_EQ(c.twice, c.answer == Answer::Nothing) << "the control commands twice, the queries once";
    }
}

// The emergency test commands are found by their opcode (the panel and
// lumar name them so); an opcode the table does not hold finds none.
TEST(DaliCommands, AnEmergencyCommandIsFoundByItsOpcode)
{
    // 227 is the command number of START FUNCTION TEST, the same one the frame table above expects
    // as the last byte.
    const std::optional<Command> start = cmd::EmergencyByOpcode(227);
    // Ends the test when nothing was found, because the lines below read through the optional and
    // that is undefined on an empty one.
    ASSERT_TRUE(start);
    EXPECT_STREQ(start->name, "START FUNCTION TEST");
    EXPECT_TRUE(start->twice);
    EXPECT_EQ(start->deviceType, 1);
    // 0x10 is 16, the number of GO TO SCENE 0. The tool knows that command, but it is no emergency
    // one, so the search must stay within the emergency list and find nothing.
    EXPECT_FALSE(cmd::EmergencyByOpcode(0x10));
}
