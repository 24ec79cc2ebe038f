// The boxes beside the dimmer panel through the whole chain (window, pipe,
// plug-in, host, simulated line): a gear's identification from memory bank
// 0, IDENTIFY DEVICE or the blink, and a colour gear's colour read and set.
#include "tests/e2e/LiveSession.h"

#include "gateway/LineFile.h"

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

namespace e2e {
namespace {

constexpr unsigned A = 0;

// An RGB LED module with x/y (types 6 and 8), shown at red.
gateway::LineFile RgbGear()
{
    gateway::LineFile file;
    file.timing = gateway::Timing::zero();
    file.seed = 1;
    gateway::GearState g;
    g.shortAddress = A;
    g.deviceTypes = {6, 8};
    g.colour.xyCapable = true;
    g.colour.rgbwafChannels = 3;
    gateway::ColourPoint red;
    red.type = gateway::ColourType::Rgbwaf;
    red.rgbwaf = {254, 0, 0, 0, 0, 0};
    g.colour.shown = red;
    file.gears.push_back(g);
    return file;
}

// A tunable-white LED module (types 6 and 8, 153..370 mirek, shown at 250)
// with its identification, or a plain older gear without memory bank 0.
gateway::LineFile Gear(bool colour)
{
    gateway::LineFile file;
    file.timing = gateway::Timing::zero();
    file.seed = 1;
    gateway::GearState g;
    g.shortAddress = A;
    if (colour) {
        g.deviceTypes = {6, 8};
        g.colour.tcCapable = true;
        g.colour.shown = gateway::ColourPoint{};
        g.colour.shown->tc = 250;
        g.memoryBank0 = gateway::MemoryBank0{4099990000008, 2, 3, 0x4C554D0000000001};
    } else {
        g.deviceType = 6;
        g.memoryBank0.reset();
    }
    file.gears.push_back(g);
    return file;
}

std::string Text(TForm1& form, const char* label)
{
    return form_user::control<QLabel>(form, label)->text().toStdString();
}

nlohmann::json SavedGear(const LiveSession& session)
{
    std::ifstream in(session.lineFile());
    return nlohmann::json::parse(in)["gears"][0];
}

class DimmerColour : public ::testing::Test {
protected:
    void Open(bool colour) { Open(Gear(colour)); }
    void Open(const gateway::LineFile& line)
    {
        project = ProjectWithNodes({A}, 6);
        session = std::make_unique<LiveSession>(line, &project);
        ASSERT_TRUE(session->Started());
        ASSERT_TRUE(session->GoOnline());
        form_user::doubleClickItem(form_user::lightsRoot(session->form())->child(0));
        ASSERT_TRUE(form_user::control<QGroupBox>(session->form(), "Dimmer")->isVisible());
    }
    record::ProjectRecord project;
    std::unique_ptr<LiveSession> session;
};

TEST_F(DimmerColour, AColourGearShowsWhatItCanDoTakesAKelvinValueAndShowsItself)
{
    ASSERT_NO_FATAL_FAILURE(Open(true));
    TForm1& form = session->form();
    EXPECT_TRUE(form_user::control<QGroupBox>(form, "GroupIdentity")->isVisible());
    EXPECT_EQ(Text(form, "LabelGtin"), "4099990000008");
    EXPECT_EQ(Text(form, "LabelFirmware"), "2.3");
    EXPECT_EQ(Text(form, "LabelSerial"), std::to_string(0x4C554D0000000001ull));
    ASSERT_TRUE(form_user::control<QGroupBox>(form, "GroupColour")->isVisible());
    EXPECT_EQ(Text(form, "LabelColourType"), "Tc");
    EXPECT_EQ(Text(form, "LabelColourLimits"), "2703 K .. 6536 K");
    EXPECT_EQ(Text(form, "LabelColourNow"), "4000 K");
    auto* kelvin = form_user::control<QSpinBox>(form, "SpinKelvin");
    EXPECT_EQ(kelvin->minimum(), 2703);
    EXPECT_EQ(kelvin->maximum(), 6536);
    EXPECT_FALSE(form_user::control<QPushButton>(form, "ButtonSetXy")->isEnabled()) << "not xy capable";

    kelvin->setValue(5000);
    form_user::click(form, "ButtonSetKelvin");
    EXPECT_EQ(session->LogLines().back(), "Node 0 - Sending colour 5000 K");
    EXPECT_EQ(Text(form, "LabelColourNow"), "5000 K") << "read back from the gear";

    form_user::click(form, "ButtonIdentify");
    EXPECT_EQ(session->LogLines().back(), "Node 0 - Identify device");

    // The emergency panel's swap and "Close" take the boxes with the panel.
    form_user::click(form, "Cerrar");
    EXPECT_FALSE(form_user::control<QGroupBox>(form, "GroupColour")->isVisible());
    EXPECT_FALSE(form_user::control<QGroupBox>(form, "GroupIdentity")->isVisible());
    ASSERT_EQ(session->Finish(false), 0);
    const nlohmann::json gear = SavedGear(*session);
    EXPECT_EQ(gear["colour"]["shown"], nlohmann::json::parse(R"({"tc_mirek": 200})"));
    EXPECT_TRUE(gear.contains("identify_until_ms")) << "the gear was told IDENTIFY DEVICE";
}

TEST_F(DimmerColour, AnOlderPlainGearShowsDashesNoColourBoxAndBlinksToBeFound)
{
    ASSERT_NO_FATAL_FAILURE(Open(false));
    TForm1& form = session->form();
    EXPECT_TRUE(form_user::control<QGroupBox>(form, "GroupIdentity")->isVisible());
    for (const char* label : {"LabelGtin", "LabelFirmware", "LabelSerial"})
        EXPECT_EQ(Text(form, label), "\u2014") << label;
    EXPECT_FALSE(form_user::control<QGroupBox>(form, "GroupColour")->isVisible());

    form_user::click(form, "ButtonIdentify");
    EXPECT_EQ(session->LogLines().back(), "Node 0 - Not a DALI-2 gear: blinking instead");
    EXPECT_EQ(form_user::control<QPushButton>(form, "Button26")->text().toStdString(), "Blink Off");
    form_user::click(form, "Button26");  // stop it again
    ASSERT_EQ(session->Finish(false), 0);
    EXPECT_FALSE(SavedGear(*session).contains("identify_until_ms"));
}

TEST_F(DimmerColour, AnRgbGearTakesItsThreeLevelsAndAnXyPoint)
{
    ASSERT_NO_FATAL_FAILURE(Open(RgbGear()));
    TForm1& form = session->form();
    EXPECT_EQ(Text(form, "LabelColourType"), "xy, RGBWAF 3");
    EXPECT_EQ(Text(form, "LabelColourLimits"), "\u2014") << "not Tc capable";
    EXPECT_EQ(Text(form, "LabelColourNow"), "RGBWAF 254, 0, 0");
    EXPECT_FALSE(form_user::control<QPushButton>(form, "ButtonSetKelvin")->isEnabled());
    EXPECT_FALSE(form_user::control<QSpinBox>(form, "SpinWhite")->isEnabled()) << "three channels";

    form_user::control<QSpinBox>(form, "SpinGreen")->setValue(128);
    form_user::click(form, "ButtonSetRgbwaf");
    EXPECT_EQ(session->LogLines().back(), "Node 0 - Sending colour RGBWAF 254, 128, 0");
    EXPECT_EQ(Text(form, "LabelColourNow"), "RGBWAF 254, 128, 0");

    form_user::control<QDoubleSpinBox>(form, "SpinX")->setValue(0.3127);
    form_user::control<QDoubleSpinBox>(form, "SpinY")->setValue(0.329);
    form_user::click(form, "ButtonSetXy");
    EXPECT_EQ(Text(form, "LabelColourNow"), "x 0.3127 y 0.3290");
    ASSERT_EQ(session->Finish(false), 0);
}

// The README's picture of the colour controls (scripts/screenshots.sh).
TEST(DemoViews, TheDimmerPanelOfAColourGear)
{
    record::ProjectRecord project = ProjectWithNodes({A}, 6);
    LiveSession session(Gear(true), &project);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    form_user::clickItem(form_user::lightsRoot(session.form())->child(0));
    form_user::doubleClickItem(form_user::lightsRoot(session.form())->child(0));
    ASSERT_TRUE(form_user::control<QGroupBox>(session.form(), "GroupColour")->isVisible());
    QCoreApplication::processEvents();
    session.Screenshot("view-dimmer-colour");
    ASSERT_EQ(session.Finish(false), 0);
}

}  // namespace
}  // namespace e2e
