// The new gateway device: which parameters and objects it has, how they are
// numbered and named, and the flags byte the dump shows for an object.
#include "ets3/GatewayDevice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ets3host;

// Built once, on first use, and shared by the tests as const. The pointers that findParameter and
// findCommObject return into it stay valid from one test to the next.
const DeviceModel& NewDevice()
{
    static const DeviceModel device = gateway_device::NewGatewayDevice();
    return device;
}

TEST(NewGatewayDevice, NumbersParametersOneTo485ThenFrom490To1221InCollectionOrder)
{
    const auto& parameters = NewDevice().parameters;
    // 485 and 732 parameters, 1217 in all.
    ASSERT_EQ(parameters.size(), 485u + (1221u - 490u + 1u));
    int expected = 1;
    for (const Parameter& p : parameters) {
        // Numbers 486 to 489 don't exist, so position and number part ways here: parameter 490
        // sits at index 485.
        if (expected == 486)
            expected = 490;
        // Stops at the first mismatch, since one missing parameter would put every later one out
        // of step.
        ASSERT_EQ(p.number, expected);
        ++expected;
    }
}

TEST(NewGatewayDevice, EveryParameterTextBeginsWithItsNumberAndASpace)
{
    for (const Parameter& p : NewDevice().parameters) {
        // The space belongs to the prefix: without it, parameter 7 would also accept a text that
        // begins with "70".
        const std::string prefix = std::to_string(p.number) + " ";
        EXPECT_EQ(p.text.compare(0, prefix.size(), prefix), 0) << p.text;
        EXPECT_GT(p.text.size(), prefix.size()) << "no description: " << p.text;
    }
}

TEST(NewGatewayDevice, OnlyTheSixteenBlocksAreTextParameters)
{
    const int blocks[] = {482, 483, 484, 485, 1210, 1211, 1212, 1213, 1214, 1215, 1216, 1217, 1218, 1219, 1220, 1221};
    for (const Parameter& p : NewDevice().parameters) {
        const bool isBlock = std::find(std::begin(blocks), std::end(blocks), p.number) != std::end(blocks);
        EXPECT_EQ(p.isText(), isBlock) << p.number;
        // A block starts as empty text, every other parameter as the number 0.
        EXPECT_EQ(p.value, isBlock ? ParameterValue(std::string()) : ParameterValue(0)) << p.number;
    }
}

TEST(NewGatewayDevice, DescribesParametersByTheirRoleInTheGateway)
{
    // The rows sit at the edges of each range, where a wrong count shows. Node n, object k is 6n +
    // k, so node 63, object 6 is 384; groups go on from there, and 384 + 6 * 15 + 6 is 480.
    // Emergency objects are 489 + 10n + k, so the last is 489 + 630 + 10 = 1129. The 80 numbers
    // from 1130 to 1209 cover 64 nodes and 16 groups.
    const std::pair<int, const char*> texts[] = {
        {1, "1 Node 0 object 1 enabled"},
        {7, "7 Node 1 object 1 enabled"},
        {384, "384 Node 63 object 6 enabled"},
        {385, "385 Group 0 object 1 enabled"},
        {480, "480 Group 15 object 6 enabled"},
        {481, "481 Scene object enabled"},
        {482, "482 Project block 1"},
        {485, "485 Script block 2"},
        {490, "490 Node 0 emergency object 1 enabled"},
        {1129, "1129 Node 63 emergency object 10 enabled"},
        {1130, "1130 Node 0 enabled"},
        {1209, "1209 Group 15 enabled"},
        {1210, "1210 Project block 3"},
        {1221, "1221 Script block 8"},
    };
    for (const auto& [number, text] : texts) {
        const Parameter* p = NewDevice().findParameter(number);
        ASSERT_NE(p, nullptr) << number;
        EXPECT_EQ(p->text, text);
    }
}

TEST(NewGatewayDevice, HasObjectKeysOneTo481ThenFrom490To1209NumberedKeyMinusOne)
{
    const auto& objects = NewDevice().commObjects;
    // 481 and 720 objects, 1201 in all.
    ASSERT_EQ(objects.size(), 481u + (1209u - 490u + 1u));
    int expected = 1;
    for (const CommObject& o : objects) {
        // The gap is wider than the parameters' own: 482 to 485 are text blocks there, and no
        // object has those keys.
        if (expected == 482)
            expected = 490;
        ASSERT_EQ(o.key, expected);
        // The number follows the key across the gap too: key 490 has number 489, although it is
        // the 482nd object.
        EXPECT_EQ(o.number(), expected - 1);
        EXPECT_FALSE(o.name.empty()) << o.key;
        ++expected;
    }
}

TEST(NewGatewayDevice, NamesObjectsAndGivesThemCommunicationWriteAndLowPriority)
{
    const std::pair<int, const char*> names[] = {
        {1, "Node 0 object 1"},  {480, "Group 15 object 6"}, {481, "Scene"}, {499, "Node 0 emergency object 10"},
        {1130, "Node 0 status"}, {1209, "Group 15 status"},
    };
    for (const auto& [key, name] : names) {
        const CommObject* o = NewDevice().findCommObject(key);
        // Ends the test on a missing key, because the next line dereferences the pointer.
        ASSERT_NE(o, nullptr) << key;
        EXPECT_EQ(o->name, name);
    }
    for (const CommObject& o : NewDevice().commObjects) {
        EXPECT_TRUE(o.communication && o.write && !o.read && !o.transmit && !o.update) << o.key;
        // Priority 0 is the low one, which the configuration byte codes as 3 in its two lowest
        // bits.
        EXPECT_EQ(o.priority, 0) << o.key;
    }
}

// Golden values of the KNX configuration byte, written from the bit table.
TEST(ConfigurationByte, PutsEachFlagInItsBitAndCodesThePriority)
{
    struct Case {
        const char* what;
        CommObject object;
        std::uint8_t byte;
    };
    // Each row starts from a default CommObject and sets only what it names, so the first row also
    // pins the defaults: no flags and priority 0.
    auto with = [](auto setup) {
        CommObject o;
        setup(o);
        return o;
    };
    // Each single-flag row includes the 0x03 of the default priority, so read is 0x08 + 0x03 =
    // 0x0B. The priority isn't copied as it is: 0 gives 3, 1 and 2 stay, and 3 gives 0, as does
    // the out-of-range 7. In the last row the flags add up to 0xDC, and priority 1 makes it 0xDD.
    const Case cases[] = {
        {"nothing, priority low", with([](CommObject&) {}), 0x03},
        {"communication", with([](CommObject& o) { o.communication = true; }), 0x07},
        {"read", with([](CommObject& o) { o.read = true; }), 0x0B},
        {"write", with([](CommObject& o) { o.write = true; }), 0x13},
        {"transmit", with([](CommObject& o) { o.transmit = true; }), 0x43},
        {"update", with([](CommObject& o) { o.update = true; }), 0x83},
        {"priority 1", with([](CommObject& o) { o.priority = 1; }), 0x01},
        {"priority 2", with([](CommObject& o) { o.priority = 2; }), 0x02},
        {"priority 3", with([](CommObject& o) { o.priority = 3; }), 0x00},
        {"priority out of range", with([](CommObject& o) { o.priority = 7; }), 0x00},
        {"all flags, priority 1",
         with([](CommObject& o) { o.communication = o.read = o.write = o.transmit = o.update = true, o.priority = 1; }),
         0xDD},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConfigurationByte(c.object), c.byte) << c.what;
}

}  // namespace
