// A colour gear (device type 8, IEC 62386-209) against frames written out by
// hand: DTR0 is 0xA3 xx, DTR1 0xC3 xx, DTR2 0xC5 xx, ENABLE DEVICE TYPE 8 is
// 0xC1 0x08, and the colour commands go to short address 3 (0x07) with the
// opcodes of the standard: SET TEMPORARY X 0xE0, Y 0xE1, ACTIVATE 0xE2, the
// X/Y steps 0xE3..0xE6, SET TEMPORARY COLOUR TEMPERATURE 0xE7, STEP COOLER
// 0xE8 / WARMER 0xE9, SET TEMPORARY RGB 0xEB / WAF 0xEC, STORE COLOUR
// TEMPERATURE LIMIT 0xF2 and STORE GEAR FEATURES/STATUS 0xF3 (both twice),
// QUERY GEAR FEATURES/STATUS 0xF7, COLOUR STATUS 0xF8, COLOUR TYPE FEATURES
// 0xF9, COLOUR VALUE 0xFA (DTR0 selects; a 16-bit value answers its high
// byte and leaves its low byte in DTR0, read back with QUERY CONTENT DTR 0x98).
#include "tests/gateway/LineDriver.h"

#include "gateway/LineFile.h"

#include <gtest/gtest.h>

#include <optional>

using namespace gateway_test;
using gateway::ColourState;
using gateway::GearState;

namespace {

constexpr std::uint8_t Cmd3 = 0x07;
constexpr std::uint8_t Dtr0 = 0xA3;
constexpr std::uint8_t Dtr1 = 0xC3;
constexpr std::uint8_t Dtr2 = 0xC5;
constexpr std::uint8_t EnableDeviceType = 0xC1;
constexpr std::uint8_t QueryContentDtr0 = 0x98;

constexpr std::uint8_t SetTemporaryX = 0xE0;
constexpr std::uint8_t SetTemporaryY = 0xE1;
constexpr std::uint8_t Activate = 0xE2;
constexpr std::uint8_t XStepUp = 0xE3;
constexpr std::uint8_t SetTemporaryTc = 0xE7;
constexpr std::uint8_t TcStepCooler = 0xE8;
constexpr std::uint8_t TcStepWarmer = 0xE9;
constexpr std::uint8_t SetTemporaryRgb = 0xEB;
constexpr std::uint8_t StoreTcLimit = 0xF2;
constexpr std::uint8_t StoreGearFeatures = 0xF3;
constexpr std::uint8_t QueryGearFeatures = 0xF7;
constexpr std::uint8_t QueryColourStatus = 0xF8;
constexpr std::uint8_t QueryColourTypeFeatures = 0xF9;
constexpr std::uint8_t QueryColourValue = 0xFA;

// QUERY COLOUR VALUE selectors.
constexpr std::uint8_t SelectX = 0;
constexpr std::uint8_t SelectTc = 2;
constexpr std::uint8_t SelectRed = 9;
constexpr std::uint8_t SelectTcCoolest = 128;
constexpr std::uint8_t SelectTemporaryTc = 194;

constexpr std::uint8_t TcOutOfRange = 0x02;
constexpr std::uint8_t TcActive = 0x20;
constexpr std::uint8_t RgbwafActive = 0x80;

GearState colourGear(const ColourState& colour)
{
    GearState g = gearAt(3, 8);
    g.colour = colour;
    return g;
}

// Tunable white, 153 (6500 K) to 370 mirek (2700 K).
ColourState tunableWhite()
{
    ColourState c;
    c.tcCapable = true;
    return c;
}

class Colour : public LineDriver {
public:
    explicit Colour(const ColourState& c = tunableWhite()) : LineDriver({colourGear(c)}) {}
    explicit Colour(const gateway::LineFile& file) : LineDriver(file) {}

    void dtr(std::uint16_t value)  // DTR1:DTR0
    {
        send(Dtr0, static_cast<std::uint8_t>(value & 0xFF));
        send(Dtr1, static_cast<std::uint8_t>(value >> 8));
    }
    void command(std::uint8_t opcode)
    {
        send(EnableDeviceType, 8);
        send(Cmd3, opcode);
    }
    void commandTwice(std::uint8_t opcode)
    {
        send(EnableDeviceType, 8);
        sendTwice(Cmd3, opcode);
    }
    std::optional<std::uint8_t> ask(std::uint8_t opcode)
    {
        send(EnableDeviceType, 8);
        return query(Cmd3, opcode);
    }
    // QUERY COLOUR VALUE of a 16-bit value: high byte answered, low byte in DTR0.
    std::optional<std::uint16_t> value16(std::uint8_t selector)
    {
        send(Dtr0, selector);
        const auto high = ask(QueryColourValue);
        const auto low = query(Cmd3, QueryContentDtr0);
        if (!high || !low)
            return std::nullopt;
        return static_cast<std::uint16_t>(*high << 8 | *low);
    }
    std::optional<std::uint8_t> value8(std::uint8_t selector)
    {
        send(Dtr0, selector);
        return ask(QueryColourValue);
    }
    void setTc(std::uint16_t mirek)
    {
        dtr(mirek);
        command(SetTemporaryTc);
    }
};

}  // namespace

TEST(GearColour, ATemporaryColourTemperatureChangesNothingUntilActivated)
{
    Colour d;
    EXPECT_EQ(d.value16(SelectTc), 370) << "delivered at its warmest";
    d.setTc(250);
    EXPECT_EQ(d.value16(SelectTc), 370);
    EXPECT_EQ(d.value16(SelectTemporaryTc), 250);
    d.command(Activate);
    EXPECT_EQ(d.value16(SelectTc), 250);
    EXPECT_EQ(d.value16(SelectTemporaryTc), 0xFFFF) << "the temporary colour is MASK after ACTIVATE";
    EXPECT_EQ(d.ask(QueryColourStatus), TcActive);
}

TEST(GearColour, AColourTemperatureOutsideTheLimitsIsClippedAndFlagged)
{
    struct Case {
        std::uint16_t asked;
        std::uint16_t shown;
        std::uint8_t status;
    } const cases[] = {
        {100, 153, TcActive | TcOutOfRange},
        {153, 153, TcActive},
        {300, 300, TcActive},
        {400, 370, TcActive | TcOutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        Colour d;
        d.setTc(c.asked);
        d.command(Activate);
        EXPECT_EQ(d.value16(SelectTc), c.shown);
        EXPECT_EQ(d.ask(QueryColourStatus), c.status);
    }
}

TEST(GearColour, StoredLimitsStayWithinThePhysicalOnesAndClipLaterColours)
{
    Colour d;
    d.dtr(200);
    d.send(Dtr2, 0);  // coolest
    d.command(StoreTcLimit);
    EXPECT_EQ(d.value16(SelectTcCoolest), 153) << "sent once: nothing stored";
    d.dtr(200);
    d.send(Dtr2, 0);
    d.commandTwice(StoreTcLimit);
    EXPECT_EQ(d.value16(SelectTcCoolest), 200);
    d.dtr(100);
    d.send(Dtr2, 0);
    d.commandTwice(StoreTcLimit);
    EXPECT_EQ(d.value16(SelectTcCoolest), 153) << "never cooler than the physical coolest";
    EXPECT_EQ(d.value16(129), 153) << "physical coolest";
    EXPECT_EQ(d.value16(130), 370) << "warmest";
    EXPECT_EQ(d.value16(131), 370) << "physical warmest";

    d.dtr(250);
    d.send(Dtr2, 1);  // warmest
    d.commandTwice(StoreTcLimit);
    d.setTc(300);
    d.command(Activate);
    EXPECT_EQ(d.value16(SelectTc), 250);
}

// A colour command counts only right after ENABLE DEVICE TYPE 8.
TEST(GearColour, WithoutEnableDeviceTypeEightJustBeforeNothingHappens)
{
    struct Case {
        const char* name;
        std::optional<std::uint8_t> enabled;
        bool frameBetween;
    } const cases[] = {
        {"no ENABLE DEVICE TYPE", std::nullopt, false},
        {"ENABLE DEVICE TYPE 6", 6, false},
        {"a frame between", 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Colour d;
        d.dtr(250);
        const auto refused = [&](std::uint8_t opcode) {
            if (c.enabled)
                d.send(EnableDeviceType, *c.enabled);
            if (c.frameBetween)
                d.send(Dtr2, 0);
            return d.query(Cmd3, opcode);
        };
        refused(SetTemporaryTc);
        EXPECT_EQ(d.value16(SelectTemporaryTc), 0xFFFF);
        d.setTc(250);
        refused(Activate);
        EXPECT_EQ(d.value16(SelectTc), 370);
        EXPECT_EQ(refused(QueryColourStatus), std::nullopt);
    }
    LineDriver other({gearAt(3, 6)});
    other.send(EnableDeviceType, 8);
    EXPECT_EQ(other.query(Cmd3, QueryColourTypeFeatures), std::nullopt) << "a gear without type 8";
}

TEST(GearColour, TypeFeaturesTellWhatTheGearCanDo)
{
    struct Case {
        bool tc;
        bool xy;
        std::uint8_t primaries;
        std::uint8_t channels;
        std::uint8_t features;
    } const cases[] = {
        {true, false, 0, 0, 0x02},  {true, true, 0, 0, 0x03}, {false, false, 3, 0, 0x0C},
        {false, false, 0, 6, 0xC0}, {true, true, 2, 4, 0x8B},
    };
    for (const Case& c : cases) {
        ColourState colour;
        colour.tcCapable = c.tc;
        colour.xyCapable = c.xy;
        colour.primaries = c.primaries;
        colour.rgbwafChannels = c.channels;
        Colour d(colour);
        EXPECT_EQ(d.ask(QueryColourTypeFeatures), c.features);
    }
}

TEST(GearColour, RgbLevelsXyAndStepsMoveTheColourShown)
{
    ColourState colour = tunableWhite();
    colour.xyCapable = true;
    colour.rgbwafChannels = 3;
    Colour d(colour);

    d.send(Dtr0, 10);
    d.send(Dtr1, 20);
    d.send(Dtr2, 30);
    d.command(SetTemporaryRgb);
    d.command(Activate);
    EXPECT_EQ(d.value8(SelectRed), 10);
    EXPECT_EQ(d.value8(SelectRed + 1), 20);
    EXPECT_EQ(d.value8(SelectRed + 2), 30);
    EXPECT_EQ(d.value8(SelectRed + 3), 0xFF) << "no white channel";
    EXPECT_EQ(d.value16(SelectTc), 0xFFFF) << "Tc is not the colour type shown";
    EXPECT_EQ(d.ask(QueryColourStatus), RgbwafActive);

    d.dtr(0x5000);
    d.command(SetTemporaryX);
    d.dtr(0x6000);
    d.command(SetTemporaryY);
    d.command(Activate);
    d.command(XStepUp);
    EXPECT_EQ(d.value16(SelectX), 0x5100);
    EXPECT_EQ(d.value16(SelectX + 1), 0x6000);

    d.setTc(154);
    d.command(Activate);
    d.command(TcStepCooler);
    EXPECT_EQ(d.value16(SelectTc), 153);
    d.command(TcStepCooler);
    EXPECT_EQ(d.value16(SelectTc), 153) << "not beyond the coolest";
    EXPECT_EQ(d.ask(QueryColourStatus), TcActive | TcOutOfRange);
    d.command(TcStepWarmer);
    EXPECT_EQ(d.value16(SelectTc), 154);
}

TEST(GearColour, AutoActivationLetsAnArcPowerCommandActivate)
{
    Colour d;
    d.setTc(200);
    d.send(0x06, 100);  // DIRECT ARC POWER 100 to short address 3
    EXPECT_EQ(d.value16(SelectTc), 370);
    d.send(Dtr0, 0x01);
    d.command(StoreGearFeatures);
    EXPECT_EQ(d.ask(QueryGearFeatures), 0x00) << "sent once: nothing stored";
    d.send(Dtr0, 0x01);
    d.commandTwice(StoreGearFeatures);
    EXPECT_EQ(d.ask(QueryGearFeatures), 0x01);
    d.setTc(200);
    d.send(0x06, 120);
    EXPECT_EQ(d.value16(SelectTc), 200);
}

// A scene and the power-on level keep the temporary colour set when they are
// stored (without one: none, and the colour stays as it is); a recall shows
// it again, and so does the next power-up, from the line file.
TEST(GearColour, ScenesAndPowerOnKeepTheirColourBetweenRuns)
{
    Colour d;
    d.setTc(200);
    d.send(Dtr0, 100);
    d.sendTwice(Cmd3, 0x41);  // STORE DTR AS SCENE 1
    d.setTc(300);
    d.send(Dtr0, 254);
    d.sendTwice(Cmd3, 0x2D);  // STORE DTR AS POWER ON LEVEL
    d.setTc(250);
    d.command(Activate);
    d.send(Dtr0, 50);
    d.sendTwice(Cmd3, 0x42);  // STORE DTR AS SCENE 2, without a temporary colour
    EXPECT_EQ(d.value16(SelectTc), 250) << "storing changed nothing shown";
    d.send(Cmd3, 0x11);  // GO TO SCENE 1
    EXPECT_EQ(d.query(Cmd3, 0xA0), 100);
    EXPECT_EQ(d.value16(SelectTc), 200);
    d.send(Cmd3, 0x12);  // GO TO SCENE 2
    EXPECT_EQ(d.query(Cmd3, 0xA0), 50);
    EXPECT_EQ(d.value16(SelectTc), 200) << "a scene without a colour leaves it";

    const gateway::LineFile saved = gateway::parseLineFile(gateway::formatLineFile(d.line.snapshot()), "mem");
    ASSERT_TRUE(saved.gears[0].colour.scenes[1]);
    EXPECT_EQ(saved.gears[0].colour.scenes[1]->tc, 200);
    EXPECT_FALSE(saved.gears[0].colour.scenes[2]);
    Colour again(saved);
    EXPECT_EQ(again.value16(SelectTc), 300) << "powered up with its power-on colour";
    again.send(Cmd3, 0x11);
    EXPECT_EQ(again.value16(SelectTc), 200);

    gateway::LineFile lastColour = saved;
    lastColour.gears[0].powerOnLevel = 0xFF;  // MASK: the level and colour it last had
    Colour last(lastColour);
    EXPECT_EQ(last.value16(SelectTc), 200);
}
