// Beside the dimmer panel, in the right column under "Localize": which
// physical gear this is (GTIN, firmware, serial number from memory bank 0)
// with a button that makes it show itself, and for a colour gear (device
// type 8) what it can do, its colour now and the controls that set one.
// Both boxes come and go with the panel.
#include "configurator/FormBuilders.h"
#include "configurator/LongOperation.h"
#include "configurator/Main.h"
#include "installation/GearIdentities.h"
#include "operations/device/GearIdentity.h"
#include "configurator/WindowLinePort.h"

#include "operations/device/Identify.h"
#include "report/ReportContent.h"
#include "report/ReportReadings.h"

#include <QDoubleSpinBox>
#include <QEvent>
#include <QSpinBox>

#include <cmath>

using namespace form_builders;

namespace {

constexpr int Left = 272;
constexpr int Width = 373;
constexpr int ValueLeft = 150;
constexpr int SetLeft = Width - 72;

const char* const IdentityCaptions[3] = {"GTIN", "Firmware version", "Serial number"};
const char* const IdentityNames[3] = {"LabelGtin", "LabelFirmware", "LabelSerial"};
const char* const ColourCaptions[3] = {"Colour type", "Colour temperature limits", "Colour now"};
const char* const ColourNames[3] = {"LabelColourType", "LabelColourLimits", "LabelColourNow"};
const char* const RgbwafNames[6] = {"SpinRed", "SpinGreen", "SpinBlue", "SpinWhite", "SpinAmber", "SpinFreecolour"};

// The two boxes are shown and hidden with the panel, whichever way it goes
// (opened, closed, swapped for the emergency panel and back).
class FollowPanel final : public QObject {
public:
    FollowPanel(QObject* parent, std::function<void(bool)> shown) : QObject(parent), shown_(std::move(shown)) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            shown_(event->type() == QEvent::Show);
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(bool)> shown_;
};

QSpinBox* Spin(QWidget* parent, const char* name, int x, int y, int w, int low, int high)
{
    auto* s = make<QSpinBox>(parent, name);
    s->setGeometry(x, y, w, 22);
    s->setRange(low, high);
    return s;
}

QDoubleSpinBox* Coordinate(QWidget* parent, const char* name, int x, int y)
{
    auto* s = make<QDoubleSpinBox>(parent, name);
    s->setGeometry(x, y, 62, 22);
    s->setDecimals(4);
    s->setRange(0.0, 0.9999);
    s->setSingleStep(0.01);
    return s;
}

std::uint16_t Steps(double coordinate)
{
    return static_cast<std::uint16_t>(std::min(std::lround(coordinate * 65536), 65534L));
}

}  // namespace

void TForm1::BuildGearColour()
{
    GroupIdentity = box(this, "GroupIdentity", "Identification", Left, 272, Width, 84);
    for (int row = 0; row < 3; ++row) {
        label(GroupIdentity, IdentityCaptions[row], 10, 20 + 18 * row, 130);
        IdentityValues[static_cast<std::size_t>(row)] = make<QLabel>(GroupIdentity, IdentityNames[row]);
        IdentityValues[static_cast<std::size_t>(row)]->setGeometry(ValueLeft - 40, 20 + 18 * row, 170, 18);
    }
    ButtonIdentify = button(GroupIdentity, "ButtonIdentify", "Identify", SetLeft - 20, 18, 82);

    GroupColour = box(this, "GroupColour", "Colour", Left, 362, Width, 200);
    for (int row = 0; row < 3; ++row) {
        label(GroupColour, ColourCaptions[row], 10, 20 + 18 * row, 150);
        ColourValues[static_cast<std::size_t>(row)] = make<QLabel>(GroupColour, ColourNames[row]);
        ColourValues[static_cast<std::size_t>(row)]->setGeometry(ValueLeft + 20, 20 + 18 * row, 190, 18);
    }
    label(GroupColour, "Colour temperature (K)", 10, 84, 150);
    SpinKelvin = Spin(GroupColour, "SpinKelvin", ValueLeft + 20, 82, 90, 1000, 20000);
    SpinKelvin->setSingleStep(100);
    ButtonSetKelvin = button(GroupColour, "ButtonSetKelvin", "Set", SetLeft, 81, 62);
    label(GroupColour, "x / y", 10, 112, 60);
    SpinX = Coordinate(GroupColour, "SpinX", ValueLeft + 20, 110);
    SpinY = Coordinate(GroupColour, "SpinY", ValueLeft + 86, 110);
    ButtonSetXy = button(GroupColour, "ButtonSetXy", "Set", SetLeft, 109, 62);
    label(GroupColour, "R G B W A F", 10, 140, 80);
    for (std::size_t i = 0; i < SpinRgbwaf.size(); ++i)
        SpinRgbwaf[i] = Spin(GroupColour, RgbwafNames[i], 86 + static_cast<int>(i) * 46, 138, 44, 0, dali::MaxLevel);
    ButtonSetRgbwaf = button(GroupColour, "ButtonSetRgbwaf", "Set", SetLeft, 166, 62);

    GroupIdentity->hide();
    GroupColour->hide();
    auto* follow = new FollowPanel(this, [this](bool shown) {
        GroupIdentity->setVisible(shown);
        GroupColour->setVisible(shown && ColourGearOpen);
        if (shown) {
            GroupIdentity->raise();
            GroupColour->raise();
        }
    });
    // Gone before the window's own parts: the panel's last hide, as the
    // window is taken apart, must not reach boxes already deleted.
    follow->setObjectName(QStringLiteral("FollowDimmerPanel"));
    Dimmer->installEventFilter(follow);
    connect(ButtonIdentify, &QPushButton::clicked, this, &TForm1::ButtonIdentifyClick);
    connect(ButtonSetKelvin, &QPushButton::clicked, this, &TForm1::ButtonSetKelvinClick);
    connect(ButtonSetXy, &QPushButton::clicked, this, &TForm1::ButtonSetXyClick);
    connect(ButtonSetRgbwaf, &QPushButton::clicked, this, &TForm1::ButtonSetRgbwafClick);
}

// "—" for a gear without memory bank 0, "unknown" for a byte not answered.
// Under a pending cancel every frame would be refused, each with its line:
// the panel's own readings have said so already.
void TForm1::ReadGearIdentity()
{
    if (CancelRequested) {
        for (QLabel* value : IdentityValues)
            value->setText(QString::fromLatin1(gear::Unknown));
        return;
    }
    WindowLinePort line(*this);
    const unsigned a = Record.view(SelectedItem).address();
    const report::Identification bytes = report::ReadIdentification(line, a);
    const std::vector<report::Row> rows = report::IdentificationInWords(bytes);
    for (std::size_t i = 0; i < IdentityValues.size() && i < rows.size(); ++i)
        IdentityValues[i]->setText(QString::fromStdString(rows[i].value));
    // The project knows the gear by what it just told, as after a report.
    if ((ScriptLoaded || ScriptModified) && record::KeepIdentity(ScriptBlock, a, gear_identity::IdentityOf(bytes))) {
        ScriptModified = 1;
        ShowIdentities();
    }
}

void TForm1::ReadGearColour()
{
    WindowLinePort line(*this);
    const unsigned a = Record.view(SelectedItem).address();
    ColourGearOpen = !CancelRequested && colour::IsColourGear(line, a).value_or(false);
    LastColour = ColourGearOpen ? colour::Read(line, a) : colour::Reading{};
    ShowGearColour();
    if (Dimmer->isVisible())  // read again while shown: no show event follows
        GroupColour->setVisible(ColourGearOpen);
}

// What the gear said, and only the controls of what it can do.
void TForm1::ShowGearColour()
{
    const colour::Reading& r = LastColour;
    ColourValues[0]->setText(QString::fromStdString(colour::TypeText(r)));
    ColourValues[1]->setText(QString::fromStdString(colour::LimitsText(r)));
    ColourValues[2]->setText(QString::fromStdString(colour::NowText(r)));
    const auto limits = colour::KelvinLimits(r);
    SpinKelvin->setEnabled(limits.has_value());
    ButtonSetKelvin->setEnabled(limits.has_value());
    if (limits)
        SpinKelvin->setRange(static_cast<int>(limits->first), static_cast<int>(limits->second));
    if (r.tc)
        SpinKelvin->setValue(static_cast<int>(colour::KelvinOf(*r.tc)));
    for (QWidget* w : {static_cast<QWidget*>(SpinX), static_cast<QWidget*>(SpinY), static_cast<QWidget*>(ButtonSetXy)})
        w->setEnabled(r.features.xy);
    if (r.x && r.y) {
        SpinX->setValue(*r.x / 65536.0);
        SpinY->setValue(*r.y / 65536.0);
    }
    for (std::size_t i = 0; i < SpinRgbwaf.size(); ++i) {
        SpinRgbwaf[i]->setEnabled(i < r.features.rgbwafChannels);
        if (r.rgbwaf[i])
            SpinRgbwaf[i]->setValue(*r.rgbwaf[i]);
    }
    ButtonSetRgbwaf->setEnabled(r.features.rgbwafChannels == 3 || r.features.rgbwafChannels == 6);
}

void TForm1::ColourSent(bool taken, const std::string& what)
{
    const std::string node = "Node " + std::to_string(SelectedItem);
    Log(node + (taken ? " - Sending colour " : " - The gear cannot take colour ") + what);
    if (EndedByLostLink("the colour may not have reached the gear"))
        return;
    WindowLinePort line(*this);
    LastColour = colour::Read(line, Record.view(SelectedItem).address());
    ShowGearColour();
}

void TForm1::ButtonSetKelvinClick()
{
    LongOperation op(*this, LongOperation::Cancel::Hidden);
    WindowLinePort line(*this);
    const auto kelvin = static_cast<unsigned>(SpinKelvin->value());
    const bool taken = colour::SetColourTemperature(line, Record.view(SelectedItem).address(), kelvin, LastColour);
    ColourSent(taken, std::to_string(kelvin) + " K");
}

void TForm1::ButtonSetXyClick()
{
    LongOperation op(*this, LongOperation::Cancel::Hidden);
    WindowLinePort line(*this);
    const bool taken = colour::SetXy(line, Record.view(SelectedItem).address(), Steps(SpinX->value()),
                                     Steps(SpinY->value()), LastColour);
    ColourSent(taken, "x " + SpinX->text().toStdString() + " y " + SpinY->text().toStdString());
}

void TForm1::ButtonSetRgbwafClick()
{
    LongOperation op(*this, LongOperation::Cancel::Hidden);
    WindowLinePort line(*this);
    std::vector<std::uint8_t> levels;
    std::string words;
    for (std::size_t i = 0; i < LastColour.features.rgbwafChannels && i < SpinRgbwaf.size(); ++i) {
        levels.push_back(static_cast<std::uint8_t>(SpinRgbwaf[i]->value()));
        words += (i ? ", " : "") + std::to_string(levels.back());
    }
    const bool taken = colour::SetRgbwaf(line, Record.view(SelectedItem).address(), levels, LastColour);
    ColourSent(taken, "RGBWAF " + words);
}

// A DALI-2 gear shows itself for about 10 s; an older one is blinked with
// "Blink On", which the installer stops as ever.
void TForm1::ButtonIdentifyClick()
{
    LongOperation op(*this, LongOperation::Cancel::Hidden);
    WindowLinePort line(*this);
    const unsigned a = Record.view(SelectedItem).address();
    const std::string node = "Node " + std::to_string(SelectedItem);
    const std::optional<bool> dali2 = identify::IsDali2(line, a);
    if (EndedByLostLink("the gear was not told to show itself"))
        return;
    if (!dali2) {
        Log(node + " - No answer");
    } else if (*dali2) {
        identify::SendIdentifyDevice(line, a);
        Log(node + " - Identify device");
    } else {
        Log(node + " - Not a DALI-2 gear: blinking instead");
        if (Button26->text() != QStringLiteral("Blink Off"))
            Button26Click();
    }
    EndedByLostLink("the gear may not have been told to show itself");
}
