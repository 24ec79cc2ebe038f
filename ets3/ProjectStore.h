// The project file: one SQLite database holding the gateway device.
//
// Contract:
// - OpenOrCreate makes a new project (the full gateway device) when the file
//   does not exist or is an empty database; creating is one transaction.
//   OpenExisting never creates and never writes.
// - load() reads the whole device into memory; save() replaces the stored
//   device with a model in one transaction. A process killed at any moment
//   leaves the file either as it was or fully saved, never half-written.
// - Everything is synchronous. Failures throw StoreError with a one-line
//   message naming the file.
// - Schema (user_version 1): tables parameter, comm_object and ext_data;
//   see README.md.
#pragma once

#include "ets3/DeviceModel.h"

#include <stdexcept>
#include <string>

struct sqlite3;

namespace ets3host {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ProjectStore {
public:
    static ProjectStore OpenOrCreate(const std::string& path);
    static ProjectStore OpenExisting(const std::string& path);

    ProjectStore(ProjectStore&& other) noexcept;
    ProjectStore& operator=(ProjectStore&& other) noexcept;
    ~ProjectStore();

    DeviceModel load() const;
    void save(const DeviceModel& model);

    const std::string& path() const { return path_; }

private:
    ProjectStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

    sqlite3* db_ = nullptr;
    std::string path_;
};

}  // namespace ets3host
