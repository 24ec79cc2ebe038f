// IEC 62386-209, device type 8: the colour control of a DaliGear.
//
// A colour reaches the gear in two steps: the SET TEMPORARY commands fill the
// temporary colour from DTR0, DTR1 (high byte of 16-bit values) and DTR2, and
// ACTIVATE makes it the colour shown (so does an arc power command, when the
// gear's auto activation is on). A temporary colour never activated changes
// nothing. A colour temperature outside the stored limits is clipped to the
// limit and flagged in the colour status.
#include "gateway/DaliGear.h"

#include <algorithm>

namespace gateway {

using namespace commands;

namespace {

constexpr std::uint8_t ExtendedVersion = 1;

std::uint8_t typeBit(ColourType type)
{
    switch (type) {
    case ColourType::Xy: return colour_status::XyActive;
    case ColourType::Tc: return colour_status::TcActive;
    case ColourType::Primary: return colour_status::PrimaryNActive;
    case ColourType::Rgbwaf: return colour_status::RgbwafActive;
    }
    return 0;
}

}  // namespace

// What the gear shows before any colour was sent: its first colour type.
std::optional<ColourPoint> DaliGear::deliveredColour(const ColourState& c)
{
    ColourPoint p;
    p.tc = c.tcPhysicalWarmest;
    if (c.tcCapable)
        p.type = ColourType::Tc;
    else if (c.xyCapable)
        p.type = ColourType::Xy;
    else if (c.primaries > 0)
        p.type = ColourType::Primary;
    else if (c.rgbwafChannels > 0)
        p.type = ColourType::Rgbwaf;
    else
        return std::nullopt;
    return p;
}

bool DaliGear::colourGear() const { return s_.hasType(ColourDeviceType); }

std::uint16_t DaliGear::dtr16() const { return static_cast<std::uint16_t>(dtr1_ << 8 | dtr_); }

std::optional<std::uint8_t> DaliGear::colourCommand(ColourCommand command, std::uint8_t opcode)
{
    if (opcode == QueryExtendedVersionNumber)
        return ExtendedVersion;
    ColourState& c = s_.colour;
    switch (command) {
    case ColourCommand::SetTemporaryXCoordinate:
        if (c.xyCapable)
            temporary_.x = dtr16(), temporary_.type = ColourType::Xy;
        return std::nullopt;
    case ColourCommand::SetTemporaryYCoordinate:
        if (c.xyCapable)
            temporary_.y = dtr16(), temporary_.type = ColourType::Xy;
        return std::nullopt;
    case ColourCommand::SetTemporaryColourTemperature:
        if (c.tcCapable)
            temporary_.tc = dtr16(), temporary_.type = ColourType::Tc;
        return std::nullopt;
    case ColourCommand::SetTemporaryPrimaryNDimLevel:
        if (dtr2_ < c.primaries)
            temporary_.primary[dtr2_] = dtr16(), temporary_.type = ColourType::Primary;
        return std::nullopt;
    case ColourCommand::SetTemporaryRgbDimLevel: setTemporaryRgbwaf(0); return std::nullopt;
    case ColourCommand::SetTemporaryWafDimLevel: setTemporaryRgbwaf(3); return std::nullopt;
    case ColourCommand::SetTemporaryRgbwafControl:
        if (c.rgbwafChannels > 0)
            temporary_.rgbwafControl = dtr_, temporary_.type = ColourType::Rgbwaf;
        return std::nullopt;
    case ColourCommand::CopyReportToTemporary: copyReportToTemporary(); return std::nullopt;
    case ColourCommand::Activate: activateColour(); return std::nullopt;
    case ColourCommand::XCoordinateStepUp: stepXy(&ColourPoint::x, +1); return std::nullopt;
    case ColourCommand::XCoordinateStepDown: stepXy(&ColourPoint::x, -1); return std::nullopt;
    case ColourCommand::YCoordinateStepUp: stepXy(&ColourPoint::y, +1); return std::nullopt;
    case ColourCommand::YCoordinateStepDown: stepXy(&ColourPoint::y, -1); return std::nullopt;
    case ColourCommand::ColourTemperatureStepCooler: stepTc(-1); return std::nullopt;
    case ColourCommand::ColourTemperatureStepWarmer: stepTc(+1); return std::nullopt;
    case ColourCommand::StoreColourTemperatureLimit: storeTcLimit(); return std::nullopt;
    case ColourCommand::StoreGearFeaturesStatus: c.autoActivation = dtr_ & AutoActivation; return std::nullopt;
    case ColourCommand::QueryGearFeaturesStatus: return c.autoActivation ? AutoActivation : 0;
    case ColourCommand::QueryColourStatus: return colourStatus();
    case ColourCommand::QueryColourTypeFeatures:
        return static_cast<std::uint8_t>(
            (c.xyCapable ? colour_features::XyCapable : 0) | (c.tcCapable ? colour_features::TcCapable : 0) |
            c.primaries << colour_features::PrimariesShift | c.rgbwafChannels << colour_features::RgbwafChannelsShift);
    case ColourCommand::QueryColourValue: return colourValue();
    case ColourCommand::QueryRgbwafControl:
        return c.rgbwafChannels > 0 ? c.rgbwafControl : std::optional<std::uint8_t>(Mask);
    case ColourCommand::QueryAssignedColour:
        // Channel n carries colour n + 1 (red 1 .. freecolour 6).
        return dtr_ < c.rgbwafChannels ? static_cast<std::uint8_t>(dtr_ + 1) : Mask;
    // The primaries' coordinates, linked channels and calibration are not
    // modelled: the commands are taken and change nothing.
    case ColourCommand::StoreTyPrimaryN:
    case ColourCommand::StoreXyCoordinatePrimaryN:
    case ColourCommand::AssignColourToLinkedChannel:
    case ColourCommand::StartAutoCalibration: return std::nullopt;
    }
    return std::nullopt;
}

// RGB from DTR0, DTR1, DTR2 (first = 0), or white, amber, freecolour (first = 3).
void DaliGear::setTemporaryRgbwaf(std::size_t first)
{
    if (s_.colour.rgbwafChannels <= first)
        return;
    temporary_.rgbwaf[first] = dtr_;
    temporary_.rgbwaf[first + 1] = dtr1_;
    temporary_.rgbwaf[first + 2] = dtr2_;
    temporary_.type = ColourType::Rgbwaf;
}

void DaliGear::copyReportToTemporary()
{
    const std::optional<ColourPoint>& shown = s_.colour.shown;
    if (!shown)
        return;
    temporary_ = TemporaryColour{};
    temporary_.type = shown->type;
    temporary_.x = shown->x;
    temporary_.y = shown->y;
    temporary_.tc = shown->tc;
    temporary_.primary = shown->primary;
    temporary_.rgbwaf = shown->rgbwaf;
    temporary_.rgbwafControl = s_.colour.rgbwafControl;
}

// The colour ACTIVATE would show: the values of the temporary colour that are
// set, over the colour shown. Nothing when no temporary colour is set.
std::optional<ColourPoint> DaliGear::temporaryPoint(bool* clipped) const
{
    const ColourState& c = s_.colour;
    if (!temporary_.type)
        return std::nullopt;
    ColourPoint p = c.shown.value_or(ColourPoint{});
    p.type = *temporary_.type;
    switch (p.type) {
    case ColourType::Xy:
        if (temporary_.x != Mask16)
            p.x = temporary_.x;
        if (temporary_.y != Mask16)
            p.y = temporary_.y;
        break;
    case ColourType::Tc:
        if (temporary_.tc != Mask16) {
            p.tc = std::clamp(temporary_.tc, c.tcCoolest, c.tcWarmest);
            if (clipped)
                *clipped = p.tc != temporary_.tc;
        }
        break;
    case ColourType::Primary:
        for (std::size_t n = 0; n < c.primaries; ++n)
            if (temporary_.primary[n] != Mask16)
                p.primary[n] = temporary_.primary[n];
        break;
    case ColourType::Rgbwaf:
        for (std::size_t i = 0; i < c.rgbwafChannels; ++i)
            if (temporary_.rgbwaf[i] != Mask)
                p.rgbwaf[i] = temporary_.rgbwaf[i];
        break;
    }
    return p;
}

// The temporary colour becomes the colour shown and is cleared (MASK).
void DaliGear::activateColour()
{
    bool clipped = false;
    const std::optional<ColourPoint> p = temporaryPoint(&clipped);
    if (!p)
        return;
    if (p->type == ColourType::Tc)
        tcOutOfRange_ = clipped;
    if (p->type == ColourType::Rgbwaf && temporary_.rgbwafControl != Mask)
        s_.colour.rgbwafControl = temporary_.rgbwafControl;
    s_.colour.shown = p;
    temporary_ = TemporaryColour{};
}

// What a scene or the power-on level keeps: the temporary colour. Without
// one it keeps none (MASK), and its recall leaves the colour as it is.
std::optional<ColourPoint> DaliGear::colourToKeep() const { return temporaryPoint(nullptr); }

// A step moves the coordinate at once, and only while xy is the colour type shown.
void DaliGear::stepXy(std::uint16_t ColourPoint::*coordinate, int direction)
{
    std::optional<ColourPoint>& shown = s_.colour.shown;
    if (!shown || shown->type != ColourType::Xy)
        return;
    const int moved = int{(*shown).*coordinate} + direction * int{XyStep};
    (*shown).*coordinate = static_cast<std::uint16_t>(std::clamp(moved, 0, int{Mask16} - 1));
}

// One mirek at once, while Tc is shown; at a limit the colour stays and the
// status says it is out of range.
void DaliGear::stepTc(int direction)
{
    std::optional<ColourPoint>& shown = s_.colour.shown;
    if (!shown || shown->type != ColourType::Tc)
        return;
    const int next = int{shown->tc} + direction;
    const bool inside = next >= s_.colour.tcCoolest && next <= s_.colour.tcWarmest;
    tcOutOfRange_ = !inside;
    if (inside)
        shown->tc = static_cast<std::uint16_t>(next);
}

// DTR2 names the limit, DTR1:DTR0 its value; the stored limits stay within
// the physical ones and coolest never passes warmest. MASK stores nothing.
void DaliGear::storeTcLimit()
{
    ColourState& c = s_.colour;
    const std::uint16_t value = dtr16();
    if (!c.tcCapable || value == Mask16)
        return;
    switch (static_cast<TcLimit>(dtr2_)) {
    case TcLimit::Coolest: c.tcCoolest = std::clamp(value, c.tcPhysicalCoolest, c.tcWarmest); break;
    case TcLimit::Warmest: c.tcWarmest = std::clamp(value, c.tcCoolest, c.tcPhysicalWarmest); break;
    case TcLimit::PhysicalCoolest: c.tcPhysicalCoolest = std::min(value, c.tcPhysicalWarmest); break;
    case TcLimit::PhysicalWarmest: c.tcPhysicalWarmest = std::max(value, c.tcPhysicalCoolest); break;
    default: return;
    }
    c.tcCoolest = std::clamp(c.tcCoolest, c.tcPhysicalCoolest, c.tcPhysicalWarmest);
    c.tcWarmest = std::clamp(c.tcWarmest, c.tcCoolest, c.tcPhysicalWarmest);
}

std::uint8_t DaliGear::colourStatus() const
{
    std::uint8_t b = 0;
    if (tcOutOfRange_)
        b |= colour_status::TcOutOfRange;
    if (s_.colour.shown)
        b |= typeBit(s_.colour.shown->type);
    return b;
}

// A 16-bit value: its high byte answers, its low byte goes to DTR0.
std::uint8_t DaliGear::answer16(std::uint16_t value)
{
    dtr_ = static_cast<std::uint8_t>(value & 0xFF);
    return static_cast<std::uint8_t>(value >> 8);
}

// Values 0..15 of a colour (the colour shown, or the temporary one); only
// the values of its colour type are known, the rest answer MASK.
std::uint8_t DaliGear::colourPointValue(std::uint8_t index, const std::optional<ColourPoint>& p, bool temporary)
{
    const ColourState& c = s_.colour;
    const auto known = [&](ColourType type) { return p && (temporary || p->type == type); };
    if (index <= colour_value::ColourTemperature) {
        const ColourType type = index == colour_value::ColourTemperature ? ColourType::Tc : ColourType::Xy;
        const std::uint16_t value = index == colour_value::XCoordinate   ? (p ? p->x : Mask16)
                                    : index == colour_value::YCoordinate ? (p ? p->y : Mask16)
                                                                         : (p ? p->tc : Mask16);
        return answer16(known(type) ? value : Mask16);
    }
    if (index < colour_value::RedDimLevel) {
        const std::size_t n = index - colour_value::PrimaryNDimLevel0;
        return answer16(known(ColourType::Primary) && n < c.primaries ? p->primary[n] : Mask16);
    }
    if (index < colour_value::RgbwafControl) {
        const std::size_t i = index - colour_value::RedDimLevel;
        return known(ColourType::Rgbwaf) && i < c.rgbwafChannels ? p->rgbwaf[i] : Mask;
    }
    return c.rgbwafChannels > 0 ? (temporary ? temporary_.rgbwafControl : c.rgbwafControl) : Mask;
}

// QUERY COLOUR VALUE: DTR0 selects.
std::uint8_t DaliGear::colourValue()
{
    namespace v = colour_value;
    const ColourState& c = s_.colour;
    const std::uint8_t selector = dtr_;
    if (selector <= v::RgbwafControl)
        return colourPointValue(selector, c.shown, false);
    if (selector >= v::Report && selector < v::ReportColourType)
        return colourPointValue(static_cast<std::uint8_t>(selector - v::Report), c.shown, false);
    if (selector == v::ReportColourType)
        return c.shown ? typeBit(c.shown->type) : Mask;
    if (selector >= v::Temporary && selector < v::TemporaryColourType) {
        std::optional<ColourPoint> t;
        if (temporary_.type) {
            t = ColourPoint{*temporary_.type, temporary_.x,       temporary_.y,
                            temporary_.tc,    temporary_.primary, temporary_.rgbwaf};
        }
        return colourPointValue(static_cast<std::uint8_t>(selector - v::Temporary), t, true);
    }
    if (selector == v::TemporaryColourType)
        return temporary_.type ? typeBit(*temporary_.type) : Mask;
    if (selector == v::NumberOfPrimaries)
        return c.primaries;
    const auto limit = [&](std::uint16_t value) { return answer16(c.tcCapable ? value : Mask16); };
    switch (selector) {
    case v::TcCoolest: return limit(c.tcCoolest);
    case v::TcPhysicalCoolest: return limit(c.tcPhysicalCoolest);
    case v::TcWarmest: return limit(c.tcWarmest);
    case v::TcPhysicalWarmest: return limit(c.tcPhysicalWarmest);
    default: return answer16(Mask16);  // the primaries' coordinates, reserved selectors
    }
}

// ---- colour with levels, scenes and power-on --------------------------------------

void DaliGear::colourAtPowerUp()
{
    if (!colourGear())
        return;
    ColourState& c = s_.colour;
    if (!c.shown)
        c.shown = deliveredColour(c);
    if (s_.powerOnLevel != Mask && c.powerOn)
        c.shown = c.powerOn;
}

void DaliGear::autoActivateColour()
{
    if (colourGear() && s_.colour.autoActivation)
        activateColour();
}

void DaliGear::recallSceneColour(std::uint8_t scene)
{
    if (colourGear() && s_.colour.scenes[scene])
        s_.colour.shown = s_.colour.scenes[scene];
}

void DaliGear::keepColourWith(std::optional<ColourPoint>& kept, bool keep)
{
    if (!colourGear())
        return;
    kept = keep ? colourToKeep() : std::nullopt;
}

void DaliGear::resetColour()
{
    if (!colourGear())
        return;
    ColourState& c = s_.colour;
    c.scenes = {};
    c.powerOn.reset();
    c.tcCoolest = c.tcPhysicalCoolest;
    c.tcWarmest = c.tcPhysicalWarmest;
    temporary_ = TemporaryColour{};
    tcOutOfRange_ = false;
}

}  // namespace gateway
