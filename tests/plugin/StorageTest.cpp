// Storing into the project: the blocks, and the gateway's KNX set-up derived
// from a crafted installation record, checked in a real SQLite project.
#include "tests/plugin/PluginRig.h"

#include "ets3/GatewayDevice.h"
#include "installation/HexText.h"
#include "plugin/KnxSetup.h"
#include "ets3/ProjectStore.h"
#include "installation/RecordLayout.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

namespace plugin_test {
namespace {

using Record = std::array<std::uint8_t, record::RecordSize>;

// What an object reads back after it was given the value v: bit 0x20 and
// the priority are never written, and a new object's priority is low (3).
constexpr std::uint8_t Stored(std::uint8_t v) { return static_cast<std::uint8_t>((v & 0xDC) | 0x03); }
// 0xB7 & 0xDC is 0x94, and the two priority bits make it 0x97, so bit 0x20 does not come back.
constexpr std::uint8_t V0 = Stored(0xB7);
// 0x4F & 0xDC is 0x4C, and the priority bits bring it back to 0x4F, so this value reads back
// unchanged.
constexpr std::uint8_t V1 = Stored(0x4F);

// Builds a record with no device in it but with its tail filled in, because the flags that the
// tests expect on node and group objects are taken from the tail values.
Record EmptyInstallation()
{
    Record rec{};
    // Address 0 belongs to a real node, so zeroed slots would read as occupied; each one has to be
    // marked free.
    for (std::size_t s = 0; s < record::SlotCount; ++s)
        record::slotIn(rec, s).address() = record::FreeAddress;
    // One byte more than strlen is copied, so that the terminating zero comes along.
    for (const record::TailText& t : record::TailTexts)
        std::memcpy(rec.data() + t.offset, t.text, std::strlen(t.text) + 1);
    std::copy(record::TailValues.begin(), record::TailValues.end(), rec.begin() + record::TailValuesOffset);
    return rec;
}

// Writes through a view into rec itself. Slot and address are given separately because they differ
// for groups: group 2 sits in slot 66, as the nodes take slots 0 to 63.
void Occupy(Record& rec, std::size_t slot, std::uint8_t address, std::uint8_t kind, std::uint8_t type)
{
    const record::SlotView view = record::slotIn(rec, slot);
    view.address() = address;
    view.kind() = kind;
    view.deviceType() = type;
}

// The tests fill the state's blocks, call Store and then look at the model, either directly or
// after a round trip through a project file.
class Storage : public ServerRig {
protected:
    // The record as the configurator sends it: hex text in eight chunks.
    void WriteProjectBlocks(const Record& rec)
    {
        const std::string text = hextext::encode(rec);
        for (std::size_t i = 0; i < pipe_msg::ProjectBlocks.size(); ++i) {
            auto& block = state.blocks[*pipe_msg::blockSlot(pipe_msg::ProjectBlocks[i])];
            // Clearing first keeps the end of an earlier, longer text out of a block that is now
            // filled only in part.
            block.fill(0);
            const std::size_t from = i * pipe_msg::ChunkChars;
            // The hex text has no padding ("ff 0 0"), so its length depends on the bytes and it
            // may end before the last block. Without this test, text.size() - from would wrap
            // around for the blocks past the end.
            if (from < text.size())
                std::memcpy(block.data(), text.data() + from, std::min(pipe_msg::ChunkChars, text.size() - from));
        }
        state.projectWritten = true;
        state.dataChanged = true;
    }

    // Through a real project file: what a later run of the host would see.
    ets3host::DeviceModel StoredProject()
    {
        // The running test's name is part of the path, so two tests never share a project file.
        const std::string path = ::testing::TempDir() + "/storage-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db";
        // A file left by an interrupted run would otherwise be opened and saved over instead of a
        // new one being created.
        std::filesystem::remove(path);
        ets3host::ProjectStore::OpenOrCreate(path).save(model);
        // The project is opened a second time, so the values come from the file and not from the
        // model in memory.
        ets3host::DeviceModel stored = ets3host::ProjectStore::OpenExisting(path).load();
        std::filesystem::remove(path);
        return stored;
    }

    // The parameter must exist and hold an integer: the lookup's result is dereferenced unchecked,
    // and std::get throws on a text value.
    static std::int32_t Value(const ets3host::DeviceModel& m, int number)
    {
        return std::get<std::int32_t>(m.findParameter(number)->value);
    }
    static std::uint8_t Flags(const ets3host::DeviceModel& m, int key)
    {
        return ets3host::ConfigurationByte(*m.findCommObject(key));
    }
    static std::string Name(const ets3host::DeviceModel& m, int key) { return m.findCommObject(key)->name; }

    void SetAllIntegers(std::int32_t v)
    {
        // Assigns the values directly. Text parameters are passed over, since an integer would
        // change the type that their variant holds.
        for (auto& p : model.parameters)
            if (!p.isText())
                p.value = v;
    }
};

// Slot s owns parameters and objects 6s+1 to 6s+6, ten more from 490+10s if it is a node, and one
// at 1130+s. Slot 3 thus has 19 to 24, 520 to 529 and 1133, and group slot 66 has 397 to 402 and
// 1196.
TEST_F(Storage, NodesGroupsAndFreeSlotsSetUpTheirParametersObjectsAndFlags)
{
    Record rec = EmptyInstallation();
    Occupy(rec, 3, 3, record::KindNode, 6);                            // a ballast (LED gear)
    Occupy(rec, 5, 5, record::KindNode, record::DeviceTypeEmergency);  // an emergency light
    Occupy(rec, 66, 2, record::KindGroup, 0);                          // group 2
    WriteProjectBlocks(rec);
    SetAllIntegers(1);  // so that the free slots are seen going to 0
    // A copy from before Store, to show which objects it leaves alone.
    const ets3host::DeviceModel before = model;

    storage->Store();
    const ets3host::DeviceModel stored = StoredProject();

    EXPECT_EQ(Value(stored, 481), 1);
    EXPECT_EQ(Name(stored, 481), "Scene");

    // Ballast node 3.
    for (int n = 19; n <= 24; ++n) {
        EXPECT_EQ(Value(stored, n), 1) << n;
        EXPECT_EQ(Name(stored, n), "Dali Balast 3") << n;
        // The six flag bytes come from the start of the record's tail values, in order: object 19
        // takes index 0, object 24 index 5.
        EXPECT_EQ(Flags(stored, n), Stored(record::TailValues[static_cast<std::size_t>(n - 19)])) << n;
    }
    // The ten emergency parameters of a ballast go from 1 to 0, as they do for a free slot.
    for (int n = 520; n <= 529; ++n)
        EXPECT_EQ(Value(stored, n), 0) << n;
    EXPECT_EQ(Value(stored, 1133), 1);
    EXPECT_EQ(Name(stored, 1133), "Dali Balast 3");
    EXPECT_EQ(Flags(stored, 1133), V0);

    // Emergency node 5.
    for (int n = 31; n <= 36; ++n) {
        EXPECT_EQ(Value(stored, n), 1) << n;
        EXPECT_EQ(Name(stored, n), "Dali Emergency 5") << n;
        EXPECT_EQ(Flags(stored, n), Stored(record::TailValues[static_cast<std::size_t>(n - 31)])) << n;
    }
    for (int n = 540; n <= 549; ++n) {
        EXPECT_EQ(Value(stored, n), 1) << n;
        EXPECT_EQ(Name(stored, n), "Dali Emergency 5") << n;
        // The first eight of the ten, 540 to 547, get one flag value, and the last two get the
        // other.
        EXPECT_EQ(Flags(stored, n), n < 548 ? V1 : V0) << n;
    }
    EXPECT_EQ(Value(stored, 1135), 1);
    EXPECT_EQ(Flags(stored, 1135), V0);

    // Group 2 in slot 66: five parameters and flags, six names.
    for (int n = 397; n <= 402; ++n)
        EXPECT_EQ(Name(stored, n), "Dali group 2") << n;
    for (int n = 397; n <= 401; ++n) {
        EXPECT_EQ(Value(stored, n), 1) << n;
        EXPECT_EQ(Flags(stored, n), Stored(record::TailValues[static_cast<std::size_t>(n - 397)])) << n;
    }
    EXPECT_EQ(Value(stored, 402), 1) << "left as it was";
    EXPECT_EQ(Flags(stored, 402), Flags(before, 402)) << "left as it was";
    EXPECT_EQ(Value(stored, 1196), 1);

    // Free slots, node and group: everything to 0, objects untouched.
    for (int n : {1, 6, 490, 499, 1130, 403, 408, 1197}) {
        // Slot 0 gives 1, 6, 490, 499 and 1130; the free group slot 67 gives 403, 408 and 1197.
        EXPECT_EQ(Value(stored, n), 0) << n;
    }
    for (int key : {1, 6, 490, 499, 1130, 403, 1197}) {
        EXPECT_EQ(*stored.findCommObject(key), *before.findCommObject(key)) << key;
    }
    // The project blocks went in as text.
    EXPECT_EQ(std::get<std::string>(stored.findParameter(482)->value).substr(0, 6), "ff 0 0");
}

// Parameters 19 and 481 end at 1 with or without the flag, so the final values cannot show the
// clearing. The test looks for the write of 0 in the model's call log instead.
TEST_F(Storage, ResetFlagClearsEveryParameterFirst)
{
    for (std::uint8_t flag : {0, 1}) {
        SCOPED_TRACE(int(flag));
        model = ets3host::gateway_device::NewGatewayDevice();
        SetAllIntegers(1);
        Record rec = EmptyInstallation();
        Occupy(rec, 3, 3, record::KindNode, 0);
        rec[record::ClearParametersFlag] = flag;
        WriteProjectBlocks(rec);
        // Drops the calls made during set-up, so that the log holds what Store does.
        model.clearCalls();

        storage->Store();

        const auto& calls = model.calls();
        const bool cleared = std::find(calls.begin(), calls.end(), "param 19 value 0") != calls.end();
        EXPECT_EQ(cleared, flag == 1);
        EXPECT_EQ(Value(model, 19), 1);
        const bool sceneCleared = std::find(calls.begin(), calls.end(), "param 481 value 0") != calls.end();
        EXPECT_EQ(sceneCleared, flag == 1);
        EXPECT_EQ(Value(model, 481), 1);
        EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const std::string& c) {
            return c == "param 1210 value 0" || c == "param 482 value 0";
        })) << "the block parameters keep their texts";
    }
}

TEST_F(Storage, ScriptBlocksAreStoredOnlyWhenWritten)
{
    // Written straight into the block, without the mark, so the first Store must leave parameter
    // 484 empty.
    std::strcpy(state.blocks[*pipe_msg::blockSlot(484)].data(), "script text");
    storage->Store();
    EXPECT_EQ(std::get<std::string>(model.findParameter(484)->value), "");
    state.scriptWritten = true;
    storage->Store();
    EXPECT_EQ(std::get<std::string>(model.findParameter(484)->value), "script text");
    EXPECT_EQ(std::get<std::string>(model.findParameter(482)->value), "") << "project blocks need their own mark";
}

TEST_F(Storage, BlocksLoadFromTheParameterTheMapNames)
{
    // Leading blanks are read past; a later entry with the same number wins;
    // a text without digits counts as number 0.
    model.findParameter(482)->text = "  482 Project block 1";
    // The number at the start of a parameter's text decides which block it feeds. Block 482 is
    // first mapped to parameter 482, then to 1221, and so loads "later".
    model.findParameter(482)->value = std::string("first");
    model.findParameter(1221)->text = "482 a later one";
    model.findParameter(1221)->value = std::string("later");
    model.findParameter(483)->text = "Project block 2";
    // The text of 483 has its only digit at the end, where it does not count, so no parameter
    // feeds block 483.
    model.findParameter(483)->value = std::string("never read");
    model.findParameter(484)->value = std::string("script");

    storage->LoadBlocks();

    EXPECT_STREQ(state.blocks[*pipe_msg::blockSlot(482)].data(), "later");
    EXPECT_STREQ(state.blocks[*pipe_msg::blockSlot(483)].data(), "") << "483 is no longer on the map";
    EXPECT_STREQ(state.blocks[*pipe_msg::blockSlot(484)].data(), "script");
    EXPECT_EQ(state.paramMap[483], 0);
}

TEST_F(Storage, ANodeAddressOffTheMapsIsSkipped)
{
    Record rec = EmptyInstallation();
    // Slot and address disagree here: 560 is 490 + 10 * 7, so the parameters follow slot 7 and not
    // address 200.
    Occupy(rec, 7, 200, record::KindNode, 1);  // damaged: address far beyond any object key
    WriteProjectBlocks(rec);
    storage->Store();
    EXPECT_EQ(Value(model, 560), 1) << "the slot's own parameters are still set";
}

TEST_F(Storage, TheTestBlockGoesToTheExtensionData)
{
    std::vector<std::string> boxes;
    // Records each box and answers OK at once, so no window waits for a user.
    SetMessageBoxHandler([&](HWND, std::string_view text, std::string_view caption, UINT) {
        boxes.push_back(std::string(caption) + ":" + std::string(text));
        return IDOK;
    });
    // Nothing is stored yet, and this read shows no box: the four calls give three messages.
    storage->BlobRead(device.Get());
    storage->BlobWrite(device.Get());
    const auto& blob = std::get<std::vector<std::uint8_t>>(model.extData.at("BlobTest"));
    ASSERT_EQ(blob.size(), 513u);
    EXPECT_EQ(blob[0], 0x7B);
    EXPECT_EQ(blob[1], 0);
    storage->BlobRead(device.Get());
    model.failOn("WriteExtData", E_FAIL);
    storage->BlobWrite(device.Get());
    // The handler refers to the local boxes, so it must be removed before they go out of scope.
    SetMessageBoxHandler(nullptr);
    const std::vector<std::string> expected = {"INFO:Conseguido\n\n", "INFO:Conseguida lectura\n", "INFO:failed\n\n"};
    EXPECT_EQ(boxes, expected);
}

}  // namespace
}  // namespace plugin_test
