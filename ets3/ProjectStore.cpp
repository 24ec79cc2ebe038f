#include "ets3/ProjectStore.h"

#include "ets3/GatewayDevice.h"

#include <sqlite3.h>

#include <filesystem>
#include <utility>

namespace ets3host {

namespace {

constexpr int SchemaVersion = 1;

// Positions are collection indexes from 1. A parameter's value is an INTEGER
// or a TEXT as its kind says; an extension value an INTEGER, TEXT or BLOB.
constexpr const char* Schema = R"sql(
CREATE TABLE parameter (
    position INTEGER PRIMARY KEY,
    number   INTEGER NOT NULL,
    text     TEXT NOT NULL,
    kind     TEXT NOT NULL CHECK (kind IN ('integer', 'text')),
    value    NOT NULL
);
CREATE TABLE comm_object (
    position           INTEGER PRIMARY KEY,
    key                INTEGER NOT NULL,
    name               TEXT NOT NULL,
    function_text      TEXT NOT NULL,
    flag_communication INTEGER NOT NULL CHECK (flag_communication IN (0, 1)),
    flag_read          INTEGER NOT NULL CHECK (flag_read IN (0, 1)),
    flag_write         INTEGER NOT NULL CHECK (flag_write IN (0, 1)),
    flag_transmit      INTEGER NOT NULL CHECK (flag_transmit IN (0, 1)),
    flag_update        INTEGER NOT NULL CHECK (flag_update IN (0, 1)),
    priority           INTEGER NOT NULL CHECK (priority BETWEEN 0 AND 3)
);
CREATE TABLE ext_data (
    name  TEXT PRIMARY KEY,
    kind  TEXT NOT NULL CHECK (kind IN ('integer', 'text', 'bytes')),
    value NOT NULL
);
)sql";

// One prepared statement, finalized at scope end.
class Statement {
public:
    Statement(sqlite3* db, const char* sql, const std::string& path) : db_(db), path_(path)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK)
            Fail("cannot prepare a statement");
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int column, std::int64_t value) { Check(sqlite3_bind_int64(statement_, column, value)); }
    void bind(int column, const std::string& text)
    {
        Check(sqlite3_bind_text(statement_, column, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    }
    void bind(int column, const std::vector<std::uint8_t>& bytes)
    {
        // A zero-length blob must still be a blob, not NULL.
        static const std::uint8_t none = 0;
        Check(sqlite3_bind_blob(statement_, column, bytes.empty() ? &none : bytes.data(),
                                static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
    }

    // True while there is a row to read.
    bool step()
    {
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            Fail("cannot read or write");
        return false;
    }
    // For statements run once per row of a save.
    void run()
    {
        step();
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }

    int type(int column) const { return sqlite3_column_type(statement_, column); }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string text(int column) const
    {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        return data ? std::string(data, sqlite3_column_bytes(statement_, column)) : std::string();
    }
    std::vector<std::uint8_t> blob(int column) const
    {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
        return data ? std::vector<std::uint8_t>(data, data + sqlite3_column_bytes(statement_, column))
                    : std::vector<std::uint8_t>();
    }

private:
    void Check(int rc)
    {
        if (rc != SQLITE_OK)
            Fail("cannot bind a value");
    }
    [[noreturn]] void Fail(const char* what) const
    {
        throw StoreError(path_ + ": " + what + ": " + sqlite3_errmsg(db_));
    }

    sqlite3* db_;
    const std::string& path_;
    sqlite3_stmt* statement_ = nullptr;
};

void Execute(sqlite3* db, const char* sql, const std::string& path)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw StoreError(path + ": " + text);
    }
}

// BEGIN IMMEDIATE ... COMMIT, rolled back when the scope is left by an
// exception. Until the commit nothing reaches the file.
class Transaction {
public:
    Transaction(sqlite3* db, const std::string& path) : db_(db), path_(path) { Execute(db_, "BEGIN IMMEDIATE", path_); }
    ~Transaction()
    {
        if (!committed_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        Execute(db_, "COMMIT", path_);
        committed_ = true;
    }

private:
    sqlite3* db_;
    const std::string& path_;
    bool committed_ = false;
};

sqlite3* Open(const std::string& path, int flags)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw StoreError(path + ": cannot open: " + message);
    }
    // Another process holding the file briefly (a dump) should not fail a save.
    sqlite3_busy_timeout(db, 5000);
    return db;
}

std::int64_t QueryInteger(sqlite3* db, const char* sql, const std::string& path)
{
    Statement query(db, sql, path);
    return query.step() ? query.integer(0) : 0;
}

bool IsEmptyDatabase(sqlite3* db, const std::string& path)
{
    return QueryInteger(db, "PRAGMA user_version", path) == 0 &&
           QueryInteger(db, "SELECT count(*) FROM sqlite_master", path) == 0;
}

void CheckVersion(sqlite3* db, const std::string& path)
{
    const auto version = QueryInteger(db, "PRAGMA user_version", path);
    if (version != SchemaVersion)
        throw StoreError(path + ": not a project file of this host (schema version " + std::to_string(version) +
                         ", expected " + std::to_string(SchemaVersion) + ")");
}

void WriteParameters(sqlite3* db, const std::string& path, const std::vector<Parameter>& parameters)
{
    Statement insert(db, "INSERT INTO parameter (position, number, text, kind, value) VALUES (?, ?, ?, ?, ?)", path);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const Parameter& p = parameters[i];
        insert.bind(1, static_cast<std::int64_t>(i + 1));
        insert.bind(2, p.number);
        insert.bind(3, p.text);
        if (const auto* text = std::get_if<std::string>(&p.value)) {
            insert.bind(4, std::string("text"));
            insert.bind(5, *text);
        } else {
            insert.bind(4, std::string("integer"));
            insert.bind(5, std::get<std::int32_t>(p.value));
        }
        insert.run();
    }
}

void WriteCommObjects(sqlite3* db, const std::string& path, const std::vector<CommObject>& objects)
{
    Statement insert(db,
                     "INSERT INTO comm_object (position, key, name, function_text, flag_communication, flag_read, "
                     "flag_write, flag_transmit, flag_update, priority) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     path);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const CommObject& o = objects[i];
        insert.bind(1, static_cast<std::int64_t>(i + 1));
        insert.bind(2, o.key);
        insert.bind(3, o.name);
        insert.bind(4, o.functionText);
        int column = 5;
        for (const auto& flag : CommFlags)
            insert.bind(column++, std::int64_t{o.*flag.member ? 1 : 0});
        insert.bind(10, o.priority);
        insert.run();
    }
}

void WriteExtData(sqlite3* db, const std::string& path, const std::map<std::string, ExtValue>& extData)
{
    Statement insert(db, "INSERT INTO ext_data (name, kind, value) VALUES (?, ?, ?)", path);
    for (const auto& [name, value] : extData) {
        insert.bind(1, name);
        if (const auto* integer = std::get_if<std::int32_t>(&value)) {
            insert.bind(2, std::string("integer"));
            insert.bind(3, *integer);
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            insert.bind(2, std::string("text"));
            insert.bind(3, *text);
        } else {
            insert.bind(2, std::string("bytes"));
            insert.bind(3, std::get<std::vector<std::uint8_t>>(value));
        }
        insert.run();
    }
}

void WriteDevice(sqlite3* db, const std::string& path, const DeviceModel& model)
{
    Execute(db, "DELETE FROM parameter; DELETE FROM comm_object; DELETE FROM ext_data;", path);
    WriteParameters(db, path, model.parameters);
    WriteCommObjects(db, path, model.commObjects);
    WriteExtData(db, path, model.extData);
}

[[noreturn]] void Damaged(const std::string& path, const std::string& what)
{
    throw StoreError(path + ": damaged project: " + what);
}

ParameterValue ReadParameterValue(const Statement& row, const std::string& path)
{
    const std::string kind = row.text(3);
    if (kind == "integer" && row.type(4) == SQLITE_INTEGER)
        return static_cast<std::int32_t>(row.integer(4));
    if (kind == "text" && row.type(4) == SQLITE_TEXT)
        return row.text(4);
    Damaged(path, "parameter " + std::to_string(row.integer(1)) + " holds no " + kind + " value");
}

ExtValue ReadExtValue(const Statement& row, const std::string& path)
{
    const std::string kind = row.text(1);
    if (kind == "integer" && row.type(2) == SQLITE_INTEGER)
        return static_cast<std::int32_t>(row.integer(2));
    if (kind == "text" && row.type(2) == SQLITE_TEXT)
        return row.text(2);
    if (kind == "bytes" && row.type(2) == SQLITE_BLOB)
        return row.blob(2);
    Damaged(path, "extension data \"" + row.text(0) + "\" holds no " + kind + " value");
}

}  // namespace

ProjectStore ProjectStore::OpenOrCreate(const std::string& path)
{
    ProjectStore store(Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), path);
    Transaction transaction(store.db_, path);
    if (IsEmptyDatabase(store.db_, path)) {
        Execute(store.db_, Schema, path);
        WriteDevice(store.db_, path, gateway::NewGatewayDevice());
        Execute(store.db_, ("PRAGMA user_version = " + std::to_string(SchemaVersion)).c_str(), path);
    }
    CheckVersion(store.db_, path);
    transaction.commit();
    return store;
}

// A save killed at SQLite's commit point leaves a hot journal beside the
// project: the file may hold half of the new pages until the journal rolls
// them back, which takes a connection that may write. Without one SQLite
// answers only "attempt to write a readonly database".
static bool HasHotJournal(const std::string& path)
{
    std::error_code error;
    const auto journal = path + "-journal";
    return std::filesystem::is_regular_file(journal, error) && std::filesystem::file_size(journal, error) > 0;
}

ProjectStore ProjectStore::OpenExisting(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        throw StoreError(path + ": no such project file");
    if (!HasHotJournal(path)) {
        ProjectStore store(Open(path, SQLITE_OPEN_READONLY), path);
        CheckVersion(store.db_, path);
        return store;
    }
    // Read-write but never creating: the first read rolls the journal back,
    // and the project is as it was before the killed save.
    try {
        ProjectStore store(Open(path, SQLITE_OPEN_READWRITE), path);
        CheckVersion(store.db_, path);
        return store;
    } catch (const StoreError& e) {
        throw StoreError(path + ": a save was killed half-way and left " + path +
                         "-journal, which this user cannot roll back (" + e.what() + "); run ets3-host --project " +
                         path + " --dump as the project's owner once");
    }
}

ProjectStore::ProjectStore(ProjectStore&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), path_(std::move(other.path_))
{}

ProjectStore& ProjectStore::operator=(ProjectStore&& other) noexcept
{
    if (this != &other) {
        sqlite3_close(db_);
        db_ = std::exchange(other.db_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

ProjectStore::~ProjectStore() { sqlite3_close(db_); }

DeviceModel ProjectStore::load() const
{
    DeviceModel model;
    Statement parameters(db_, "SELECT position, number, text, kind, value FROM parameter ORDER BY position", path_);
    while (parameters.step())
        model.parameters.push_back(Parameter{static_cast<int>(parameters.integer(1)), parameters.text(2),
                                             ReadParameterValue(parameters, path_)});

    Statement objects(db_,
                      "SELECT key, name, function_text, flag_communication, flag_read, flag_write, flag_transmit, "
                      "flag_update, priority FROM comm_object ORDER BY position",
                      path_);
    while (objects.step()) {
        CommObject o;
        o.key = static_cast<int>(objects.integer(0));
        o.name = objects.text(1);
        o.functionText = objects.text(2);
        int column = 3;
        for (const auto& flag : CommFlags)
            o.*flag.member = objects.integer(column++) != 0;
        o.priority = static_cast<int>(objects.integer(8));
        model.commObjects.push_back(std::move(o));
    }

    Statement extData(db_, "SELECT name, kind, value FROM ext_data", path_);
    while (extData.step())
        model.extData.emplace(extData.text(0), ReadExtValue(extData, path_));
    return model;
}

void ProjectStore::save(const DeviceModel& model)
{
    Transaction transaction(db_, path_);
    WriteDevice(db_, path_, model);
    transaction.commit();
}

}  // namespace ets3host
