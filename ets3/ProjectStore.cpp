/*
 * Keeps the devices of a project in one SQLite file, turning DeviceModel values into rows and
 * back. A Rows value says where a device lives, in the unprefixed tables or in the device_ tables
 * keyed by address, and the same write and read code serves both. OpenOrCreate creates or migrates
 * the schema in one transaction, while OpenExisting leaves the format alone, so devices() and
 * inFirstTables() also answer for the one-device format. A save replaces all rows of a device,
 * commits, then loads them again and compares. Errors in Statement, Execute and Open are thrown as
 * StoreError.
 */
#include "ets3/ProjectStore.h"

#include "ets3/GatewayDevice.h"

#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>

namespace ets3host {

namespace {

// 1: the one-device format; 2: several devices. Both are read, 2 written.
constexpr int OneDeviceVersion = 1;
constexpr int SchemaVersion = 2;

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

// Added by version 2. The first device keeps the tables above, so a project
// of the one-device format migrates without touching a row of its device;
// the others key their rows by address.
constexpr const char* DeviceSchema = R"sql(
CREATE TABLE device (
    address      TEXT PRIMARY KEY,
    name         TEXT NOT NULL,
    added        INTEGER NOT NULL UNIQUE,
    first_tables INTEGER NOT NULL CHECK (first_tables IN (0, 1)),
    last_stored  TEXT
);
CREATE TABLE device_parameter (
    device   TEXT NOT NULL REFERENCES device (address),
    position INTEGER NOT NULL,
    number   INTEGER NOT NULL,
    text     TEXT NOT NULL,
    kind     TEXT NOT NULL CHECK (kind IN ('integer', 'text')),
    value    NOT NULL,
    PRIMARY KEY (device, position)
);
CREATE TABLE device_comm_object (
    device             TEXT NOT NULL REFERENCES device (address),
    position           INTEGER NOT NULL,
    key                INTEGER NOT NULL,
    name               TEXT NOT NULL,
    function_text      TEXT NOT NULL,
    flag_communication INTEGER NOT NULL CHECK (flag_communication IN (0, 1)),
    flag_read          INTEGER NOT NULL CHECK (flag_read IN (0, 1)),
    flag_write         INTEGER NOT NULL CHECK (flag_write IN (0, 1)),
    flag_transmit      INTEGER NOT NULL CHECK (flag_transmit IN (0, 1)),
    flag_update        INTEGER NOT NULL CHECK (flag_update IN (0, 1)),
    priority           INTEGER NOT NULL CHECK (priority BETWEEN 0 AND 3),
    PRIMARY KEY (device, position)
);
CREATE TABLE device_ext_data (
    device TEXT NOT NULL REFERENCES device (address),
    name   TEXT NOT NULL,
    kind   TEXT NOT NULL CHECK (kind IN ('integer', 'text', 'bytes')),
    value  NOT NULL,
    PRIMARY KEY (device, name)
);
)sql";

// Where one device's rows are: the first device's tables, or the keyed ones
// with its address as the first column.
struct Rows {
    // The default, Rows{}, means the unprefixed tables, where the address is not needed.
    bool keyed = false;
    std::string address;

    // "parameter" becomes "device_parameter" for a keyed device, so the two sets of tables must
    // keep matching names and, apart from the device column, matching columns.
    std::string table(const char* name) const { return (keyed ? "device_" : "") + std::string(name); }
    // Before a statement's own columns and values.
    std::string keyColumn() const { return keyed ? "device, " : ""; }
    std::string keyValue() const { return keyed ? "?, " : ""; }
    // Empty for the unprefixed tables: a statement built with it then covers the whole table,
    // which is right because that table holds a single device.
    std::string where() const { return keyed ? " WHERE device = ?" : ""; }
    // Shifts the bind numbers past the device's placeholder: a parameter's number is bound at 2 in
    // the unprefixed table and at 3 in the keyed one.
    int offset() const { return keyed ? 1 : 0; }
};

// One prepared statement, finalized at scope end.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql, const std::string& path) : Statement(db, sql.c_str(), path) {}
    // When this throws, the destructor does not run. Nothing leaks, because a failed prepare
    // leaves the statement null.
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
        // The length is passed, so text with a NUL inside is bound whole. SQLITE_TRANSIENT makes
        // SQLite copy the bytes at once, which is why callers may pass temporaries such as
        // std::string("text").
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
        // Any row the step returns is ignored. If the step throws, the reset is skipped and the
        // destructor finalizes the statement.
        step();
        sqlite3_reset(statement_);
        // A reset keeps the bindings, so they are cleared as well: a value someone forgets to bind
        // becomes NULL and cannot repeat the previous row's. Each row must therefore bind all its
        // values again, the device address included.
        sqlite3_clear_bindings(statement_);
    }

    // Ask for the type before reading the same column with text() or blob(): after a conversion
    // SQLite no longer defines the answer.
    int type(int column) const { return sqlite3_column_type(statement_, column); }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string text(int column) const
    {
        // The text is fetched before its byte count, since the fetch may convert the value and
        // change its length. A NULL column reads as an empty string, which is how a device that
        // was never stored gets an empty lastStored.
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        return data ? std::string(data, sqlite3_column_bytes(statement_, column)) : std::string();
    }
    std::vector<std::uint8_t> blob(int column) const
    {
        // SQLite returns a null pointer for a zero-length blob, so an empty byte value comes back
        // as an empty vector and still equals what was saved.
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
        // sqlite3_errmsg describes the connection's latest failure, so no other call on the
        // connection may come between the failure and this line.
        throw StoreError(path_ + ": " + what + ": " + sqlite3_errmsg(db_));
    }

    sqlite3* db_;
    // A reference, not a copy: the path given to the constructor must outlive the statement.
    const std::string& path_;
    sqlite3_stmt* statement_ = nullptr;
};

void Execute(sqlite3* db, const char* sql, const std::string& path)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // The text is copied before SQLite's buffer is freed, and the buffer is freed before the
        // throw, which would otherwise leak it.
        std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw StoreError(path + ": " + text);
    }
}

// BEGIN IMMEDIATE ... COMMIT, rolled back when the scope is left by an
// exception. Until the commit nothing reaches the file.
class Transaction {
public:
    // IMMEDIATE takes the write lock at the start, so what a method checks inside the transaction,
    // such as whether a device exists, still holds when it writes. If BEGIN fails, the constructor
    // throws and no rollback is attempted.
    Transaction(sqlite3* db, const std::string& path) : db_(db), path_(path) { Execute(db_, "BEGIN IMMEDIATE", path_); }
    ~Transaction()
    {
        // The result is ignored: this may run while an exception is already on its way, and SQLite
        // may have rolled back by itself after the error.
        if (!committed_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        Execute(db_, "COMMIT", path_);
        // Set only after COMMIT has succeeded. A commit that fails because the file is busy leaves
        // the transaction open, and the destructor then rolls it back.
        committed_ = true;
    }

private:
    sqlite3* db_;
    const std::string& path_;
    bool committed_ = false;
};

// SQLite takes a file too short to hold a page for an empty database and
// would write a project over it: a file that is neither empty nor begins as
// an SQLite database is refused before SQLite sees it.
void RefuseWhatIsNoDatabase(const std::string& path)
{
    // The length is given because the header's sixteenth byte is a NUL, where a plain C string
    // would end.
    constexpr std::string_view Header("SQLite format 3\0", 16);
    std::ifstream file(path, std::ios::binary);
    char start[16] = {};
    // A read of fewer than 16 bytes fails, and gcount tells the cases apart: 0 for a missing,
    // unopenable or empty file, which is left to SQLite, but 5 for a five-byte file, which is
    // refused below.
    if (!file || !file.read(start, sizeof start)) {
        if (file.gcount() == 0)
            return;  // missing or empty: a new project
    } else if (std::string_view(start, sizeof start) == Header) {
        return;
    }
    throw StoreError(path + ": not a project file (nor an empty one)");
}

sqlite3* Open(const std::string& path, int flags)
{
    RefuseWhatIsNoDatabase(path);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // SQLite usually hands out a connection even when opening fails. It has to be closed here,
    // after its message has been copied, because no ProjectStore owns it yet.
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw StoreError(path + ": cannot open: " + message);
    }
    // Another process holding the file for a while (a dump, the saves of
    // runs on the project's other devices) should not fail a save.
    sqlite3_busy_timeout(db, static_cast<int>(BusyTimeout.count()));
    return db;
}

std::int64_t QueryInteger(sqlite3* db, const char* sql, const std::string& path)
{
    Statement query(db, sql, path);
    // A query without a row counts as 0.
    return query.step() ? query.integer(0) : 0;
}

bool IsEmptyDatabase(sqlite3* db, const std::string& path)
{
    // Both must be 0. A database with version 0 that already has tables belongs to something else:
    // it is not filled with the project's tables, and CheckVersion then refuses it.
    return QueryInteger(db, "PRAGMA user_version", path) == 0 &&
           QueryInteger(db, "SELECT count(*) FROM sqlite_master", path) == 0;
}

std::int64_t Version(sqlite3* db, const std::string& path) { return QueryInteger(db, "PRAGMA user_version", path); }

void CheckVersion(sqlite3* db, const std::string& path)
{
    // Lets 1 and 2 through. A file marked 3 is refused, and so is a foreign database still at 0.
    const auto version = Version(db, path);
    if (version != SchemaVersion && version != OneDeviceVersion)
        throw StoreError(path + ": not a project file of this host (schema version " + std::to_string(version) +
                         ", expected " + std::to_string(SchemaVersion) + ")");
}

void WriteParameters(sqlite3* db, const std::string& path, const Rows& rows, const std::vector<Parameter>& parameters)
{
    Statement insert(db,
                     "INSERT INTO " + rows.table("parameter") + " (" + rows.keyColumn() +
                         "position, number, text, kind, value) VALUES (" + rows.keyValue() + "?, ?, ?, ?, ?)",
                     path);
    const int o = rows.offset();
    // Positions start at 1 and follow the vector, so load(), which sorts by position, gives the
    // same order back.
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const Parameter& p = parameters[i];
        if (rows.keyed)
            insert.bind(1, rows.address);
        insert.bind(o + 1, static_cast<std::int64_t>(i + 1));
        insert.bind(o + 2, p.number);
        insert.bind(o + 3, p.text);
        // The kind is stored beside the value so that ReadParameterValue can compare it with the
        // type SQLite really holds. The two branches must keep using the words the table's CHECK
        // allows.
        if (const auto* text = std::get_if<std::string>(&p.value)) {
            insert.bind(o + 4, std::string("text"));
            insert.bind(o + 5, *text);
        } else {
            insert.bind(o + 4, std::string("integer"));
            insert.bind(o + 5, std::get<std::int32_t>(p.value));
        }
        insert.run();
    }
}

void WriteCommObjects(sqlite3* db, const std::string& path, const Rows& rows, const std::vector<CommObject>& objects)
{
    Statement insert(db,
                     "INSERT INTO " + rows.table("comm_object") + " (" + rows.keyColumn() +
                         "position, key, name, function_text, flag_communication, flag_read, "
                         "flag_write, flag_transmit, flag_update, priority) VALUES (" +
                         rows.keyValue() + "?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     path);
    const int at = rows.offset();
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const CommObject& o = objects[i];
        if (rows.keyed)
            insert.bind(1, rows.address);
        insert.bind(at + 1, static_cast<std::int64_t>(i + 1));
        insert.bind(at + 2, o.key);
        insert.bind(at + 3, o.name);
        insert.bind(at + 4, o.functionText);
        // The flags fill the five columns from at + 5 to at + 9, with the priority after them at
        // at + 10. CommFlags must follow the column order of this INSERT and of the SELECT in
        // load(); a flag added to it needs a column in both and moves the priority.
        int column = at + 5;
        for (const auto& flag : CommFlags)
            insert.bind(column++, std::int64_t{o.*flag.member ? 1 : 0});
        insert.bind(at + 10, o.priority);
        insert.run();
    }
}

void WriteExtData(sqlite3* db, const std::string& path, const Rows& rows,
                  const std::map<std::string, ExtValue>& extData)
{
    Statement insert(db,
                     "INSERT INTO " + rows.table("ext_data") + " (" + rows.keyColumn() + "name, kind, value) VALUES (" +
                         rows.keyValue() + "?, ?, ?)",
                     path);
    const int o = rows.offset();
    // The map holds each name once, so the primary key on the name cannot be violated by the
    // model's own entries.
    for (const auto& [name, value] : extData) {
        if (rows.keyed)
            insert.bind(1, rows.address);
        insert.bind(o + 1, name);
        if (const auto* integer = std::get_if<std::int32_t>(&value)) {
            insert.bind(o + 2, std::string("integer"));
            insert.bind(o + 3, *integer);
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            insert.bind(o + 2, std::string("text"));
            insert.bind(o + 3, *text);
        } else {
            insert.bind(o + 2, std::string("bytes"));
            insert.bind(o + 3, std::get<std::vector<std::uint8_t>>(value));
        }
        insert.run();
    }
}

void DeleteDevice(sqlite3* db, const std::string& path, const Rows& rows)
{
    for (const char* table : {"parameter", "comm_object", "ext_data"}) {
        // For the unprefixed tables where() is empty and this clears the whole table. Rows with
        // the wrong keyed value would therefore delete another device's data.
        Statement remove(db, "DELETE FROM " + rows.table(table) + rows.where(), path);
        if (rows.keyed)
            remove.bind(1, rows.address);
        remove.run();
    }
}

void WriteDevice(sqlite3* db, const std::string& path, const Rows& rows, const DeviceModel& model)
{
    // The old rows must go first, because the new ones use the same positions and names as primary
    // keys. The caller holds the transaction, so a failure between the steps brings the old rows
    // back.
    DeleteDevice(db, path, rows);
    WriteParameters(db, path, rows, model.parameters);
    WriteCommObjects(db, path, rows, model.commObjects);
    WriteExtData(db, path, rows, model.extData);
}

std::string UtcNow()
{
    // gmtime_r fills the caller's own struct, not a buffer shared by the process. The result is 20
    // characters of UTC, so stored times compare correctly as text.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

void InsertDeviceEntry(sqlite3* db, const std::string& path, const std::string& address, bool firstTables,
                       const std::string& lastStored)
{
    // The new entry gets the highest added value plus one: 1 in an empty table, 4 when 1 and 3 are
    // present. devices() sorts by it, so a new device is listed last.
    Statement insert(db,
                     "INSERT INTO device (address, name, added, first_tables, last_stored) VALUES "
                     "(?, ?, (SELECT coalesce(max(added), 0) + 1 FROM device), ?, ?)",
                     path);
    insert.bind(1, address);
    insert.bind(2, std::string(DefaultDeviceName));
    insert.bind(3, std::int64_t{firstTables ? 1 : 0});
    if (lastStored.empty())
        insert.step();  // NULL: never stored by this format
    else {
        insert.bind(4, lastStored);
        insert.step();
    }
}

// The device list beside a one-device project's tables, which stay as they
// are: its device is the first, at the address such a project always had.
void Migrate(sqlite3* db, const std::string& path)
{
    Execute(db, DeviceSchema, path);
    InsertDeviceEntry(db, path, FirstDeviceAddress, true, "");
    Execute(db, ("PRAGMA user_version = " + std::to_string(SchemaVersion)).c_str(), path);
}

[[noreturn]] void Damaged(const std::string& path, const std::string& what)
{
    throw StoreError(path + ": damaged project: " + what);
}

ParameterValue ReadParameterValue(const Statement& row, const std::string& path)
{
    // Columns follow the SELECT in load(): 3 is the kind, 4 the value. Both the kind and the
    // stored type must agree, since SQLite would otherwise convert without a word: text under the
    // kind "integer" would read as a number, often 0.
    const std::string kind = row.text(3);
    if (kind == "integer" && row.type(4) == SQLITE_INTEGER)
        return static_cast<std::int32_t>(row.integer(4));
    if (kind == "text" && row.type(4) == SQLITE_TEXT)
        return row.text(4);
    Damaged(path, "parameter " + std::to_string(row.integer(1)) + " holds no " + kind + " value");
}

ExtValue ReadExtValue(const Statement& row, const std::string& path)
{
    // The same double check for columns 0 to 2 of the extension query: name, kind and value.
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

void CheckHoldsRecord(const std::string& path, const std::string& address, const DeviceModel& model)
{
    // load() does not make this check; a model without one of these parameters loads without an
    // error.
    if (const std::optional<int> block = gateway_device::MissingTextBlock(model))
        Damaged(path, "the device " + address + " has no text parameter " + std::to_string(*block) +
                          " for the configurator's data");
}

ProjectStore ProjectStore::OpenOrCreate(const std::string& path, const std::string& firstAddress)
{
    ProjectStore store(Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), path);
    // Begun before the test for an empty database, so two runs that start on the same new file
    // cannot both create the tables: the second waits for the lock and then finds a project.
    // Declared after the store, so a rollback happens while the connection is still open.
    Transaction transaction(store.db_, path);
    if (IsEmptyDatabase(store.db_, path)) {
        Execute(store.db_, Schema, path);
        Execute(store.db_, DeviceSchema, path);
        // The first device goes into the unprefixed tables, and the entry written next records
        // that with first_tables = 1. The two must agree, or load() looks in the wrong tables.
        WriteDevice(store.db_, path, Rows{}, gateway_device::NewGatewayDevice());
        InsertDeviceEntry(store.db_, path, firstAddress, true, "");
        Execute(store.db_, ("PRAGMA user_version = " + std::to_string(SchemaVersion)).c_str(), path);
    }
    CheckVersion(store.db_, path);
    // A project created just above already has version 2 and skips this.
    if (Version(store.db_, path) == OneDeviceVersion)
        Migrate(store.db_, path);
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
    // An empty journal has nothing to roll back and does not count. The error_code overloads keep
    // a missing file from throwing.
    return std::filesystem::is_regular_file(journal, error) && std::filesystem::file_size(journal, error) > 0;
}

ProjectStore ProjectStore::OpenExisting(const std::string& path)
{
    std::error_code error;
    // Needed for a clear message: the header check in Open lets a missing file pass as a new
    // project.
    if (!std::filesystem::exists(path, error))
        throw StoreError(path + ": no such project file");
    if (!HasHotJournal(path)) {
        // A store opened this way can load and list but not save, add or remove. It also stays in
        // the one-device format if it has that.
        ProjectStore store(Open(path, SQLITE_OPEN_READONLY), path);
        CheckVersion(store.db_, path);
        return store;
    }
    // Read-write but never creating: the first read rolls the journal back,
    // and the project is as it was before the killed save.
    try {
        ProjectStore store(Open(path, SQLITE_OPEN_READWRITE), path);
        // This is the first read, the one that triggers the rollback; opening alone does not touch
        // the journal. It has to stay inside the try block so that a failed rollback gets the
        // message below.
        CheckVersion(store.db_, path);
        return store;
    } catch (const StoreError& e) {
        throw StoreError(path + ": a save was killed half-way and left " + path +
                         "-journal, which this user cannot roll back (" + e.what() + "); run ets3-host --project " +
                         path + " --dump as the project's owner once");
    }
}

// The source is left with a null connection, which its destructor may pass to sqlite3_close
// without effect.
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

// Statements are locals of the functions that use them and are finalized by now. With one still
// open, sqlite3_close would refuse and leave the connection open.
ProjectStore::~ProjectStore() { sqlite3_close(db_); }

std::vector<DeviceEntry> ProjectStore::devices() const
{
    // The one-device format has no device table, so its single entry is made up here, with the
    // values Migrate would insert.
    if (Version(db_, path_) == OneDeviceVersion)
        return {DeviceEntry{FirstDeviceAddress, DefaultDeviceName, "", true}};
    std::vector<DeviceEntry> entries;
    Statement query(db_, "SELECT address, name, last_stored, first_tables FROM device ORDER BY added", path_);
    while (query.step())
        entries.push_back({query.text(0), query.text(1), query.text(2), query.integer(3) != 0});
    return entries;
}

bool ProjectStore::hasDevice(const std::string& address) const
{
    for (const DeviceEntry& entry : devices())
        if (entry.address == address)
            return true;
    return false;
}

bool ProjectStore::inFirstTables(const std::string& address) const
{
    // An unknown address throws and does not return false, because false means "in the keyed
    // tables", where a mistyped address would load as an empty model.
    if (Version(db_, path_) == OneDeviceVersion) {
        if (address != FirstDeviceAddress)
            throw StoreError(path_ + ": the project has no device " + address);
        return true;
    }
    Statement query(db_, "SELECT first_tables FROM device WHERE address = ?", path_);
    query.bind(1, address);
    if (!query.step())
        throw StoreError(path_ + ": the project has no device " + address);
    return query.integer(0) != 0;
}

std::string ProjectStore::firstDevice() const
{
    const std::vector<DeviceEntry> entries = devices();
    if (entries.empty())
        throw StoreError(path_ + ": the project holds no gateway (add one with --add-device ADDR)");
    // The oldest remaining device, not necessarily the one in the unprefixed tables: once that one
    // is removed, the next becomes first and keeps its keyed rows.
    return entries.front().address;
}

DeviceModel ProjectStore::load() const { return load(firstDevice()); }

void ProjectStore::save(const DeviceModel& model) { save(firstDevice(), model); }

DeviceModel ProjectStore::load(const std::string& address) const
{
    const Rows rows{!inFirstTables(address), address};
    DeviceModel model;
    Statement parameters(db_,
                         "SELECT position, number, text, kind, value FROM " + rows.table("parameter") + rows.where() +
                             " ORDER BY position",
                         path_);
    if (rows.keyed)
        parameters.bind(1, address);
    while (parameters.step())
        model.parameters.push_back(Parameter{static_cast<int>(parameters.integer(1)), parameters.text(2),
                                             ReadParameterValue(parameters, path_)});

    Statement objects(db_,
                      "SELECT key, name, function_text, flag_communication, flag_read, flag_write, flag_transmit, "
                      "flag_update, priority FROM " +
                          rows.table("comm_object") + rows.where() + " ORDER BY position",
                      path_);
    if (rows.keyed)
        objects.bind(1, address);
    while (objects.step()) {
        CommObject o;
        o.key = static_cast<int>(objects.integer(0));
        o.name = objects.text(1);
        o.functionText = objects.text(2);
        // Columns 3 to 7 are the flags in CommFlags order, and the priority follows at 8.
        int column = 3;
        for (const auto& flag : CommFlags)
            o.*flag.member = objects.integer(column++) != 0;
        o.priority = static_cast<int>(objects.integer(8));
        model.commObjects.push_back(std::move(o));
    }

    // Needs no ORDER BY, since the map sorts by name.
    Statement extData(db_, "SELECT name, kind, value FROM " + rows.table("ext_data") + rows.where(), path_);
    if (rows.keyed)
        extData.bind(1, address);
    while (extData.step())
        model.extData.emplace(extData.text(0), ReadExtValue(extData, path_));
    return model;
}

void ProjectStore::save(const std::string& address, const DeviceModel& model)
{
    Transaction transaction(db_, path_);
    // inFirstTables() is evaluated before WriteDevice starts, so an unknown address throws before
    // a row is deleted.
    WriteDevice(db_, path_, Rows{!inFirstTables(address), address}, model);
    Statement stamp(db_, "UPDATE device SET last_stored = ? WHERE address = ?", path_);
    // Part of the same transaction as the rows, so a save that is rolled back keeps the earlier
    // time.
    stamp.bind(1, UtcNow());
    stamp.bind(2, address);
    stamp.run();
    transaction.commit();
    // Comes after the commit so that it compares what the file now holds. A mismatch throws, but
    // does not undo the commit.
    CheckReadsBack(address, model);
}

// A project that takes the rows but does not keep them (a trigger, a damaged
// file) must not pass for one that stored the installer's work.
void ProjectStore::CheckReadsBack(const std::string& address, const DeviceModel& model) const
{
    const DeviceModel stored = load(address);
    if (stored == model)
        return;
    std::string what = "its objects or extension data";
    // Runs to the longer of the two lists, and an index beyond either end counts as a difference.
    // With 3 parameters stored and 4 in the model, i = 3 names the model's fourth. If all agree,
    // the text set above stands.
    for (std::size_t i = 0; i < std::max(stored.parameters.size(), model.parameters.size()); ++i) {
        if (i >= stored.parameters.size() || i >= model.parameters.size() ||
            !(stored.parameters[i] == model.parameters[i])) {
            const Parameter& p = i < model.parameters.size() ? model.parameters[i] : stored.parameters[i];
            what = "parameter " + std::to_string(p.number);
            break;
        }
    }
    Damaged(path_, "the save of the device " + address + " does not read back (" + what + ")");
}

void ProjectStore::addDevice(const std::string& address)
{
    Transaction transaction(db_, path_);
    if (hasDevice(address))
        throw StoreError(path_ + ": the project already has a device " + address);
    // The entry goes in before the rows, which refer to it by address; removeDevice() works in the
    // opposite order.
    InsertDeviceEntry(db_, path_, address, false, "");
    // Added devices go to the keyed tables, even when the unprefixed ones have been emptied by a
    // removal; this matches the false passed above.
    WriteDevice(db_, path_, Rows{true, address}, gateway_device::NewGatewayDevice());
    transaction.commit();
}

void ProjectStore::removeDevice(const std::string& address)
{
    Transaction transaction(db_, path_);
    // An address the project does not have passes this test and is refused by inFirstTables() in
    // the next statement.
    if (hasDevice(address) && devices().size() == 1)
        throw StoreError(path_ + ": " + address + " is the project's only device");
    DeleteDevice(db_, path_, Rows{!inFirstTables(address), address});
    Statement remove(db_, "DELETE FROM device WHERE address = ?", path_);
    remove.bind(1, address);
    remove.run();
    transaction.commit();
}

}  // namespace ets3host
