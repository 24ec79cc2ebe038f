// The simulated line file: a JSON description of the gateway and the gears on
// its DALI line, read when a run starts and written back, with the gears' new
// state, when it ends.
//
// The fields fast_search, gateway_reachable and gears[{device_type,
// short_address, random_address}] are shared with outside tools and fixed;
// everything else (timing, faults, seed, the device's identity and key, the gears' levels, groups, scenes,
// emergency values, planned faults) is the gateway's own, listed in
// gateway/README.md.
//
// Loading is strict: the first problem found throws LineFileError, whose
// what() is one line naming the file and the field; a failed load never
// writes. A hostile file is refused in bounded time and memory: only regular
// files of at most 1 MiB are read (a FIFO or a directory is named as such,
// without waiting), values nest at most 8 deep, a line has at most 64 gears
// and a fault list at most 256 entries, and messages quote only the start of
// a value. Saving goes through the atomic file writer (AtomicFile.h), so the
// file is either the old one or the complete new one, even after a power
// cut. All calls are synchronous and keep no state.
#pragma once

#include "gateway/GearState.h"
#include "gateway/Timing.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gateway {

struct Faults {
    // Each backward frame is lost with this probability (drawn from the seed).
    double lostAnswerProbability = 0.0;
    // The line has no bus power (its supply failed, or the line is shorted):
    // the gateway can send no frame.
    bool noBusPower = false;
    bool operator==(const Faults&) const = default;
};

// The gateway as a KNX device: what it tells a management tool about itself
// (mask version, the device object's properties) and the key that guards
// its memory (none: not protected).
struct DeviceSettings {
    static constexpr std::size_t IdentifierSize = 6;
    using Identifier = std::array<std::uint8_t, IdentifierSize>;

    // Its individual address, 1.1.5; a tool gives it another one
    // (A_IndividualAddress_Write in programming mode), and it is kept here.
    std::uint16_t individualAddress = 0x1105;
    std::uint16_t maskVersion = 0x0705;
    // The manufacturer folder number the build uses by default (131).
    std::uint16_t manufacturerId = 0x0083;
    Identifier serialNumber{0x00, 0x83, 0x00, 0x00, 0x00, 0x01};
    Identifier hardwareType{0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    std::uint16_t maxApduLength = 15;
    std::optional<std::uint32_t> key;
    bool operator==(const DeviceSettings&) const = default;
};

struct LineFile {
    bool fastSearch = false;
    bool gatewayReachable = true;
    // The gateway serves nothing but the polls while its own search runs.
    bool busyDuringSearch = false;
    std::optional<std::uint32_t> seed;  // none: a fresh seed every run
    // When the line was saved, in seconds since 1970 (UTC); none: never by a
    // host that knew the wall time. The gears' test schedules count the time
    // since then.
    std::optional<std::uint64_t> savedAt;
    Timing timing;
    Faults faults;
    DeviceSettings device;
    std::vector<GearState> gears;
    bool operator==(const LineFile&) const = default;
};

inline constexpr std::uint64_t MaxSavedAt = 1ull << 40;  // far beyond any real date

// "<file>: <field>: <what is wrong>", on one line.
class LineFileError : public std::runtime_error {
public:
    LineFileError(std::string file, std::string field, const std::string& problem);
    const std::string& file() const { return file_; }
    const std::string& field() const { return field_; }

private:
    std::string file_;
    std::string field_;
};

// Reads and checks a line file. Throws LineFileError.
LineFile loadLineFile(const std::filesystem::path& path);
// The same from text; fileName only names the source in errors.
LineFile parseLineFile(std::string_view text, const std::string& fileName);

// The file's text: every field written out, two-space indentation.
std::string formatLineFile(const LineFile& line);
// Writes atomically (a temporary file beside it, synced, renamed over it, the
// folder synced). Throws LineFileError.
void saveLineFile(const std::filesystem::path& path, const LineFile& line);

// Loads the file, or, when there is none, writes the demo line there first,
// with a serial number of its own (drawnSerialNumber).
LineFile loadOrCreateLineFile(const std::filesystem::path& path);
// The default serial number's manufacturer bytes and four drawn bytes.
DeviceSettings::Identifier drawnSerialNumber();

// The identification a gear of the line file carries when the file names
// none: a GTIN of the simulated maker for its device type and a serial number
// from its place in the file, unique on the line.
inline constexpr std::uint64_t DefaultGtinBase = 4099990000000;  // GTIN-13 of a made-up maker
inline constexpr std::uint64_t DefaultIdentificationBase = 0x4C55'4D00'0000'0000;
inline constexpr std::uint64_t MaxGtin = 0xFFFF'FFFF'FFFF;  // six bytes
MemoryBank0 defaultMemoryBank0(std::uint8_t deviceType, std::size_t index);

// A small line to start from: gears of several device types, one emergency
// gear (device type 1) and one gear without a short address.
LineFile demoLine();

}  // namespace gateway
