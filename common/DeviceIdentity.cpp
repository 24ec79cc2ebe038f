/*
 * Turns an Identity into lines of key, blank and value, and back, and carries that text to and
 * from a file. Write passes Format's text to atomicfile::replaceFile; Read loads a bounded amount
 * and leaves the judgement to Parse, which accepts the whole text or nothing. Format does not
 * check its values: an address or serial reads back only if it passes PlainWord, and an identity
 * with no field set gives an empty text, which Parse refuses.
 */
#include "common/DeviceIdentity.h"

#include "common/AtomicFile.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace device_identity {

namespace {

// The file's keys, one field a line.
constexpr std::string_view AddressKey = "address";
constexpr std::string_view ManufacturerKey = "manufacturer";
constexpr std::string_view SerialKey = "serial";
constexpr std::size_t MaxFileBytes = 4096;

std::string Hex4(std::uint16_t value)
{
    // Four digits and the closing zero; 16 bits never need more.
    char text[5];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
    return text;
}

// A value is one word of printable characters: nothing read from the file
// can bring a line break or a control character into the window or report.
bool PlainWord(std::string_view value)
{
    if (value.empty() || value.size() > 64)
        return false;
    for (unsigned char c : value)
        if (c <= ' ' || c >= 0x7F)
            return false;
    return true;
}

}  // namespace

std::string Format(const Identity& identity)
{
    std::string text;
    if (!identity.address.empty())
        text += std::string(AddressKey) + " " + identity.address + "\n";
    if (identity.manufacturer)
        text += std::string(ManufacturerKey) + " " + Hex4(*identity.manufacturer) + "\n";
    if (!identity.serial.empty())
        text += std::string(SerialKey) + " " + identity.serial + "\n";
    return text;
}

std::optional<Identity> Parse(std::string_view text)
{
    Identity identity;
    bool any = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;  // cut short
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        // Only the first blank splits the line; a second one stays in the value, where PlainWord
        // refuses it.
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = line.substr(0, space), value = line.substr(space + 1);
        if (!PlainWord(value))
            return std::nullopt;
        // A repeated key is no error: the last value stands.
        if (key == AddressKey) {
            identity.address = value;
        } else if (key == ManufacturerKey) {
            std::uint16_t number = 0;
            // from_chars takes bare hex digits: "0083" gives 131. "0x83" stops at the x, so `at`
            // falls short of the end, and "10000" does not fit 16 bits and sets the error; both
            // are refused.
            const auto [at, failed] = std::from_chars(value.data(), value.data() + value.size(), number, 16);
            if (failed != std::errc() || at != value.data() + value.size())
                return std::nullopt;
            identity.manufacturer = number;
        } else if (key == SerialKey) {
            identity.serial = value;
        } else {
            return std::nullopt;
        }
        any = true;
    }
    if (!any)
        return std::nullopt;
    return identity;
}

std::string ManufacturerText(const Identity& identity)
{
    return identity.manufacturer ? "0x" + Hex4(*identity.manufacturer) : "unknown";
}

std::string Describe(const Identity& identity)
{
    return "manufacturer " + ManufacturerText(identity) + ", serial " +
           (identity.serial.empty() ? std::string("unknown") : identity.serial);
}

std::string Write(const std::filesystem::path& file, const Identity& identity)
{
    const std::string why = atomicfile::replaceFile(file, Format(identity), 0600);
    return why.empty() ? why : file.string() + ": " + why;
}

std::optional<Identity> Read(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    // One byte of room beyond the limit tells a file of exactly 4096 bytes, which passes, from a
    // longer one, which fills the buffer and is refused without being read whole.
    std::string text(MaxFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > MaxFileBytes)
        return std::nullopt;
    return Parse(text);
}

}  // namespace device_identity
