/*
 * Reads and sets the colour of one gear over the line and puts the result into words. Read fills a
 * Reading with the gear's features, limits and present colour; the setters take that Reading to
 * refuse what the gear cannot do before anything is sent, and the text functions render it without
 * touching the line. Values travel through the data transfer registers, which all these exchanges
 * share, so each register load must stay directly ahead of the command or query that uses it.
 */
#include "operations/device/Colour.h"

#include "common/TextFormat.h"
#include "operations/DaliCommands.h"
#include "operations/device/GearParameters.h"

#include <cmath>

namespace colour {

namespace c = dali::colour;
namespace cmd = dali::command;

namespace {

void Dtr(LinePort& line, const dali::Command& dtr, std::uint8_t value)
{
    line.sendFrame(dali::withData(dtr, value), 1);
}

void Command(LinePort& line, unsigned a, const dali::Command& command)
{
    // ENABLE DEVICE TYPE holds for the next command alone, so it is sent anew each time and
    // nothing may come between the two frames.
    line.enableDeviceType(command.deviceType);
    line.sendFrame(dali::toShortAddress(a, command), 1);
}

std::optional<std::uint8_t> Query(LinePort& line, unsigned a, const dali::Command& query)
{
    line.enableDeviceType(query.deviceType);
    return line.query(a, query.opcode);
}

void Dtr16(LinePort& line, std::uint16_t value)
{
    // Low byte in DTR0, high byte in DTR1: 370 (0x0172) goes out as 0x72, then 0x01.
    Dtr(line, cmd::DataTransferRegister, static_cast<std::uint8_t>(value & 0xFF));
    Dtr(line, cmd::DataTransferRegister1, static_cast<std::uint8_t>(value >> 8));
}

// QUERY COLOUR VALUE of a 16-bit value: the high byte answered, the low
// byte read back from DTR0. MASK means the gear has no such value now.
Value16 Value(LinePort& line, unsigned a, std::uint8_t selector)
{
    Dtr(line, cmd::DataTransferRegister, selector);
    const std::optional<std::uint8_t> high = Query(line, a, cmd::QueryColourValue);
    if (!high)
        return std::nullopt;
    // The colour query has replaced the selector in DTR0 with the low byte, so this must be read
    // before any other register load. It is a general query and needs no device type enabled.
    const std::optional<std::uint8_t> low = line.query(a, cmd::QueryContentDtr0.opcode);
    if (!low)
        return std::nullopt;
    const auto value = static_cast<std::uint16_t>(*high << 8 | *low);
    // A value the gear lacks and a missing answer both come back empty; callers cannot tell them
    // apart.
    return value == c::Mask16 ? Value16{} : Value16{value};
}

std::optional<std::uint8_t> Value8(LinePort& line, unsigned a, std::uint8_t selector)
{
    Dtr(line, cmd::DataTransferRegister, selector);
    const std::optional<std::uint8_t> v = Query(line, a, cmd::QueryColourValue);
    // An empty v compares unequal to Mask and is returned as it is, still empty.
    return v == dali::Mask ? std::nullopt : v;
}

// The first active bit in this order decides; with none set there is no colour type to report.
std::optional<Type> ShownBy(std::uint8_t status)
{
    if (status & c::TcActive)
        return Type::Tc;
    if (status & c::XyActive)
        return Type::Xy;
    if (status & c::RgbwafActive)
        return Type::Rgbwaf;
    if (status & c::PrimaryNActive)
        return Type::PrimaryN;
    return std::nullopt;
}

void ReadShown(LinePort& line, unsigned a, Reading& r)
{
    // Dereferences r.shown, so the caller must have checked that it is set.
    switch (*r.shown) {
    case Type::Tc: r.tc = Value(line, a, c::value::ColourTemperature); break;
    case Type::Xy:
        r.x = Value(line, a, c::value::XCoordinate);
        r.y = Value(line, a, c::value::YCoordinate);
        break;
    case Type::Rgbwaf:
        // The channel selectors follow one another from red. The count comes from the gear's
        // answer, so the array size bounds the loop as well.
        for (unsigned i = 0; i < r.features.rgbwafChannels && i < r.rgbwaf.size(); ++i)
            r.rgbwaf[i] = Value8(line, a, static_cast<std::uint8_t>(c::value::RedDimLevel + i));
        break;
    case Type::PrimaryN: break;
    }
}

// The temporary values set before this take effect in the gear only with ACTIVATE, so each setter
// ends with it.
void Activate(LinePort& line, unsigned a) { Command(line, a, cmd::Activate); }

std::string Coordinate(std::uint16_t v) { return text::format("%.4f", v / 65536.0); }

}  // namespace

Features FeaturesOf(std::uint8_t answer)
{
    // The initialisers are positional and must keep the order of the fields in Features.
    return {(answer & c::XyCapable) != 0, (answer & c::TcCapable) != 0,
            static_cast<unsigned>(answer >> c::PrimariesShift) & c::CountMask,
            static_cast<unsigned>(answer >> c::RgbwafChannelsShift) & c::CountMask};
}

// Mirek is a million divided by kelvin: 370 gives 2703 K. Zero stays zero rather than dividing by
// it.
unsigned KelvinOf(std::uint16_t mirek) { return mirek == 0 ? 0 : static_cast<unsigned>(std::lround(1e6 / mirek)); }

std::uint16_t MirekOf(unsigned kelvin)
{
    if (kelvin == 0)
        return c::Mask16;
    // Very low temperatures exceed 16 bits (10 K would be 100000 mirek); the cap also keeps a real
    // value from turning into MASK.
    return static_cast<std::uint16_t>(std::min<long>(std::lround(1e6 / kelvin), c::Mask16 - 1));
}

// Empty means the gear did not tell its type, false that colour was not found among its types.
// Each question is a single attempt.
std::optional<bool> IsColourGear(LinePort& line, unsigned a)
{
    const auto once = [&line, a](const dali::Command& query) -> std::optional<std::uint8_t> {
        const commissioning::Reply r = line.attempt(dali::toShortAddress(a, query));
        return r.answered() ? std::optional<std::uint8_t>(r.d2) : std::nullopt;
    };
    const std::optional<std::uint8_t> type = once(cmd::QueryDeviceType);
    if (!type)
        return std::nullopt;
    if (*type != dali::SeveralDeviceTypes)
        return *type == c::DeviceType;
    // QUERY NEXT DEVICE TYPE continues the list begun by the query above, so no other command may
    // go to the gear in between. Types come in ascending order, hence a higher one ends the
    // search; the bound of 16 stops a gear that keeps answering.
    for (unsigned listed = 0; listed < 16; ++listed) {
        const std::optional<std::uint8_t> next = once(cmd::QueryNextDeviceType);
        if (!next || *next == dali::NoNextDeviceType || *next > c::DeviceType)
            return false;
        if (*next == c::DeviceType)
            return true;
    }
    return false;
}

Reading Read(LinePort& line, unsigned a)
{
    Reading r;
    r.featuresByte = Query(line, a, cmd::QueryColourTypeFeatures);
    // Without the features byte the rest of the Reading stays empty, and the setters refuse it.
    if (!r.featuresByte)
        return r;
    r.features = FeaturesOf(*r.featuresByte);
    if (r.features.tc) {
        r.tcCoolest = Value(line, a, c::value::TcCoolest);
        r.tcWarmest = Value(line, a, c::value::TcWarmest);
        r.tcPhysicalCoolest = Value(line, a, c::value::TcPhysicalCoolest);
        r.tcPhysicalWarmest = Value(line, a, c::value::TcPhysicalWarmest);
    }
    // The gear brings its report of the colour up to date at QUERY ACTUAL
    // LEVEL (IEC 62386-209), so that one comes first.
    line.query(a, dali::QueryActualLevel);
    if (const std::optional<std::uint8_t> status = Query(line, a, cmd::QueryColourStatus))
        r.shown = ShownBy(*status);
    if (r.shown)
        ReadShown(line, a, r);
    return r;
}

std::optional<std::pair<unsigned, unsigned>> KelvinLimits(const Reading& r)
{
    if (!r.features.tc || !r.tcCoolest || !r.tcWarmest)
        return std::nullopt;
    // Kelvin runs against mirek, so the warmest limit becomes the lower bound: 153 to 370 mirek
    // yields the pair 2703, 6536.
    return std::make_pair(KelvinOf(*r.tcWarmest), KelvinOf(*r.tcCoolest));
}

bool SetColourTemperature(LinePort& line, unsigned a, unsigned kelvin, const Reading& gear)
{
    const auto limits = KelvinLimits(gear);
    // Limits that could not be read refuse the change too. A true result means the checks passed;
    // no answer from the gear is examined.
    if (!limits || kelvin < limits->first || kelvin > limits->second)
        return false;
    Dtr16(line, MirekOf(kelvin));
    Command(line, a, cmd::SetTemporaryColourTemperature);
    Activate(line, a);
    return true;
}

bool SetXy(LinePort& line, unsigned a, std::uint16_t x, std::uint16_t y, const Reading& gear)
{
    if (!gear.features.xy)
        return false;
    Dtr16(line, x);
    // x must be taken over here, because loading y overwrites the same two registers.
    Command(line, a, cmd::SetTemporaryXCoordinate);
    Dtr16(line, y);
    Command(line, a, cmd::SetTemporaryYCoordinate);
    Activate(line, a);
    return true;
}

bool SetRgbwaf(LinePort& line, unsigned a, const std::vector<std::uint8_t>& levels, const Reading& gear)
{
    // Levels come as RGB or as RGB plus WAF. A gear with four channels accepts three levels but
    // refuses six.
    if (gear.features.rgbwafChannels == 0 || levels.size() > gear.features.rgbwafChannels ||
        (levels.size() != 3 && levels.size() != 6))
        return false;
    const auto three = [&](std::size_t first, const dali::Command& set) {
        Dtr(line, cmd::DataTransferRegister, levels[first]);
        Dtr(line, cmd::DataTransferRegister1, levels[first + 1]);
        Dtr(line, cmd::DataTransferRegister2, levels[first + 2]);
        Command(line, a, set);
    };
    three(0, cmd::SetTemporaryRgbDimLevel);
    // Both triples are stored as temporary values before the single ACTIVATE, so all six channels
    // change together.
    if (levels.size() == 6)
        three(3, cmd::SetTemporaryWafDimLevel);
    Activate(line, a);
    return true;
}

std::string TypeText(const Reading& r)
{
    if (!r.answered())
        return gear::Unknown;
    std::string words;
    const auto add = [&words](const std::string& w) { words += (words.empty() ? "" : ", ") + w; };
    if (r.features.tc)
        add("Tc");
    if (r.features.xy)
        add("xy");
    if (r.features.primaries)
        add("primary N " + std::to_string(r.features.primaries));
    if (r.features.rgbwafChannels)
        add("RGBWAF " + std::to_string(r.features.rgbwafChannels));
    // "none" is a gear that answered but named no colour type, unlike the unknown text for one
    // that was silent.
    return words.empty() ? "none" : words;
}

std::string LimitsText(const Reading& r)
{
    if (!r.answered())
        return gear::Unknown;
    // A dash says that limits do not apply; the unknown text below says that they apply but were
    // not read.
    if (!r.features.tc)
        return "\u2014";
    const auto limits = KelvinLimits(r);
    return limits ? text::format("%u K .. %u K", limits->first, limits->second) : std::string(gear::Unknown);
}

std::string NowText(const Reading& r)
{
    if (!r.answered() || !r.shown)
        return gear::Unknown;
    switch (*r.shown) {
    case Type::Tc: return r.tc ? text::format("%u K", KelvinOf(*r.tc)) : std::string(gear::Unknown);
    case Type::Xy: return r.x && r.y ? "x " + Coordinate(*r.x) + " y " + Coordinate(*r.y) : std::string(gear::Unknown);
    case Type::Rgbwaf: {
        std::string levels;
        // A channel without a value keeps its place as "?", so the later levels do not shift.
        for (unsigned i = 0; i < r.features.rgbwafChannels && i < r.rgbwaf.size(); ++i)
            levels += (i ? ", " : "") + (r.rgbwaf[i] ? std::to_string(*r.rgbwaf[i]) : std::string("?"));
        return "RGBWAF " + levels;
    }
    case Type::PrimaryN: return "primary N";
    }
    return gear::Unknown;
}

}  // namespace colour
