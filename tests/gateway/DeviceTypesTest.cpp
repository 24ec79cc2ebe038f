// Gears of several device types (IEC 62386-102 ed. 2) against frames written
// out by hand: QUERY DEVICE TYPE (0x99) answers MASK, QUERY NEXT DEVICE TYPE
// (0xA7) right after it lists the types lowest first and then 254; any other
// frame between ends the listing. A gear of types 1 and 6 takes the
// emergency commands after ENABLE DEVICE TYPE 1 (0xC1 0x01).
#include "tests/gateway/LineDriver.h"
#include "tests/support/ScratchFolder.h"

#include "gateway/LineFile.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace gateway_test;
using gateway::GearState;

namespace {

constexpr std::uint8_t Cmd3 = 0x07;  // short address 3, command
constexpr std::uint8_t Cmd4 = 0x09;  // short address 4, command
constexpr std::uint8_t QueryDeviceType = 0x99;
constexpr std::uint8_t QueryNextDeviceType = 0xA7;
constexpr std::uint8_t QueryStatus = 0x90;
constexpr std::uint8_t EnableDeviceType = 0xC1;
constexpr std::uint8_t QueryBatteryCharge = 0xF1;  // after ENABLE DEVICE TYPE 1
constexpr std::uint8_t QueryExtendedVersion = 0xFF;
constexpr std::uint8_t Mask = 0xFF;
constexpr std::uint8_t NoMore = 0xFE;

GearState gearOfTypes(std::uint8_t shortAddress, std::vector<std::uint8_t> types)
{
    GearState g = gearAt(shortAddress);
    g.deviceTypes = std::move(types);
    g.deviceType = g.deviceTypes.front();
    return g;
}

using Answers = std::vector<std::optional<std::uint8_t>>;

// QUERY DEVICE TYPE, then `nexts` QUERY NEXT DEVICE TYPE, to short address 3.
Answers listing(LineDriver& d, unsigned nexts)
{
    Answers answers{d.query(Cmd3, QueryDeviceType)};
    for (unsigned i = 0; i < nexts; ++i)
        answers.push_back(d.query(Cmd3, QueryNextDeviceType));
    return answers;
}

}  // namespace

TEST(GearDeviceTypes, AGearOfSeveralAnswersMaskAndListsItsTypesLowestFirst)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> types;
        Answers answers;  // QUERY DEVICE TYPE, then four QUERY NEXT DEVICE TYPE
    } const cases[] = {
        {"emergency LED gear", {1, 6}, {Mask, 1, 6, NoMore, NoMore}},
        {"tunable white LED gear", {6, 8}, {Mask, 6, 8, NoMore, NoMore}},
        {"three types", {1, 6, 8}, {Mask, 1, 6, 8, NoMore}},
        // A gear of one type answers it and lists nothing: NO to the next.
        {"one type", {6}, {6, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineDriver d({gearOfTypes(3, c.types)});
        EXPECT_EQ(listing(d, 4), c.answers);
        EXPECT_EQ(listing(d, 4), c.answers) << "a new QUERY DEVICE TYPE starts the listing again";
    }
}

TEST(GearDeviceTypes, TheListingCountsOnlyDirectlyAfterItsPredecessor)
{
    struct Case {
        const char* name;
        std::uint8_t address;  // of the frame between
        std::uint8_t data;
    } const cases[] = {
        {"a query to the same gear", Cmd3, QueryStatus},
        {"a frame to another gear", Cmd4, QueryStatus},
        {"ENABLE DEVICE TYPE", EnableDeviceType, 6},
        {"a special command", 0xA3, 0x10},  // DTR
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineDriver d({gearOfTypes(3, {1, 6}), gearAt(4)});
        EXPECT_EQ(d.query(Cmd3, QueryDeviceType), Mask);
        d.send(c.address, c.data);
        EXPECT_EQ(d.query(Cmd3, QueryNextDeviceType), std::nullopt);
        EXPECT_EQ(d.query(Cmd3, QueryDeviceType), Mask);
        EXPECT_EQ(d.query(Cmd3, QueryNextDeviceType), 1);
        d.send(c.address, c.data);
        EXPECT_EQ(d.query(Cmd3, QueryNextDeviceType), std::nullopt) << "broken off in the middle too";
    }
    LineDriver d({gearOfTypes(3, {1, 6})});
    EXPECT_EQ(d.query(Cmd3, QueryNextDeviceType), std::nullopt) << "without QUERY DEVICE TYPE first";
}

// Each type's commands after its own ENABLE DEVICE TYPE; a type it lacks
// gets nothing.
TEST(GearDeviceTypes, EachOfItsTypesTakesItsOwnCommands)
{
    LineDriver d({gearOfTypes(3, {1, 6})});
    struct Case {
        std::uint8_t enabled;
        std::uint8_t opcode;
        std::optional<std::uint8_t> answer;
    } const cases[] = {
        {1, QueryBatteryCharge, 254},          {1, QueryExtendedVersion, 1},
        {6, QueryExtendedVersion, 1},          {8, QueryExtendedVersion, std::nullopt},
        {0, QueryBatteryCharge, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.enabled});
        d.send(EnableDeviceType, c.enabled);
        EXPECT_EQ(d.query(Cmd3, c.opcode), c.answer);
    }
    EXPECT_EQ(d.query(Cmd3, QueryBatteryCharge), std::nullopt) << "nor without ENABLE DEVICE TYPE";
}

// The README's example line, a tunable-white gear and an emergency LED gear,
// is a line file that does what the README says.
TEST(GearDeviceTypes, TheReadmesExampleGearsListTheirTypes)
{
    const std::string readme = test_support::readText(LUMAR_GATEWAY_README);
    const std::size_t intro = readme.find("Two example gears");
    ASSERT_NE(intro, std::string::npos);
    const std::size_t open = readme.find("```json\n", intro);
    ASSERT_NE(open, std::string::npos);
    const std::size_t begin = open + 8;
    const std::size_t end = readme.find("```", begin);
    const gateway::LineFile file =
        gateway::parseLineFile("{\"seed\": 1, \"gears\": [" + readme.substr(begin, end - begin) + "]}", "README");
    LineDriver d(file);
    EXPECT_EQ(d.query(0x0F, QueryDeviceType), Mask);  // short address 7
    EXPECT_EQ(d.query(0x0F, QueryNextDeviceType), 6);
    EXPECT_EQ(d.query(0x0F, QueryNextDeviceType), 8);
    EXPECT_EQ(d.query(0x0F, QueryNextDeviceType), NoMore);
    d.send(0xA3, 2);  // DTR0: the colour temperature
    d.send(EnableDeviceType, 8);
    EXPECT_EQ(d.query(0x0F, 0xFA), 0x00);  // QUERY COLOUR VALUE: 250 mirek, high byte
    EXPECT_EQ(d.query(0x0F, 0x98), 0xFA) << "low byte in DTR0";
    EXPECT_EQ(d.query(0x11, QueryDeviceType), Mask);  // short address 8
    EXPECT_EQ(d.query(0x11, QueryNextDeviceType), 1);
    EXPECT_EQ(d.query(0x11, QueryNextDeviceType), 6);
    EXPECT_EQ(d.query(0x11, QueryNextDeviceType), NoMore);
}
