// The file in which the host tells the configurator which device it
// connected to: its text as written by hand, and what reads as no identity
// (a file cut short, another form, a value that would bring a line break or
// a control character into the window).
#include "common/DeviceIdentity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdlib.h>

namespace {

using device_identity::Identity;

TEST(DeviceIdentity, TheFileAndItsWords)
{
    const Identity knx{"1.1.5", 0x0083, "0083:000004D2"};
    EXPECT_EQ(device_identity::Format(knx), "address 1.1.5\nmanufacturer 0083\nserial 0083:000004D2\n");
    EXPECT_EQ(device_identity::Parse("address 1.1.5\nmanufacturer 0083\nserial 0083:000004D2\n"), knx);
    EXPECT_EQ(device_identity::Describe(knx), "manufacturer 0x0083, serial 0083:000004D2");

    // The simulated gateway has no address; a device may not tell its maker.
    const Identity simulated{"", std::nullopt, "0083:00000001"};
    EXPECT_EQ(device_identity::Format(simulated), "serial 0083:00000001\n");
    EXPECT_EQ(device_identity::Parse(device_identity::Format(simulated)), simulated);
    EXPECT_EQ(device_identity::Describe(simulated), "manufacturer unknown, serial 0083:00000001");
    EXPECT_EQ(device_identity::Describe(Identity{}), "manufacturer unknown, serial unknown");
}

TEST(DeviceIdentity, WhatIsNotAnIdentityReadsAsNone)
{
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"cut short", "address 1.1.5\nserial 0083:0000"},
        {"another key", "address 1.1.5\nname gateway\n"},
        {"no value", "serial\n"},
        {"a control character", "serial 0083:\x1b[2J\n"},
        {"a space in a value", "serial 0083 00000001\n"},
        {"a manufacturer that is no number", "manufacturer lumar\n"},
        {"a manufacturer too large", "manufacturer 10000\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(device_identity::Parse(c.text), std::nullopt) << c.what;
}

TEST(DeviceIdentity, WrittenWholeAndReadBack)
{
    std::string folder = (std::filesystem::temp_directory_path() / "lumar-identity-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string file = folder + "/device";
    EXPECT_EQ(device_identity::Read(file), std::nullopt) << "not written yet";
    const Identity knx{"1.1.5", 0x0083, "0083:000004D2"};
    EXPECT_EQ(device_identity::Write(file, knx), "");
    EXPECT_EQ(device_identity::Read(file), knx);
    std::ofstream(file) << std::string(5000, 'x') << '\n';
    EXPECT_EQ(device_identity::Read(file), std::nullopt) << "an oversized file is not read";
    EXPECT_NE(device_identity::Write(folder + "/missing/device", knx), "");
    std::filesystem::remove_all(folder);
}

}  // namespace
