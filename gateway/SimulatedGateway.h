// One run of the simulated gateway, as a host needs it: the line file read
// (or, when missing, created as the demo line), the line it describes powered
// up, the gateway in front of it, and the line's state written back at the end.
//
// The constructor throws LineFileError for a file it cannot use; the file is
// then left as it is and nothing should be saved. save() writes atomically and
// throws LineFileError when it cannot. The clock must outlive this object;
// the object cannot be copied or moved (the gateway holds the line by
// reference). One thread.
#pragma once

#include "gateway/Clock.h"
#include "gateway/DaliLine.h"
#include "gateway/Gateway.h"
#include "gateway/LineFile.h"

#include <chrono>
#include <filesystem>
#include <optional>

namespace gateway {

// The system's wall time in seconds since 1970.
inline std::uint64_t wallSecondsNow()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

class SimulatedGateway {
public:
    // wallSeconds: the wall time now (seconds since 1970), which the gears'
    // test schedules count across runs; none lets no time pass between runs.
    SimulatedGateway(std::filesystem::path lineFile, Clock& clock,
                     std::optional<std::uint64_t> wallSeconds = wallSecondsNow())
        : path_(std::move(lineFile)),
          file_(loadOrCreateLineFile(path_)),
          line_(file_, clock.nowMs(), wallSeconds),
          gateway_(line_, file_.timing, clock)
    {}

    SimulatedGateway(const SimulatedGateway&) = delete;
    SimulatedGateway& operator=(const SimulatedGateway&) = delete;

    // false: the host delivers no device connection at all.
    bool reachable() const { return file_.gatewayReachable; }
    Gateway& gateway() { return gateway_; }
    // The gateway as a KNX device: identity and key, as the file gives them.
    const DeviceSettings& device() const { return file_.device; }
    DaliLine& line() { return line_; }
    // The device was given a new individual address: kept in the file from
    // the next save on.
    void setDeviceAddress(std::uint16_t address)
    {
        file_.device.individualAddress = address;
        line_.setDevice(file_.device);
    }

    // The gears' state as of now, back into the line file.
    void save() { saveLineFile(path_, line_.snapshot()); }
    // The same as a line file's content, for keeping elsewhere when the
    // file cannot take it.
    LineFile state() const { return line_.snapshot(); }

private:
    std::filesystem::path path_;
    LineFile file_;
    DaliLine line_;
    Gateway gateway_;
};

}  // namespace gateway
