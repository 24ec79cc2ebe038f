// The project file: one SQLite database holding the gateway devices of a
// building, each by its individual address.
//
// Contract:
// - OpenOrCreate makes a new project (one full gateway device at
//   `firstAddress`) when the file does not exist or is an empty database;
//   a project of the one-device format (user_version 1) is migrated: its
//   device's rows stay as they are, the device list is added beside them.
//   Creating and migrating are one transaction each. OpenExisting never
//   creates and never writes; it reads both formats.
// - load(address) reads one device into memory; save(address, model)
//   replaces that device's rows, and only those, in one transaction. A
//   process killed at any moment leaves the file either as it was or fully
//   saved, never half-written. Two processes saving two devices wait for
//   each other (busy timeout) instead of failing.
// - Everything is synchronous. Failures throw StoreError with a one-line
//   message naming the file.
// - Schema (user_version 2): the first device in tables parameter,
//   comm_object and ext_data (as the one-device format had them), the others
//   in device_parameter, device_comm_object and device_ext_data keyed by
//   address; the list in device. See README.md.
// - A file that is neither empty nor an SQLite database is refused (never
//   written over); a save reads the device back and throws StoreError when
//   the file does not hold what was saved.
#pragma once

#include "ets3/DeviceModel.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace ets3host {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A new project's device, and the address of the device a one-device
// project held.
inline constexpr const char* FirstDeviceAddress = "1.1.5";
inline constexpr const char* DefaultDeviceName = "KNX-DALI gateway";

// How long a save waits for another writer of the file (the saves of runs on
// the project's other devices, each some seconds on a slow disk) before it
// fails and its run keeps the save for --restore.
inline constexpr std::chrono::milliseconds BusyTimeout{60'000};

struct DeviceEntry {
    std::string address;
    std::string name;
    std::string lastStored;  // UTC, "2026-12-15T05:30:00Z"; empty: never stored by this format
    // Whether it is the project's first device (in the first device's
    // tables, with the project's own line file by default).
    bool first = false;
};

// Throws StoreError ("<path>: damaged project: ...") when `model`, the
// device at `address`, has no parameter the plug-in can keep one of the
// configurator's text blocks in: a run on it would take the installer's
// work and store nothing of it.
void CheckHoldsRecord(const std::string& path, const std::string& address, const DeviceModel& model);

class ProjectStore {
public:
    static ProjectStore OpenOrCreate(const std::string& path, const std::string& firstAddress = FirstDeviceAddress);
    static ProjectStore OpenExisting(const std::string& path);

    ProjectStore(ProjectStore&& other) noexcept;
    ProjectStore& operator=(ProjectStore&& other) noexcept;
    ~ProjectStore();

    // In the order they were added.
    std::vector<DeviceEntry> devices() const;
    bool hasDevice(const std::string& address) const;

    // The first device of the project; throws StoreError when it holds none.
    std::string firstDevice() const;
    DeviceModel load() const;
    void save(const DeviceModel& model);
    // Throws StoreError when the project has no such device.
    DeviceModel load(const std::string& address) const;
    void save(const std::string& address, const DeviceModel& model);

    // A new gateway device with its full installation record; throws when
    // the address is taken. Needs a store opened with OpenOrCreate.
    void addDevice(const std::string& address);
    // Its rows and its entry go, in one transaction; throws when unknown.
    void removeDevice(const std::string& address);

    const std::string& path() const { return path_; }

private:
    ProjectStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

    // Whether the device keeps its rows in the first device's tables.
    bool inFirstTables(const std::string& address) const;
    void CheckReadsBack(const std::string& address, const DeviceModel& model) const;

    sqlite3* db_ = nullptr;
    std::string path_;
};

}  // namespace ets3host
