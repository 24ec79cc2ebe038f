// What the host makes sure of before it writes to a device through knxd:
// that the device at the address is the gateway (its mask version), that the
// key opens its memory (the access level granted), and who made it (the
// device object's manufacturer ID and serial number), as the engineering
// tool does before a download.
//
// Pure functions and plain data: KnxBus runs the services and asks these
// for the verdict and the words. The key is a setting: it appears in no
// text made here; TelegramHex hides it in a traced telegram.
#pragma once

#include "common/DeviceIdentity.h"
#include "knx/Address.h"
#include "knx/Transport.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace knxbus {

// The key for A_Authorize_Request when none is given: an unprotected
// device's.
inline constexpr std::uint32_t DefaultKey = 0xFFFFFFFF;
// Exactly 8 hex digits ("FFFFFFFF", "12ab34CD"); nothing otherwise.
std::optional<std::uint32_t> ParseKey(std::string_view text);

// Where the key may come from besides --key, whose value every local user
// sees in ps: a file (--key-file, its first line) or this variable.
inline constexpr const char* KeyVariable = "LUMAR_KEY";
// The key's text from `given` (--key, already checked), else the file
// `keyFile`, else the variable; empty when none holds one (the default
// key). A file that cannot be read or a text that is no key sets `why`, one
// line that never repeats the text: the key is a secret.
std::string KeyFrom(const std::string& given, const std::string& keyFile, std::string& why);

// The device the host talks to, as far as it told.
struct ConnectedDevice {
    knx::IndividualAddress address = 0;
    std::uint16_t maskVersion = 0;
    std::uint8_t accessLevel = 0;
    std::optional<std::uint16_t> manufacturerId;
    std::optional<std::array<std::uint8_t, 6>> serialNumber;
};

// Why the device that answered this descriptor is not the gateway: nothing
// when it is.
std::optional<std::string> MaskRefusal(knx::IndividualAddress address, const knx::Bytes& descriptor);
// Why the level granted does not let the host write: nothing when it does.
std::optional<std::string> LevelRefusal(knx::IndividualAddress address, std::uint8_t level);

// "device 1.1.5: manufacturer 0x0083, serial 0083:00000001, mask version
// 0705, access level 0"; "unknown" for what the device did not tell.
std::string DescribeDevice(const ConnectedDevice& device);
// "0083:00000001": the manufacturer's two bytes, then the other four.
std::string SerialText(const std::array<std::uint8_t, 6>& serial);
// What the configurator is told of it (DeviceAnnouncement.h).
device_identity::Identity IdentityOf(const ConnectedDevice& device);

// A telegram's bytes for the trace, "47 D1 00 ** ** ** **" where they hold
// a key (A_Authorize_Request, A_Key_Write).
std::string TelegramHex(const knx::Bytes& tpduBytes);

}  // namespace knxbus
