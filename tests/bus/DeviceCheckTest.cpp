// The checks of the device the host or lumar is about to write to, and its
// key: verdicts and words against cases written by hand.
#include "bus/DeviceCheck.h"

#include <gtest/gtest.h>

#include <sstream>

namespace knxbus {
namespace {

// Feeds fixed values to the checks made before a write, to the device description and to the
// telegram trace, and compares whole sentences, so a change of wording fails here too. The refusal
// functions answer an optional text: empty lets the write go on, a text is the reason to stop.
TEST(DeviceCheck, AKeyIsEightHexDigits)
{
    EXPECT_EQ(ParseKey("FFFFFFFF"), 0xFFFFFFFFu);
    EXPECT_EQ(ParseKey("1a2B3c4D"), 0x1A2B3C4Du);
    // Zero is a key like any other: the optional holds 0, which is not the nullopt of a bad text.
    EXPECT_EQ(ParseKey("00000000"), 0u);
    for (const char* bad : {"", "FFFFFFF", "FFFFFFFFF", "0xFFFFFF", "GFFFFFFF", " FFFFFFF", "FFFF FFF"})
        EXPECT_FALSE(ParseKey(bad)) << bad;
}

TEST(DeviceCheck, OnlyTheGatewaysMaskVersionPasses)
{
    // 0x1105 is the address 1.1.5: four bits of area, four of line, eight of device.
    EXPECT_FALSE(MaskRefusal(0x1105, {0x07, 0x05}));
    struct Case {
        knx::Bytes descriptor;
        const char* refusal;
    };
    // Two bytes that differ are another device's mask version; one byte or none is no mask version
    // at all, and gets a different sentence that shows the bytes as they came.
    const Case cases[] = {
        {{0x00, 0x12},
         "device 1.1.5 answered mask version 0012, not the gateway's 0705: another device is at that "
         "address; not writing to it"},
        {{0x07, 0x01},
         "device 1.1.5 answered mask version 0701, not the gateway's 0705: another device is at that "
         "address; not writing to it"},
        {{0x07},
         "device 1.1.5 answered the device descriptor 07, not the gateway's mask version 0705: not writing "
         "to it"},
        {{},
         "device 1.1.5 answered the device descriptor (empty), not the gateway's mask version 0705: not writing "
         "to it"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaskRefusal(0x1105, c.descriptor), c.refusal);
}

TEST(DeviceCheck, ALevelAboveTwoDoesNotLetTheHostWrite)
{
    // Level 2 is the last that passes and 3 the first refused; lower numbers grant more.
    for (std::uint8_t level : {0, 1, 2})
        EXPECT_FALSE(LevelRefusal(0x1105, level)) << int(level);
    EXPECT_EQ(LevelRefusal(0x1203, 3),
              "device 1.2.3 granted access level 3 to the key, and writing its memory needs 2 "
              "or below: the device is protected by another key (--key)");
    EXPECT_TRUE(LevelRefusal(0x1105, 15));
}

TEST(DeviceCheck, TheDeviceIsNamedByWhatItTold)
{
    ConnectedDevice device;
    device.address = 0x1105;
    device.maskVersion = 0x0705;
    device.manufacturerId = 0x0083;
    device.serialNumber = std::array<std::uint8_t, 6>{0x00, 0x83, 0x12, 0x34, 0xAB, 0xCD};
    EXPECT_EQ(DescribeDevice(device),
              "device 1.1.5: manufacturer 0x0083, serial 0083:1234ABCD, mask version 0705, access level 0");
    // A device that did not tell these is still described, with "unknown" in their place.
    device.manufacturerId.reset();
    device.serialNumber.reset();
    device.accessLevel = 1;
    EXPECT_EQ(DescribeDevice(device),
              "device 1.1.5: manufacturer unknown, serial unknown, mask version 0705, access level 1");
}

TEST(DeviceCheck, TheTraceHidesTheKeyAndShowsEveryOtherByte)
{
    struct Case {
        const char* name;
        knx::Bytes tpdu;
        const char* shown;
    };
    // The service is the low two bits of the first byte with the second: 47 D1 gives 3D1 and 43 D3
    // gives 3D3, whose four bytes after the 00 are a key. 43 D2 gives 3D2, an answer that carries
    // a level and stays readable. The one-byte T_Connect has no service to look at.
    const Case cases[] = {
        {"A_Authorize_Request", {0x47, 0xD1, 0x00, 0x1A, 0x2B, 0x3C, 0x4D}, "47 D1 00 ** ** ** **"},
        {"A_Key_Write", {0x43, 0xD3, 0x00, 0x1A, 0x2B, 0x3C, 0x4D}, "43 D3 00 ** ** ** **"},
        {"A_Authorize_Response", {0x43, 0xD2, 0x00}, "43 D2 00"},
        {"A_Memory_Write", {0x46, 0x81, 0x00, 0x60, 0x9F}, "46 81 00 60 9F"},
        {"T_Connect", {0x80}, "80"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TelegramHex(c.tpdu), c.shown) << c.name;
}

}  // namespace
}  // namespace knxbus
