// Which device the run's gateway is, as the host found out when it connected
// (the KNX device check: individual address, manufacturer ID, serial number;
// for the simulated gateway, what its line file's device object says). The
// plug-in's pipe has no message for it, so the host writes it into a small
// file of the run's own folder after each connection it opened, and hands the
// file's path down in the environment (run_environment::DeviceFile); the
// configurator reads it once it is connected.
//
// Contract: plain data and pure text functions, plus one read and one write.
// The file is replaced atomically (AtomicFile.h), so a reader sees the old
// identity or the new one, never half of one. A file that is missing or not
// of this form reads as nothing: the identity is then unknown, never guessed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace device_identity {

struct Identity {
    std::string address;                        // "1.1.5"; empty for the simulated gateway
    std::optional<std::uint16_t> manufacturer;  // none: the device did not tell
    std::string serial;                         // "0083:00000001"; empty: not told
    friend bool operator==(const Identity&, const Identity&) = default;
};

// "address 1.1.5\nmanufacturer 0083\nserial 0083:00000001\n"; a field not
// known is left out.
std::string Format(const Identity& identity);
std::optional<Identity> Parse(std::string_view text);

// "manufacturer 0x0083, serial 0083:00000001"; "unknown" for either not told.
std::string Describe(const Identity& identity);
// "0x0083", or "unknown".
std::string ManufacturerText(const Identity& identity);

// Empty when written; otherwise why not, in one line.
std::string Write(const std::filesystem::path& file, const Identity& identity);
std::optional<Identity> Read(const std::filesystem::path& file);

}  // namespace device_identity
