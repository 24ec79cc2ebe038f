/*
 * Writes a device model as tab-separated lines, parameters first and then communication objects,
 * each group in its stored order.
 */
#include "ets3/ProjectDump.h"

#include <cstdio>

namespace ets3host {

namespace {

void DumpValue(const ParameterValue& value, std::ostream& out)
{
    if (const auto* text = std::get_if<std::string>(&value))
        out << *text;
    else
        out << std::get<std::int32_t>(value);
}

std::string TwoHexDigits(std::uint8_t byte)
{
    // Room for two digits and the closing NUL; the zero padding turns 12 into "0c", so the column
    // keeps its width.
    char text[3];
    std::snprintf(text, sizeof text, "%02x", byte);
    return text;
}

}  // namespace

void DumpProject(const DeviceModel& model, std::ostream& out)
{
    for (const Parameter& p : model.parameters) {
        out << "param " << p.number << '\t';
        DumpValue(p.value, out);
        out << '\n';
    }
    for (const CommObject& o : model.commObjects)
        out << "object " << o.key << '\t' << o.name << '\t' << TwoHexDigits(ConfigurationByte(o)) << '\n';
}

}  // namespace ets3host
