/*
 * Holds the verdicts and wording for a device check, and finds the key to use. KnxBus passes the
 * descriptor to MaskRefusal() first and the granted level to LevelRefusal() next; an empty
 * optional means the check passed, a text is the reason to stop. What it learned on the way is
 * gathered in a ConnectedDevice, which DescribeDevice() and IdentityOf() turn into output.
 * KeyFrom() uses ParseKey() to test a key from the file or the variable.
 */
#include "bus/DeviceCheck.h"

#include "bus/GatewayKnxDevice.h"
#include "knx/Application.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace knxbus {

namespace {

constexpr std::size_t KeyDigits = 8;
// In A_Authorize_Request and A_Key_Write the key follows the TPCI/APCI and
// one byte (reserved, or the level the key is for).
constexpr std::size_t KeyOffset = 3;

std::string Hex4(std::uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

std::string ByteList(const knx::Bytes& bytes)
{
    std::string text;
    for (std::uint8_t b : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", b);
        text += (text.empty() ? "" : " ") + std::string(hex);
    }
    return text;
}

}  // namespace

std::optional<std::uint32_t> ParseKey(std::string_view text)
{
    // The fixed length also keeps the result within 32 bits, at four bits a digit. A "0x" prefix
    // or a space is refused.
    if (text.size() != KeyDigits)
        return std::nullopt;
    std::uint32_t key = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        // The first digit ends up highest: "12ab34CD" gives 0x12AB34CD.
        key = key << 4 | static_cast<std::uint32_t>(digit);
    }
    return key;
}

std::optional<std::string> MaskRefusal(knx::IndividualAddress address, const knx::Bytes& descriptor)
{
    const std::string device = "device " + knx::FormatIndividualAddress(address);
    // The size is tested before the two bytes are indexed below.
    if (descriptor.size() != 2)
        return device + " answered the device descriptor " + (descriptor.empty() ? "(empty)" : ByteList(descriptor)) +
               ", not the gateway's mask version " + Hex4(gateway_device::MaskVersion) + ": not writing to it";
    // High byte first: 07 05 becomes 0x0705.
    const std::uint16_t mask = static_cast<std::uint16_t>(descriptor[0] << 8 | descriptor[1]);
    if (mask == gateway_device::MaskVersion)
        return std::nullopt;
    return device + " answered mask version " + Hex4(mask) + ", not the gateway's " +
           Hex4(gateway_device::MaskVersion) + ": another device is at that address; not writing to it";
}

std::optional<std::string> LevelRefusal(knx::IndividualAddress address, std::uint8_t level)
{
    // A lower number means more access: levels 0 to 2 pass, 3 is refused.
    if (level <= gateway_device::MaxMemoryWriteLevel)
        return std::nullopt;
    return "device " + knx::FormatIndividualAddress(address) + " granted access level " + std::to_string(level) +
           " to the key, and writing its memory needs " + std::to_string(gateway_device::MaxMemoryWriteLevel) +
           " or below: the device is protected by another key (--key)";
}

std::string SerialText(const std::array<std::uint8_t, 6>& serial)
{
    char text[16];
    // Four digits, a colon and eight digits make 13 characters, which with the terminator fit the
    // 16.
    std::snprintf(text, sizeof text, "%02X%02X:%02X%02X%02X%02X", serial[0], serial[1], serial[2], serial[3], serial[4],
                  serial[5]);
    return text;
}

std::string DescribeDevice(const ConnectedDevice& device)
{
    return "device " + knx::FormatIndividualAddress(device.address) + ": manufacturer " +
           (device.manufacturerId ? "0x" + Hex4(*device.manufacturerId) : std::string("unknown")) + ", serial " +
           (device.serialNumber ? SerialText(*device.serialNumber) : std::string("unknown")) + ", mask version " +
           Hex4(device.maskVersion) + ", access level " + std::to_string(device.accessLevel);
}

std::string TelegramHex(const knx::Bytes& tpduBytes)
{
    std::string text = ByteList(tpduBytes);
    const std::optional<knx::Tpdu> tpdu = knx::DecodeTpdu(tpduBytes);
    const std::optional<knx::Apdu> apdu = tpdu && !tpdu->apdu.empty() ? knx::DecodeApdu(tpdu->apdu) : std::nullopt;
    // Other telegrams, and those that do not decode, are shown in full. Masking swaps two
    // characters for two, so the offsets hold: byte 3 starts at character 9.
    if (!apdu || (apdu->type != knx::ApduType::A_Authorize_Request && apdu->type != knx::ApduType::A_Key_Write))
        return text;
    // Each byte is two digits and a space.
    for (std::size_t i = KeyOffset; i < tpduBytes.size(); ++i)
        text.replace(3 * i, 2, "**");
    return text;
}

device_identity::Identity IdentityOf(const ConnectedDevice& device)
{
    // A missing serial number becomes an empty text, while a missing manufacturer stays an empty
    // optional.
    return {knx::FormatIndividualAddress(device.address), device.manufacturerId,
            device.serialNumber ? SerialText(*device.serialNumber) : std::string()};
}

// The first source that is set decides: once a key file is named, the variable is not consulted,
// even if the file is blank. A malformed text is still returned, so the caller has to look at why
// before using the result. why is not cleared here and must come in empty.
std::string KeyFrom(const std::string& given, const std::string& keyFile, std::string& why)
{
    if (!given.empty())
        return given;
    if (!keyFile.empty()) {
        std::ifstream file(keyFile);
        std::string line;
        // getline also fails on an empty file, but with eof set; that case goes on as a blank line
        // and gets the message about the format.
        if (!file || (!std::getline(file, line) && !file.eof())) {
            why = "cannot read the key file " + keyFile + ": " + std::strerror(errno);
            return {};
        }
        // Trimming \r lets a file with Windows line ends work: "FFFFFFFF\r" becomes the 8 digits.
        const std::size_t start = line.find_first_not_of(" \t\r");
        const std::size_t end = line.find_last_not_of(" \t\r");
        line = start == std::string::npos ? std::string() : line.substr(start, end - start + 1);
        if (!ParseKey(line))
            why = "the key file " + keyFile + " takes 8 hex digits like FFFFFFFF on its first line";
        return line;
    }
    const char* variable = std::getenv(KeyVariable);
    // Unset and empty count alike: no key and no complaint.
    if (!variable || !*variable)
        return {};
    if (!ParseKey(variable))
        why = std::string(KeyVariable) + " takes 8 hex digits like FFFFFFFF";
    return variable;
}

}  // namespace knxbus
