// IDENTIFY DEVICE (IEC 62386-102 ed. 2): frames written out by hand. To short
// address 3 it is (0x07, 0x25), a configuration command that counts only when
// sent twice; the gear then shows itself for 10 s, and any other command
// that changes the light ends it at once (RECALL MAX / MIN LEVEL, 0x05 and
// 0x06, do not: they are part of finding the gear).
#include "tests/gateway/LineDriver.h"

#include "gateway/LineFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>
#include <optional>

using namespace gateway_test;

namespace {

constexpr std::uint8_t Cmd3 = 0x07;
constexpr std::uint8_t Level3 = 0x06;
constexpr std::uint8_t IdentifyDevice = 0x25;
constexpr std::uint8_t RecallMaxLevel = 0x05;
constexpr std::uint8_t RecallMinLevel = 0x06;
constexpr std::uint8_t Off = 0x00;
constexpr std::uint8_t QueryStatus = 0x90;

std::optional<std::uint64_t> identifyingUntil(const LineDriver& d) { return d.gear(0).state().identifyUntilMs; }

}  // namespace

TEST(GearIdentify, SentTwiceTheGearShowsItselfForTenSecondsSentOnceNothing)
{
    LineDriver d({gearAt(3)});
    d.send(Cmd3, IdentifyDevice);
    EXPECT_EQ(identifyingUntil(d), std::nullopt) << "a configuration command sent once is refused";

    d.sendTwice(Cmd3, IdentifyDevice);
    const std::uint64_t started = d.now;
    EXPECT_EQ(identifyingUntil(d), started + 10'000);
    d.query(Cmd3, QueryStatus);
    EXPECT_TRUE(identifyingUntil(d)) << "a query does not end it";
    d.wait(10'000);
    EXPECT_EQ(identifyingUntil(d), std::nullopt) << "over after 10 s";
}

TEST(GearIdentify, WhatEndsItAndWhatDoesNot)
{
    struct Case {
        const char* what;
        std::uint8_t address;
        std::uint8_t data;
        bool stillIdentifying;
    } cases[] = {
        {"RECALL MAX LEVEL", Cmd3, RecallMaxLevel, true},
        {"RECALL MIN LEVEL", Cmd3, RecallMinLevel, true},
        {"OFF", Cmd3, Off, false},
        {"direct arc power", Level3, 100, false},
        {"OFF to another gear", 0x09, Off, true},
    };
    for (const Case& c : cases) {
        LineDriver d({gearAt(3)});
        d.sendTwice(Cmd3, IdentifyDevice);
        d.send(c.address, c.data);
        EXPECT_EQ(identifyingUntil(d).has_value(), c.stillIdentifying) << c.what;
    }
}

TEST(GearIdentify, TheLineFileRecordsItWithItsEndTime)
{
    LineDriver d({gearAt(3)});
    d.sendTwice(Cmd3, IdentifyDevice);
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("identify-" + std::to_string(::getpid()) + ".json");
    gateway::saveLineFile(path, d.line.snapshot());
    const gateway::LineFile back = gateway::loadLineFile(path);
    std::filesystem::remove(path);
    ASSERT_EQ(back.gears.size(), 1u);
    EXPECT_EQ(back.gears[0].identifyUntilMs, d.now + 10'000);

    // Loaded later than that, the gear is no longer identifying.
    gateway::DaliLine later(back, d.now + 20'000);
    EXPECT_EQ(later.gear(0).state().identifyUntilMs, std::nullopt);
}
