// The project file on a real SQLite database in a private directory.
#include "ets3/GatewayDevice.h"
#include "ets3/ProjectStore.h"
#include "tests/ets3/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <limits>

namespace {

using namespace ets3host;
using ets3test::TempDir;

// Used to compare the database file byte for byte before and after a failed save.
std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A device that differs from a new one in every kind of field.
DeviceModel ChangedDevice()
{
    DeviceModel model = gateway_device::NewGatewayDevice();
    model.findParameter(7)->value = 1;
    model.findParameter(1)->value = std::numeric_limits<std::int32_t>::min();
    model.findParameter(2)->value = std::numeric_limits<std::int32_t>::max();
    model.findParameter(482)->value = std::string(" 0 1 2 ff");
    model.findParameter(1221)->value = std::string("line 1\nline 2\tÄ€");
    model.findParameter(3)->text = "3 renamed";
    CommObject& o = *model.findCommObject(5);
    o.name = "Dali Balast 0";
    o.functionText = "";
    o.communication = false;
    o.read = o.transmit = o.update = true;
    o.priority = 2;
    model.extData["BlobTest"] = std::vector<std::uint8_t>(513, 0x7B);
    model.extData["Empty"] = std::vector<std::uint8_t>();
    model.extData["Count"] = std::int32_t{-5};
    model.extData["Note"] = std::string("é");
    return model;
}

class ProjectStoreTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("project.db");
};

TEST_F(ProjectStoreTest, ANewFileHoldsTheFullGatewayDevice)
{
    ASSERT_FALSE(std::filesystem::exists(path));
    const DeviceModel loaded = ProjectStore::OpenOrCreate(path).load();
    EXPECT_EQ(loaded, gateway_device::NewGatewayDevice());
    EXPECT_TRUE(loaded.extData.empty());
    EXPECT_EQ(ProjectStore::OpenExisting(path).load(), loaded) << "a reopened file is not created again";
}

TEST_F(ProjectStoreTest, ADeviceRoundTripsThroughTheFile)
{
    const DeviceModel changed = ChangedDevice();
    ProjectStore::OpenOrCreate(path).save(changed);
    const DeviceModel loaded = ProjectStore::OpenExisting(path).load();
    EXPECT_EQ(loaded, changed);
    // std::get throws if the entry came back as another kind, so this checks the type along with
    // the length.
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(loaded.extData.at("BlobTest")).size(), 513u);
}

TEST_F(ProjectStoreTest, SavingReplacesWhatWasStored)
{
    auto store = ProjectStore::OpenOrCreate(path);
    store.save(ChangedDevice());
    DeviceModel smaller = gateway_device::NewGatewayDevice();
    smaller.parameters.resize(10);
    smaller.extData["Only"] = std::int32_t{1};
    store.save(smaller);
    EXPECT_EQ(ProjectStore::OpenExisting(path).load(), smaller);
}

TEST_F(ProjectStoreTest, ASaveThatFailsHalfWayLeavesTheFileAsItWas)
{
    auto store = ProjectStore::OpenOrCreate(path);
    store.save(ChangedDevice());
    const std::string before = FileBytes(path);

    // Parameters are written first; the object with a priority the schema
    // refuses makes the save fail after they were.
    DeviceModel bad = gateway_device::NewGatewayDevice();
    bad.findParameter(7)->value = 99;
    bad.commObjects.back().priority = 7;
    EXPECT_THROW(store.save(bad), StoreError);

    EXPECT_EQ(FileBytes(path), before);
    EXPECT_EQ(ProjectStore::OpenExisting(path).load(), ChangedDevice());
}

TEST_F(ProjectStoreTest, OpeningForReadingNeverCreatesAFile)
{
    // The exception alone is not enough, since SQLite's default open creates a missing file; hence
    // the second check.
    EXPECT_THROW(ProjectStore::OpenExisting(path), StoreError);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ProjectStoreTest, RefusesFilesThatAreNoProject)
{
    std::ofstream(path) << "just some text, not a database at all.............................................";
    EXPECT_THROW(ProjectStore::OpenOrCreate(path), StoreError);

    const std::string other = dir.file("other.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    // A valid SQLite file whose user_version is 0, the same as in a new database. The version
    // alone cannot tell it from an empty file; the table inside has to.
    sqlite3_exec(db, "CREATE TABLE something (x); PRAGMA user_version = 0;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_THROW(ProjectStore::OpenOrCreate(other), StoreError) << "a foreign database is not overwritten";
}

TEST_F(ProjectStoreTest, ALoadRefusesAValueThatDoesNotMatchItsKind)
{
    // Creates the file with the new device and releases the store at once, before SQLite opens the
    // same file directly.
    ProjectStore::OpenOrCreate(path);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Plants a text where an integer belongs, bypassing save, so that load is the one to find it.
    sqlite3_exec(db, "UPDATE parameter SET value = 'x' WHERE number = 7", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    try {
        ProjectStore::OpenExisting(path).load();
        FAIL() << "loaded a text into an integer parameter";
    } catch (const StoreError& e) {
        // The message must name the parameter, so that the bad row can be found.
        EXPECT_NE(std::string(e.what()).find("parameter 7"), std::string::npos) << e.what();
    }
}

}  // namespace
