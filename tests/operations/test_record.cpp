// The project record, its hex text, and moving it through a real pipe to a
// block store that plays the plug-in.
#include "installation/HexText.h"
#include "operations/PipeClient.h"
#include "installation/ProjectRecord.h"
#include "operations/ProjectTransfer.h"
#include "tests/operations/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace record;

// ---- hex text --------------------------------------------------------------

TEST(HexText, EncodesEachByteAsBlankPaddedLowerCaseHex)
{
    const struct {
        std::uint8_t value;
        const char* pair;
    } cases[] = {{5, " 5"}, {171, "ab"}, {0, " 0"}, {255, "ff"}, {15, " f"}, {16, "10"}};
    for (const auto& c : cases) {
        const std::uint8_t b[] = {c.value};
        const std::string encoded = hextext::encode(b);
        // Two digits for the byte and two NULs to end the text make four characters. ASSERT stops
        // the test on any other size, because the lines below index into the string.
        ASSERT_EQ(encoded.size(), 4u);
        EXPECT_EQ(encoded.substr(0, 2), c.pair) << int(c.value);
        EXPECT_EQ(encoded[2], '\0');
        EXPECT_EQ(encoded[3], '\0');
    }
}

// Decoding accepts more than encoding writes, such as upper case or a leading zero, and it has no
// error result: a pair without digits simply gives 0. A caller that wants to know about damage has
// to ask countMalformed as well.
TEST(HexText, DecodesPairsAsTheCLibraryReadsBase16)
{
    const struct {
        const char* pair;
        int value;
    } cases[] = {
        {" 5", 5},   {"05", 5},  {"ab", 171}, {"AB", 171}, {" 0", 0},
        {"ff", 255}, {"0f", 15}, {" f", 15},  {"zz", 0},  // no digits at all
        {"  ", 0},                                        // blanks only
        {"5z", 5},                                        // digits stop at the first non-digit
        {"-1", 255},                                      // a sign is part of the number; the low 8 bits are kept
    };
    for (const auto& c : cases)
        EXPECT_EQ(hextext::decodePair(c.pair[0], c.pair[1]), c.value) << '"' << c.pair << '"';
    // The 9s show whether decode writes every output byte. It has to fill all three: 0xAB from
    // "ab", 0 from the two NULs, and 0 for the pair that four characters do not reach.
    std::uint8_t out[3] = {9, 9, 9};
    const char t[] = {'a', 'b', '\0', '\0'};
    hextext::decode(std::span<const char>(t, 4), out);  // the third pair lies past the text
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
}

TEST(HexText, CountsPairsThatPrintfCouldNotHaveWritten)
{
    const std::string good = " 5abff 0";
    EXPECT_EQ(hextext::countMalformed(good, 4), 0u);
    // Three of the four pairs count: "zz", "5 " with its blank on the wrong side, and "-1". The
    // last, " f", is just what encode writes for 15.
    const std::string bad = "zz5 -1 f";
    EXPECT_EQ(hextext::countMalformed(bad, 4), 3u);
    // Two NULs together are text that is absent and do not count as damage, but a NUL beside a
    // digit does. Of the pairs here only the third, NUL and '7', is malformed.
    const char missing[] = {' ', '5', '\0', '\0', '\0', '7'};
    EXPECT_EQ(hextext::countMalformed(std::span<const char>(missing, 6), 3), 1u);
}

// ---- record operations ---------------------------------------------------------

TEST(ProjectRecord, ClearedRecordEncodesFfForEachSlotAddressAndBlankZeroElsewhere)
{
    ProjectRecord rec;
    const std::string t = hextext::encode(rec.bytes());
    // The record has 6378 bytes, so the text is 2 * 6378 digits and two closing NULs: 12758
    // characters.
    ASSERT_EQ(t.size(), 12758u);
    for (std::size_t i = 0; i < RecordSize; ++i) {
        const std::string pair = t.substr(2 * i, 2);
        // The first byte of a slot is its address, and 255 there marks the slot as free. So "ff"
        // is due at bytes 0, 73, 146 and so on up to 5767, the start of slot 79.
        EXPECT_EQ(pair, i < TailOffset && i % SlotSize == 0 ? "ff" : " 0") << "byte " << i;
    }
}

// The stored format, written out by hand: slot s starts at 73 s; the view and
// the slot moves must put each field where stored projects have it.
TEST(ProjectRecord, TheSlotViewFindsEachFieldAtItsStoredByte)
{
    ProjectRecord rec;
    // A SlotView refers to the record's own bytes, so writing through this const view changes rec.
    // Slot 5 starts at 5 * 73 = 365; its device type is 14 bytes in, at 379, and params()[2] is 33
    // bytes in, at 398.
    const SlotView node5 = rec.view(5);
    node5.deviceType() = 6;
    node5.sceneLevels()[2] = 77;
    node5.params()[2] = 0x73;
    node5.groupMembers()[3] = 1;
    node5.changed() = 1;
    rec.view(79).kind() = KindGroup;
    const struct {
        std::size_t byte;
        std::uint8_t value;
    } stored[] = {{365, 255}, {379, 6}, {382, 77}, {398, 0x73}, {415, 1}, {433, 1}, {5767, 255}, {5768, KindGroup}};
    for (const auto& s : stored)
        EXPECT_EQ(rec.at(s.byte), s.value) << "byte " << s.byte;
    EXPECT_EQ(rec.itemSlots().size(), 5840u);
    EXPECT_EQ(std::count(rec.bytes().begin() + 5840, rec.bytes().end(), 0), 538) << "the tail is untouched";

    rec.view(5).address() = 5;
    // The move copies the slot's contents but sets the address to the new slot number, 12, instead
    // of carrying the 5 along. Slot 12 starts at 12 * 73 = 876, so the device type is expected at
    // 890 and the entry for group 3 at 926. The source is freed by its address alone.
    rec.moveSlot(5, 12);
    EXPECT_EQ(rec.at(365), 255) << "slot 5 is free";
    EXPECT_EQ(rec.at(379), 6) << "and keeps its other bytes";
    EXPECT_EQ(rec.at(876), 12);
    EXPECT_EQ(rec.at(890), 6);
    EXPECT_EQ(rec.at(926), 1);
}

// Each named accessor, written once with its own value, lands on the byte
// stored projects have for it (slot 5 starts at 365) and on no other.
TEST(ProjectRecord, EachNamedFieldIsItsStoredByte)
{
    using Field = std::uint8_t& (*)(ProjectRecord&);
    // The lambdas capture nothing, so they convert to the plain function pointer Field. Each has
    // to spell out its reference return type: without it the lambda would return a copy of the
    // byte and no longer match Field.
    const struct {
        const char* name;
        Field field;
        std::size_t byte;
    } fields[] = {
        {"address", [](ProjectRecord& r) -> std::uint8_t& { return r.view(5).address(); }, 365},
        {"kind", [](ProjectRecord& r) -> std::uint8_t& { return r.view(5).kind(); }, 366},
        {"reserved13", [](ProjectRecord& r) -> std::uint8_t& { return r.view(5).reserved13(); }, 378},
        {"deviceType", [](ProjectRecord& r) -> std::uint8_t& { return r.view(5).deviceType(); }, 379},
        {"sceneLevel(3)", [](ProjectRecord& r) -> std::uint8_t& { return r.view(5).sceneLevel(3); }, 383},
        {"switchOnBehaviour", [](ProjectRecord& r) -> std::uint8_t& { return r.view(5).switchOnBehaviour(); }, 396},
        {"allowNewBrightness", [](ProjectRecord& r) -> std::uint8_t& { return r.view(5).allowNewBrightness(); }, 397},
        {"onAndFadeTime", [](ProjectRecord& r) -> std::uint8_t& { return r.view(5).onAndFadeTime(); }, 398},
        {"switchOffTime", [](ProjectRecord& r) -> std::uint8_t& { return r.view(5).switchOffTime(); }, 399},
        {"groupMember(15)", [](ProjectRecord& r) -> std::uint8_t& { return r.view(5).groupMember(15); }, 427},
        {"changed", [](ProjectRecord& r) -> std::uint8_t& { return r.view(5).changed(); }, 433},
        {"treePosition", [](ProjectRecord& r) -> std::uint8_t& { return r.view(5).treePosition(); }, 437},
        {"clearParametersFlag", [](ProjectRecord& r) -> std::uint8_t& { return r.clearParametersFlag(); }, 2},
        {"cyclicFeedback", [](ProjectRecord& r) -> std::uint8_t& { return r.cyclicFeedback(); }, 71},
    };
    for (const auto& f : fields) {
        ProjectRecord rec;
        const ProjectRecord cleared = rec;
        // 0x5A differs from both values a cleared record holds, 0 and 255, so a write that lands
        // on a wrong byte shows up in the comparison of the whole record.
        f.field(rec) = 0x5A;
        for (std::size_t i = 0; i < RecordSize; ++i)
            EXPECT_EQ(rec.at(i), i == f.byte ? 0x5A : cleared.at(i)) << f.name << ", byte " << i;
    }
}

// Three nodes and two groups for the tests below. A node's slot number is its address, while group
// g lives in slot 64 + g and stores g itself as its address, so groups 2 and 15 are in slots 66
// and 79.
class RecordWithItems : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (std::uint8_t a : {3, 7, 40}) {
            rec.view(a).address() = a;
            rec.view(a).kind() = KindNode;
        }
        for (std::uint8_t g : {2, 15}) {
            rec.view(64 + g).address() = g;
            rec.view(64 + g).kind() = KindGroup;
        }
    }
    ProjectRecord rec;
};

// A tree position counts the occupied slots in slot order, from 0 and separately for nodes and
// groups. The result is a slot of the whole record, 66 for the first group and not 2, and a
// position past the last item gives NoSlot.
TEST_F(RecordWithItems, FindsSlotsByTreePositionAndCountsItems)
{
    EXPECT_EQ(rec.findNodeSlot(0), 3);
    EXPECT_EQ(rec.findNodeSlot(1), 7);
    EXPECT_EQ(rec.findNodeSlot(2), 40);
    EXPECT_EQ(rec.findNodeSlot(3), NoSlot);
    EXPECT_EQ(rec.findGroupSlot(0), 66);
    EXPECT_EQ(rec.findGroupSlot(1), 79);
    EXPECT_EQ(rec.findGroupSlot(2), NoSlot);
    EXPECT_EQ(rec.countNodes(), 3u);
    EXPECT_EQ(rec.countGroups(), 2u);
}

// The kind still says node after the clear, yet the count drops from 3 to 2: the address 255 is
// what takes a slot out of use. The changed flag is set to 1, not zeroed with the tables.
TEST_F(RecordWithItems, ClearingASlotKeepsKindTypeAndUnusedBytesAndZeroesTheTables)
{
    auto& s = rec;
    s.view(7).deviceType() = 6;
    s.view(7).bytes()[5] = 0x5A;  // an unused byte
    for (std::size_t i = 0; i < 16; ++i) {
        s.view(7).sceneLevel(i) = 200;
        s.view(7).params()[i] = 3;
        s.view(7).groupMember(i) = 1;
    }
    s.clearSlot(7);
    EXPECT_EQ(s.view(7).address(), 255);
    EXPECT_EQ(s.view(7).changed(), 1);
    EXPECT_EQ(s.view(7).kind(), KindNode);
    EXPECT_EQ(s.view(7).deviceType(), 6);
    EXPECT_EQ(s.view(7).bytes()[5], 0x5A);
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(s.view(7).sceneLevel(i), 0);
        EXPECT_EQ(s.view(7).params()[i], 0);
        EXPECT_EQ(s.view(7).groupMember(i), 0);
    }
    EXPECT_EQ(s.countNodes(), 2u);
}

// The two installation-wide bytes, 2 and 71, lie within the 73 bytes of slot 0. Clearing that slot
// must therefore step around them, or removing the node at address 0 would alter settings of the
// whole installation.
TEST_F(RecordWithItems, NodeAtAddressZeroLeavesTheInstallationWideBytesAlone)
{
    rec.clearParametersFlag() = 1;
    rec.cyclicFeedback() = 1;
    rec.view(0).address() = 0;
    rec.view(0).kind() = KindNode;
    rec.clearSlot(0);
    EXPECT_EQ(rec.clearParametersFlag(), 1);
    EXPECT_EQ(rec.cyclicFeedback(), 1);
}

// ensureGroup returns true only when it had to create the group. Membership is kept in the nodes'
// slots, so groupHasMembers(3) turns true through the entry in node 40. Unlike clearSlot,
// removeGroup sets the kind to 255 too.
TEST_F(RecordWithItems, GroupsAreEnsuredRemovedAndKnowTheirMembers)
{
    EXPECT_FALSE(rec.ensureGroup(2));  // exists already
    EXPECT_TRUE(rec.ensureGroup(3));
    EXPECT_EQ(rec.view(67).address(), 3);
    EXPECT_EQ(rec.view(67).kind(), KindGroup);
    EXPECT_FALSE(rec.groupHasMembers(3));
    rec.view(40).groupMember(3) = 1;
    EXPECT_TRUE(rec.groupHasMembers(3));
    rec.removeGroup(3);
    EXPECT_EQ(rec.view(67).address(), 255);
    EXPECT_EQ(rec.view(67).kind(), 255);
}

TEST(ProjectRecord, TailHoldsThePrefixesAndObjectValuesAndLeavesTheRestOfEachField)
{
    ProjectRecord rec;
    // Filling the end of the record with 0xAA tells bytes that writeTail sets from bytes it leaves
    // alone; on a cleared record the zeros would look the same either way.
    std::memset(&rec.bytes()[6192], 0xAA, RecordSize - 6192);
    rec.writeTail();
    const auto* b = rec.bytes().data();
    EXPECT_EQ(std::memcmp(b + 6192, "Dali Balast \0", 13), 0);
    EXPECT_EQ(b[6192 + 13], 0xAA);  // beyond the terminator the field keeps its bytes
    EXPECT_EQ(std::memcmp(b + 6207, "Dali group \0", 12), 0);
    EXPECT_EQ(std::memcmp(b + 6222, "Dali Emergency \0", 16), 0);
    // Five fields of 25 bytes follow from 6247, each starting with a blank and a NUL. They end at
    // 6247 + 125 = 6372, where the six value bytes begin; those close the record at 6378.
    for (std::size_t f = 0; f < 5; ++f)
        EXPECT_EQ(std::memcmp(b + 6247 + 25 * f, " \0", 2), 0) << f;
    const std::uint8_t values[] = {0xB7, 0x4F, 0xB7, 0x4F, 0xB7, 0x4F};
    EXPECT_EQ(std::memcmp(b + 6372, values, 6), 0);
}

// Types without a caption of their own, here 8 and 254, get the same text as type 0. The number in
// brackets is the address passed in, after an A for a node and a G for a group.
TEST(ProjectRecord, CaptionsFollowTheDeviceType)
{
    const struct {
        std::uint8_t type;
        const char* caption;
    } cases[] = {
        {0, "DALI Balast (A5)"},           {1, "DALI Emergency Balast (A5)"},
        {2, "DALI Discharge Balast (A5)"}, {3, "DALI Low Voltage Halogen Lamp (A5)"},
        {4, "DALI Dimmer (A5)"},           {5, "DALI 1-10V Converter (A5)"},
        {6, "DALI Led Module (A5)"},       {7, "DALI Switching (A5)"},
        {8, "DALI Balast (A5)"},           {254, "DALI Balast (A5)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nodeCaption(c.type, 5), c.caption) << int(c.type);
    EXPECT_EQ(groupCaption(3), "DALI Group  (G3)");
}

// The short names a program's output gives beside the codes: one for each
// type the tree names, for colour and the MASK of a gear of several; none
// for a number no part of the standard gives.
TEST(ProjectRecord, DeviceTypesHaveShortNames)
{
    const struct {
        std::uint8_t type;
        const char* name;
    } cases[] = {
        {0, "fluorescent"}, {1, "emergency"}, {6, "LED"},     {7, "switching"},
        {8, "colour"},      {255, "several"}, {200, nullptr},
    };
    for (const auto& c : cases) {
        const char* name = deviceTypeName(c.type);
        // The name can be null, and a std::string must not be built from a null pointer, so both
        // sides turn null into "(none)" before they are compared.
        EXPECT_EQ(name ? std::string(name) : "(none)", c.name ? std::string(c.name) : "(none)") << int(c.type);
    }
    // Every type below NamedDeviceTypes needs a name, so raising that constant without adding one
    // fails here.
    for (std::uint8_t type = 0; type < record::NamedDeviceTypes; ++type)
        EXPECT_NE(deviceTypeName(type), nullptr) << int(type);
}

// ---- transfer through a real pipe ----------------------------------------------------

class Transfer : public ::testing::Test {
protected:
    void start(ScriptedPipeServer::Responder r)
    {
        // The server has to exist before the pipe is opened. A failed ASSERT in this helper
        // returns from the helper only; the test that called it runs on.
        server = std::make_unique<ScriptedPipeServer>(std::move(r));
        ASSERT_TRUE(pipe.open());
    }
    void startWithStore()
    {
        // Writes and reads go to the same store, so a test can save a record and load it back over
        // one connection.
        start([this](const Bytes& req) { return store.respond(req); });
    }
    // Returns the number of blocks that were answered, short answers included, and collects the
    // reported lines in log.
    std::size_t load(ProjectRecord& rec)
    {
        return transfer::loadRecord(pipe, rec, [this](const std::string& l) { log.push_back(l); });
    }
    BlockStore store;
    // Members are destroyed in reverse order, so the server goes before the store that its
    // responder refers to. Keep store declared above it.
    std::unique_ptr<ScriptedPipeServer> server;
    PipeClient pipe{std::string(pipe_msg::PipeName)};
    FakeClock clock;
    std::vector<std::string> log;
};

TEST_F(Transfer, SavedRecordLoadsBackByteForByteButByteTwoAndTheTail)
{
    startWithStore();
    ProjectRecord saved;
    for (std::size_t i = 0; i < TailOffset; ++i)
        saved.bytes()[i] = static_cast<std::uint8_t>(i * 7 + 3);
    saved.clearParametersFlag() = 1;
    // sendRecord gets saved by a non-const reference, so the comparison uses a copy taken before
    // the call. The pattern gives byte 71 the value 244, clear of the 255 that a load turns into
    // 0.
    ProjectRecord original = saved;
    transfer::sendRecord(pipe, saved, clock);
    ASSERT_TRUE(server->waitForRequests(8));

    ProjectRecord loaded;
    EXPECT_EQ(load(loaded), 8u);
    EXPECT_TRUE(log.empty()) << (log.empty() ? "" : log.front());
    for (std::size_t i = 0; i < TailOffset; ++i) {
        if (i == ClearParametersFlag)
            continue;
        ASSERT_EQ(loaded.at(i), original.at(i)) << "byte " << i;
    }
    EXPECT_EQ(loaded.clearParametersFlag(), 0);
    // The saved record had an empty tail, yet the loaded one has the texts and values of
    // writeTail. They come with the save: a load from an empty store leaves the tail at zero.
    ProjectRecord tail;
    tail.writeTail();
    for (std::size_t i = TailOffset; i < RecordSize; ++i)
        ASSERT_EQ(loaded.at(i), tail.at(i)) << "byte " << i;
}

TEST_F(Transfer, SaveWritesEightBlocksWithTheChunksAndOnePauseAfterTheFirst)
{
    startWithStore();
    ProjectRecord rec;
    rec.view(5).address() = 5;
    transfer::sendRecord(pipe, rec, clock);
    ASSERT_TRUE(server->waitForRequests(8));
    const auto requests = server->requests();
    const std::string t = hextext::encode(rec.bytes());
    // Block numbers, low byte first: 226 + 256 * 1 = 482, and 186 + 256 * 4 = 1210. They are the
    // same eight numbers that a load asks for.
    const std::uint8_t numbers[8][2] = {{226, 1}, {227, 1}, {186, 4}, {187, 4}, {190, 4}, {191, 4}, {194, 4}, {195, 4}};
    for (std::size_t i = 0; i < 8; ++i) {
        const Bytes& m = requests[i];
        ASSERT_EQ(m.size(), 65006u);
        EXPECT_EQ(m[0], 34);
        EXPECT_EQ(m[4], 0);
        EXPECT_EQ(m[6], numbers[i][0]);
        EXPECT_EQ(m[7], numbers[i][1]);
        for (std::size_t c = 0; c < 2048; ++c) {
            const std::size_t at = 2048 * i + c;
            // The text of 12758 characters fills six blocks of 2048 and 470 characters of the
            // seventh. The rest of that block and the whole eighth are zeros, but both are still
            // sent.
            const char expected = at < t.size() ? t[at] : '\0';
            ASSERT_EQ(m[8 + c], static_cast<std::uint8_t>(expected)) << "block " << i << " char " << c;
        }
        for (std::size_t b = 2056; b < m.size(); ++b)
            ASSERT_EQ(m[b], 0) << "block " << i << " byte " << b;
        for (std::size_t b : {1u, 2u, 3u, 5u})
            EXPECT_EQ(m[b], 0);
    }
    // The fake clock records each pause instead of waiting, so the list shows both how many there
    // were and how long.
    EXPECT_EQ(clock.sleeps(), (std::vector<unsigned>{3}));
}

TEST_F(Transfer, ScriptGoesToItsOwnBlocksWithAPauseAfterEachFirstOfAPair)
{
    startWithStore();
    std::array<std::uint8_t, ScriptSize> script{};
    script[0] = 0x12;
    transfer::sendScript(pipe, script, clock);
    ASSERT_TRUE(server->waitForRequests(8));
    std::vector<std::uint16_t> numbers;
    for (const Bytes& m : server->requests())
        numbers.push_back(pipe_msg::getU16(m, 6));
    EXPECT_EQ(numbers, (std::vector<std::uint16_t>{484, 485, 1212, 1213, 1216, 1217, 1220, 1221}));
    EXPECT_EQ(clock.sleeps(), (std::vector<unsigned>{3, 3, 3, 3, 3}));
    // The script's first byte, 0x12, opens the first block as the characters '1' and '2', high
    // digit first.
    EXPECT_EQ(store.blocks[484][0], '1');
    EXPECT_EQ(store.blocks[484][1], '2');
}

TEST_F(Transfer, BlocksNeverWrittenGiveAClearedRecordWithoutComplaint)
{
    startWithStore();
    ProjectRecord rec;
    rec.view(3).address() = 3;
    EXPECT_EQ(load(rec), 8u);
    EXPECT_TRUE(log.empty());
    // The load overwrites what was in the record, so node 3 is gone. The slots must be free, with
    // address 255, and not at the address 0 that missing characters would decode to.
    EXPECT_EQ(rec.bytes(), ProjectRecord().bytes());
    std::vector<std::uint16_t> numbers;
    for (const Bytes& m : server->requests()) {
        EXPECT_EQ(m.size(), 30u);
        EXPECT_EQ(m[0], 33);
        numbers.push_back(pipe_msg::getU16(m, 6));
    }
    EXPECT_EQ(numbers, (std::vector<std::uint16_t>{482, 483, 1210, 1211, 1214, 1215, 1218, 1219}));
}

TEST_F(Transfer, CyclicFeedbackOf255LoadsAsZero)
{
    startWithStore();
    ProjectRecord saved;
    saved.view(1).address() = 1;
    saved.cyclicFeedback() = 255;
    transfer::sendRecord(pipe, saved, clock);
    ASSERT_TRUE(server->waitForRequests(8));
    ProjectRecord loaded;
    load(loaded);
    EXPECT_EQ(loaded.cyclicFeedback(), 0);
    // A cleared record would have a cyclic feedback of 0 as well; the node's address proves that
    // the saved data really arrived.
    EXPECT_EQ(loaded.view(1).address(), 1);
}

TEST_F(Transfer, WithoutAPlugInEveryBlockLogsAConnectFailAndTheRecordStays)
{
    ProjectRecord rec;
    rec.view(9).address() = 9;
    ASSERT_FALSE(pipe.open());
    EXPECT_EQ(load(rec), 0u);
    EXPECT_EQ(log, std::vector<std::string>(8, "ETS connect fail"));
    // With no block answered nothing is decoded, so the record keeps its node. An answering but
    // empty store, by contrast, clears it.
    EXPECT_EQ(rec.view(9).address(), 9);
}

TEST_F(Transfer, AFailedLateBlockKeepsTheRecordDecodedAfterTheEarlierOne)
{
    // Chunks 1..6 carry the record; the plug-in goes away at 1218, so 1218
    // and 1219 bring nothing, the decode after 1219 is skipped and the one
    // after 1215 counts.
    ProjectRecord saved;
    saved.view(2).address() = 2;
    // Slot 77 starts at byte 77 * 73 = 5621, so its address is characters 11242 and 11243, which
    // travel in the sixth block, 1215. The six blocks up to there hold 6144 bytes, enough for all
    // 5840 bytes of slots.
    saved.view(77).address() = 13;  // in chunk 5 (characters 8192..10239)
    store.blocks.clear();
    {
        BlockStore writer;
        auto server0 = std::make_unique<ScriptedPipeServer>([&](const Bytes& r) { return writer.respond(r); });
        PipeClient p{std::string(pipe_msg::PipeName)};
        ASSERT_TRUE(p.open());
        transfer::sendRecord(p, saved, clock);
        ASSERT_TRUE(server0->waitForRequests(8));
        p.close();
        // The writing server has to be gone before writer is copied, as its responder refers to
        // writer, and before start() sets up another server under the same pipe name.
        server0.reset();
        store = writer;
    }
    start([this](const Bytes& req) -> std::optional<Bytes> {
        const auto n = pipe_msg::getU16(req, 6);
        if (n == 1218)
            return Bytes{};  // hang up
        return store.respond(req);
    });
    ProjectRecord loaded;
    EXPECT_EQ(load(loaded), 6u);
    EXPECT_EQ(log, std::vector<std::string>(2, "ETS connect fail"));
    EXPECT_EQ(loaded.view(2).address(), 2);
    EXPECT_EQ(loaded.view(77).address(), 13);
}

// A short block and an unreadable one each add a line to the log, but both count as answered and
// the rest of the record is still decoded.
TEST_F(Transfer, ShortAnswersAndDamagedTextAreReportedNotTrusted)
{
    start([](const Bytes& req) -> std::optional<Bytes> {
        const auto n = pipe_msg::getU16(req, 6);
        Bytes chars(2048, '0');  // "00" pairs: valid hex, zeros
        chars[0] = ' ';
        chars[1] = '3';  // slot 0 address 3
        if (n == 483) {
            chars.assign(2048, 'z');
            return blockAnswer(req, chars);
        }
        Bytes answer = blockAnswer(req, chars);
        if (n == 1210)
            answer.resize(100);  // a short answer: 94 characters
        return answer;
    });
    ProjectRecord loaded;
    EXPECT_EQ(load(loaded), 8u);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "Block 1210: short answer (100 of 2058 bytes)");
    // rfind with position 0 can match only at the very start, so this checks the beginning of the
    // line and leaves the wording after it open.
    EXPECT_EQ(log[1].rfind("Stored project data damaged: ", 0), 0u) << log[1];
    EXPECT_EQ(loaded.view(0).address(), 3);
    // Byte 1024 comes from characters 2048 and 2049, the first pair of block 483.
    EXPECT_EQ(loaded.at(1024), 0);  // "zz" decodes as 0
    // Characters of 1210 beyond the 94 that arrived stay zero: "\0\0" gives 0.
    EXPECT_EQ(loaded.at((4096 + 200) / 2), 0);
}
