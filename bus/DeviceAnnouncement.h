// How the configurator learns which device the run's gateway is: the pipe
// has no message for it, so after each connection the host opened it writes
// the device's identity (common/DeviceIdentity.h) into a file of a folder
// made for this run alone, whose path it hands down in the environment
// (run_environment::DeviceFile) before the plug-in starts the configurator.
//
// Contract:
// - DeviceAnnouncement makes the run's folder (mode 0700, under
//   $XDG_RUNTIME_DIR or the temporary folder) and removes it with what it
//   holds when it goes; file() is empty when no folder could be made (one
//   line "trace 3 host: ..." says why, and the identity is then not told).
// - wrap() puts a bus in front of `bus` that, after each open() that
//   succeeded, asks `identify` and writes what it answers when it differs
//   from what was written last; everything else goes to `bus` unchanged. A
//   write that fails is traced once and the run goes on.
// - When an open fails, the bus asks `whyNot` and writes its line of cause
//   and remedy into linkFile() (common/LinkProblem.h), beside the identity;
//   an open that succeeds removes it. No line, no file.
// - The announcement must outlive the bus wrap() made. One thread.
#pragma once

#include "common/DeviceIdentity.h"
#include "bus/DeviceBus.h"

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace knxbus {

using Identify = std::function<std::optional<device_identity::Identity>()>;
// Why the last open failed, with what to do; nothing when the bus cannot say.
using WhyNot = std::function<std::optional<std::string>()>;

class DeviceAnnouncement {
public:
    explicit DeviceAnnouncement(std::ostream& trace);
    ~DeviceAnnouncement();
    DeviceAnnouncement(const DeviceAnnouncement&) = delete;
    DeviceAnnouncement& operator=(const DeviceAnnouncement&) = delete;

    const std::string& file() const { return file_; }
    const std::string& linkFile() const { return linkFile_; }
    std::shared_ptr<DeviceBus> wrap(std::shared_ptr<DeviceBus> bus, Identify identify, WhyNot whyNot = {});

    // After an open that succeeded.
    void announce(const std::optional<device_identity::Identity>& identity);
    // After an open that failed, with what the bus said of it.
    void linkFailed(const std::optional<std::string>& why);

private:
    std::ostream& trace_;
    std::string folder_;
    std::string file_;
    std::string linkFile_;
    std::optional<device_identity::Identity> written_;
    bool failed_ = false;
};

}  // namespace knxbus
