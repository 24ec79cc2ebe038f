// One lumar run's hold on a device of a project, taken as ets3-host takes
// it: the per-device lock (a second run on the device, lumar or ets3-host,
// is refused), the device's data in memory, the device connection to its
// gateway (the simulated line file, or knxd with the device check before the
// first write), and at the end the store, all or nothing, through the
// host's own save order.
//
// Contract:
// - Open throws SessionError (one line, without the program's name) for
//   anything that keeps the run from starting; nothing is written then.
// - record() is the configurator's record as the project holds it; store()
//   puts a changed record back as the window's "O.K." does (the record's
//   text blocks, and the script's when it changed, then the gateway's KNX
//   set-up derived from the record) and saves
//   the line (when simulated) and the project. finishWithoutStore() saves
//   only the line: the gears keep what was done to them.
// - One thread; everything synchronous.
#pragma once

#include "installation/GearIdentities.h"
#include "installation/ProjectRecord.h"
#include "bus/DeviceBus.h"
#include "ets3/DeviceModel.h"
#include "plugin/Ets3Interfaces.h"
#include "report/ReportContent.h"

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumar {

class SessionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SessionOptions {
    std::string project;
    std::string device;  // empty: the project's only one
    std::string line;    // empty: the default line file of the device
    std::string bus;     // knxd's URL; empty: the simulated line
    std::string key;     // with bus; empty: the default key
};

class Session {
public:
    // `trace`: where the gateway's and knxd's trace lines go; `note`: one
    // line about an earlier run that died while saving.
    Session(const SessionOptions& options, std::ostream& trace, const std::function<void(const std::string&)>& note);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The device connection, open. Throws SessionError when the gateway
    // cannot be reached or the device check refused it.
    ets3::IEts3DeviceConnection& connect();

    record::ProjectRecord& record() { return record_; }
    // The configurator's script block as the project holds it: the report's
    // fields and the gears' identities. store() puts it back when it changed.
    record::ScriptBytes& script() { return script_; }
    bool scriptChanged() const { return script_ != scriptAtStart_; }
    const std::string& device() const { return device_; }
    const std::string& lineFile() const { return line_; }
    bool simulated() const;
    // The devices of this device's KNX line that other runs on the project
    // hold now (ets3-host or lumar), as "1.1.6".
    std::vector<std::string> othersOnLine() const;
    // The device as the project holds it (not changed before store()).
    const ets3host::DeviceModel& model() const;
    // The site, client and installer the project keeps for its reports, in
    // the configurator's script block as its report dialog keeps them; a
    // change is stored with the record by store().
    const report::Commissioning& commissioning() const { return commissioning_; }
    void keepCommissioning(const report::Commissioning& fields);

    // Throws SessionError when the store failed (the project is then as it
    // was, or the line says where the save was kept).
    void store();
    void finishWithoutStore();

private:
    struct Held;
    std::unique_ptr<Held> held_;
    record::ProjectRecord record_;
    record::ScriptBytes script_{};
    record::ScriptBytes scriptAtStart_{};
    report::Commissioning commissioning_;
    std::string device_;
    std::string line_;
};

}  // namespace lumar
