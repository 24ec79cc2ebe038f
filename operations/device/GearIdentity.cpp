#include "operations/device/GearIdentity.h"

#include "operations/DaliCommands.h"

#include <algorithm>

namespace gear_identity {

namespace {
namespace b = dali::bank0;
constexpr std::size_t SerialAt = b::IdentificationNumber - b::Gtin;
static_assert(b::GtinBytes == record::GtinBytes && b::IdentificationNumberBytes == record::SerialBytes);
}  // namespace

Bank0 ReadBank0(LinePort& line, unsigned a)
{
    // DTR1 is set for every gear afresh: an emergency query leaves a timer's
    // low byte there.
    line.sendFrame(dali::withData(dali::command::DataTransferRegister1, b::Bank), 1);
    line.sendFrame(dali::withData(dali::command::DataTransferRegister, b::Gtin), 1);
    Bank0 bytes;
    for (gear::Value& byte : bytes)
        byte = line.query(a, dali::ReadMemoryLocation);
    return bytes;
}

std::optional<record::GearIdentity> IdentityOf(const Bank0& bytes)
{
    const auto answered = [&](std::size_t first, std::size_t count) {
        return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(first),
                           bytes.begin() + static_cast<std::ptrdiff_t>(first + count),
                           [](const gear::Value& v) { return v.has_value(); });
    };
    if (!answered(0, record::GtinBytes) || !answered(SerialAt, record::SerialBytes))
        return std::nullopt;
    record::GearIdentity identity;
    for (std::size_t i = 0; i < record::GtinBytes; ++i)
        identity.gtin[i] = *bytes[i];
    for (std::size_t i = 0; i < record::SerialBytes; ++i)
        identity.serial[i] = *bytes[SerialAt + i];
    return identity;
}

std::optional<record::GearIdentity> ReadIdentity(LinePort& line, unsigned a) { return IdentityOf(ReadBank0(line, a)); }

}  // namespace gear_identity
