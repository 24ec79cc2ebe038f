// The server end of the pipe, with the test as the configurator on a real
// socket and the host's gateway device behind the plug-in.
#include "tests/plugin/PluginRig.h"

#include "ets3/DeviceModel.h"

#include <cstring>

namespace plugin_test {
namespace {

using pipe_msg::Code;
using Server = ServerRig;

// The number goes in at byte 6 and the bytes after it stay zero. Block writes pass 65006 as the
// size, since their data follows in the same message from byte 8.
Bytes WithNumber(Code code, std::uint16_t number, std::size_t size = 30)
{
    Bytes m = Message(code, size);
    pipe_msg::putU16(m, 6, number);
    return m;
}

// The copy takes the ending zero along and checks no bounds: a message of 30 bytes has room from
// byte 8 for 21 characters and the zero.
Bytes WithText(Code code, std::uint16_t number, const std::string& text)
{
    Bytes m = WithNumber(code, number);
    std::memcpy(m.data() + 8, text.c_str(), text.size() + 1);
    return m;
}

// The text ends at the first zero or at the end of the answer, so an entry that fills its room is
// still read within bounds. `at` must lie within the answer, because the subtraction is unsigned.
std::string TextAt(const Bytes& answer, std::size_t at)
{
    return std::string(reinterpret_cast<const char*>(answer.data() + at),
                       strnlen(reinterpret_cast<const char*>(answer.data() + at), answer.size() - at));
}

TEST_F(Server, ParamReadAnswersTheValueInTheRequestedWidth)
{
    // Collection indexes count from 1 and the model's vector from 0, hence the index - 1 here and
    // in the tests below.
    const long index = ParamIndex(model, 100);
    // Two different bytes show both width and order: width 1 answers the low byte 0x34, width 2
    // answers 0x12 and then 0x34.
    model.parameters[static_cast<std::size_t>(index - 1)].value = 0x1234;
    struct Case {
        std::uint8_t width;
        std::uint8_t at8, at9;
    };
    // Widths 0 and 3 store nothing: the bytes come back as sent.
    for (const Case c : {Case{1, 0x34, 0xEE}, Case{2, 0x12, 0x34}, Case{0, 0xDD, 0xEE}, Case{3, 0xDD, 0xEE}}) {
        Bytes request = WithNumber(Code::ParamRead, static_cast<std::uint16_t>(index));
        request[2] = c.width;
        // Marks that are neither zero nor part of the value tell a byte left alone from one
        // written as 0. With width 1, byte 9 must still be 0xEE.
        request[8] = 0xDD;
        request[9] = 0xEE;
        request[20] = 0x5A;
        const Bytes answer = Exchange(request, 30);
        ASSERT_EQ(answer.size(), 30u) << int(c.width);
        EXPECT_EQ(answer[0], 1) << int(c.width);
        EXPECT_EQ(answer[8], c.at8) << int(c.width);
        EXPECT_EQ(answer[9], c.at9) << int(c.width);
        EXPECT_EQ(answer[20], 0x5A) << "bytes the command does not touch come back";
    }
}

TEST_F(Server, ParamWriteClearAndSetChangeTheValue)
{
    const long index = ParamIndex(model, 7);
    // Looks into the model anew on each call, so it sees what the last request did. The parameter
    // must hold an integer, as std::get throws for another type.
    const auto value = [&] {
        return std::get<std::int32_t>(model.parameters[static_cast<std::size_t>(index - 1)].value);
    };

    Bytes write = WithNumber(Code::ParamWrite, static_cast<std::uint16_t>(index));
    write[8] = 0x01;  // high byte first
    write[9] = 0x02;
    Request(write);
    EXPECT_EQ(value(), 0x0102);

    Bytes clear = Message(Code::ParamClear);
    // Clear and set carry the index in the single byte 4, not at byte 6 as the write does, so the
    // cast keeps only indexes up to 255.
    clear[4] = static_cast<std::uint8_t>(index);
    Request(clear);
    EXPECT_EQ(value(), 0);

    Bytes set = Message(Code::ParamSet);
    set[4] = static_cast<std::uint8_t>(index);
    Request(set);
    EXPECT_EQ(value(), 1);

    // The value is already 1, so it could not show a stray set. An emptied call record can: index
    // 0 must not reach the model at all.
    model.clearCalls();
    Bytes none = Message(Code::ParamSet);  // index 0 names nothing
    Request(none);
    EXPECT_TRUE(model.calls().empty());
}

TEST_F(Server, ParamTextReadTellsFetchFailuresFromCallFailures)
{
    const long index = ParamIndex(model, 482);
    const Bytes found = Exchange(WithNumber(Code::ParamTextRead, static_cast<std::uint16_t>(index)), 30);
    EXPECT_EQ(found[0], 12) << "the code stays";
    EXPECT_EQ(TextAt(found, 8).substr(0, 4), "482 ");

    const Bytes missing = Exchange(WithNumber(Code::ParamTextRead, 5000), 30);
    EXPECT_EQ(TextAt(missing, 8), "fauil");

    // The parameter can still be fetched and only its text call fails. That answers "EMPTY", while
    // number 5000, which cannot be fetched, answers "fauil"; both spellings are what the client
    // receives.
    model.failOn("get_Text", index, E_FAIL);
    const Bytes failing = Exchange(WithNumber(Code::ParamTextRead, static_cast<std::uint16_t>(index)), 30);
    EXPECT_EQ(TextAt(failing, 8), "EMPTY");
}

// Parameters are found by the number their text begins with: a new text
// keeps that number, and takes no other.
TEST_F(Server, ParamTextWritePutsTheTextAfterTheParametersNumber)
{
    // The cases run in turn on one parameter. A text that does not begin with 20 gets "20 " put
    // before it, even when it begins with another number such as 482; a blank before the 20 is
    // accepted as it stands.
    const std::pair<const char*, const char*> cases[] = {
        {"20 renamed", "20 renamed"},
        {"renamed", "20 renamed"},
        {"482 Project block 1", "20 482 Project block 1"},
        {"", "20 "},
        {" 20", " 20"},
    };
    const long index = ParamIndex(model, 20);
    for (const auto& [written, kept] : cases) {
        Request(WithText(Code::ParamTextWrite, static_cast<std::uint16_t>(index), written));
        EXPECT_EQ(model.parameters[static_cast<std::size_t>(index - 1)].text, kept) << written;
    }
    // The rebuild sees the text of the last case, " 20", so the lookup must also pass over a
    // leading blank.
    storage->BuildParamList();
    storage->BuildParamMap();
    EXPECT_EQ(state.paramMap[20], index) << "still found by its number";
    EXPECT_NE(state.paramMap[482], index);
}

TEST_F(Server, ObjectNamesAreReadAndWritten)
{
    const long index = ObjectIndex(model, 8);
    Request(WithText(Code::ObjectNameWrite, static_cast<std::uint16_t>(index), "Hall light"));
    EXPECT_EQ(model.commObjects[static_cast<std::size_t>(index - 1)].name, "Hall light");

    const Bytes named = Exchange(WithNumber(Code::ObjectNameRead, static_cast<std::uint16_t>(index)), 30);
    EXPECT_EQ(named[0], 14) << "the code stays";
    EXPECT_EQ(TextAt(named, 8), "Hall light");

    // The request brings its own text at byte 8, so that bytes left alone can be told from an
    // answer that was cleared or filled with an error text.
    Bytes unknown = WithText(Code::ObjectNameRead, 5000, "as sent");
    EXPECT_EQ(TextAt(Exchange(unknown, 30), 8), "as sent") << "an object that cannot be fetched leaves the bytes";

    model.failOn("get_Name", index, E_FAIL);
    EXPECT_EQ(TextAt(Exchange(WithNumber(Code::ObjectNameRead, static_cast<std::uint16_t>(index)), 30), 8), "EMPTY");
}

TEST_F(Server, ListsCarryCountAndEntries)
{
    const Bytes params = Exchange(Message(Code::ParamList), 65006);
    ASSERT_EQ(params.size(), 65006u);
    EXPECT_EQ(params[0], 1);
    EXPECT_EQ(pipe_msg::getU16(params, 2), model.parameters.size());
    // Entries are 25 bytes wide and lie at 6 + 25 * index, so index 1 begins at byte 31. The 65006
    // bytes hold 2600 such places, numbered from 0.
    const auto entry = [](const Bytes& answer, std::size_t i) { return TextAt(answer, 6 + 25 * i); };
    EXPECT_EQ(entry(params, 1).substr(0, 2), "1 ");
    // With 24 characters at most, the 25th byte is left for the ending zero; a longer text would
    // run into the next entry.
    EXPECT_LE(entry(params, 1).size(), 24u);

    // Object number 7 is key 8.
    const long index = ObjectIndex(model, 8);
    model.commObjects[static_cast<std::size_t>(index - 1)].name = "N";
    const Bytes objects = Exchange(Message(Code::ObjectList), 65006);
    EXPECT_EQ(pipe_msg::getU16(objects, 2), model.commObjects.size());
    EXPECT_EQ(entry(objects, static_cast<std::size_t>(index)), "8-N");
}

TEST_F(Server, ObjectListStopsAtTheFirstObjectThatCannotBeFetched)
{
    // This first listing fills the server's answer buffer with the old names, which the second
    // listing must leave in place behind the failure.
    Exchange(Message(Code::ObjectList), 65006);
    model.commObjects[2].name = "changed";
    model.commObjects[4].name = "changed too";
    // Item 4 fails, so entry 3 already shows its new name, while entry 5 is not reached and keeps
    // the old one.
    model.failOn("CommObjects.Item", 4, E_FAIL);
    const Bytes objects = Exchange(Message(Code::ObjectList), 65006);
    EXPECT_EQ(TextAt(objects, 6 + 25 * 3), "3-changed");
    EXPECT_NE(TextAt(objects, 6 + 25 * 5), "5-changed too") << "entries after the failure keep their content";
}

TEST_F(Server, FlagsWriteAndReadMapBitsOntoTheObject)
{
    const long index = 9;
    Bytes write = Message(Code::FlagsWrite);
    write[4] = index;
    // 0x4F is 0x40 transmit, 0x08 read, 0x04 communication and the priority bits 0x03. Write
    // (0x10) and update (0x80) are missing and must be switched off explicitly. The calls expected
    // below include none for the priority.
    write[5] = 0x4F;
    model.clearCalls();
    Request(write);
    const std::string o = "object " + std::to_string(model.commObjects[index - 1].key) + " flag ";
    // In the order the host expects them.
    std::vector<std::string> expected = {o + "communication 1", o + "read 1", o + "write 0", o + "transmit 1",
                                         o + "update 0"};
    EXPECT_EQ(model.calls(), expected);
    const ets3host::CommObject& object = model.commObjects[index - 1];
    EXPECT_TRUE(object.communication);
    EXPECT_FALSE(object.update);

    model.commObjects[index - 1].priority = 1;  // the tool's "high" is KNX 1
    Bytes read = Message(Code::FlagsRead);
    read[4] = index;
    const Bytes answer = Exchange(read, 65006);
    EXPECT_EQ(answer[0], 1);
    // The flags set by the write above, with priority 1 in the two low bits: 0x4D in all.
    EXPECT_EQ(answer[4], 0x04 | 0x08 | 0x40 | 0x01);

    model.failOn("get_SubObject", index, E_FAIL);
    EXPECT_EQ(Exchange(read, 65006)[4], 1) << "an object without sub-object reads 1";
}

TEST_F(Server, FlagListsCoverEveryObject)
{
    const Bytes table = Exchange(Message(Code::FlagsListRead), 65006);
    EXPECT_EQ(table[0], 1);
    EXPECT_EQ(table[6 + 1], 0x14 | 0x03) << "communication, write, low priority";
    // The byte of the last object lies at 6 + count, since indexes start at 1; checking it shows
    // that the table runs to the end.
    EXPECT_EQ(table[6 + model.commObjects.size()], 0x17);

    // 2054 bytes are 6 of header and 2048 places, indexed like the table that was read.
    Bytes write = Message(Code::FlagsListWrite, 2054);
    for (std::size_t i = 1; i <= model.commObjects.size(); ++i)
        write[6 + i] = 0x80;
    Request(write);
    for (const auto& object : model.commObjects) {
        EXPECT_TRUE(object.update);
        // A write replaces the flags instead of adding to them: 0x80 alone must clear the other
        // four.
        EXPECT_FALSE(object.communication || object.read || object.write || object.transmit);
    }
}

TEST_F(Server, BlockWriteThenReadGivesBackTheFirst2052Bytes)
{
    Bytes write = WithNumber(Code::BlockWrite, 482, 65006);
    // The running alphabet makes a copy that is shifted by a few bytes differ from the original,
    // which a constant fill would hide.
    for (std::size_t i = 8; i < write.size(); ++i)
        write[i] = static_cast<std::uint8_t>('a' + i % 26);
    Request(write);
    EXPECT_TRUE(state.dataChanged);
    EXPECT_FALSE(state.projectWritten) << "one block of eight is no save";
    EXPECT_TRUE(state.SaveIncomplete());
    EXPECT_FALSE(state.scriptWritten);

    const Bytes answer = Exchange(WithNumber(Code::BlockRead, 482), 2058);
    ASSERT_EQ(answer.size(), 2058u);
    EXPECT_EQ(answer[0], 1);
    // Data starts at byte 8 in the write but at byte 6 in the answer, and 2058 - 6 leaves the 2052
    // bytes compared here.
    EXPECT_TRUE(std::equal(answer.begin() + 6, answer.end(), write.begin() + 8));
}

TEST_F(Server, BlockReadOfAnUnknownNumberAnswersTheRequestBuffer)
{
    // The long message stays in the request buffer behind the next, shorter one. Its 0x77 bytes
    // are what the answer must show from byte 30 on.
    Bytes longer = WithNumber(Code::BlockWrite, 1212, 65006);
    std::fill(longer.begin() + 8, longer.end(), 0x77);
    Request(longer);
    EXPECT_TRUE(state.dataChanged);
    EXPECT_FALSE(state.scriptWritten) << "one script block of eight is no save";

    Bytes request = WithNumber(Code::BlockRead, 100);
    // Marks at the first and last echoed byte; byte 0 is replaced by the answer code 1.
    request[1] = 0x11;
    request[29] = 0x29;
    const Bytes answer = Exchange(request, 2058);
    ASSERT_EQ(answer.size(), 2058u);
    EXPECT_EQ(answer[0], 1);
    EXPECT_TRUE(std::equal(answer.begin() + 1, answer.begin() + 30, request.begin() + 1));
    EXPECT_TRUE(std::all_of(answer.begin() + 30, answer.end(), [](std::uint8_t b) { return b == 0x77; }));
}

TEST_F(Server, UnknownCodesAreIgnoredWithoutAnswer)
{
    model.clearCalls();
    // 1 and 11 are codes the server itself sends, as answer and as idle message; arriving as
    // requests they must do nothing.
    for (std::uint8_t code : {37, 255, 11, 1, 16}) {
        Bytes m(30, 0);
        m[0] = code;
        Request(m);
    }
    // Had any of them answered, this read would see that answer first.
    const Bytes answer = Exchange(WithNumber(Code::ParamTextRead, 1), 30);
    EXPECT_EQ(answer[0], 12);
    EXPECT_TRUE(model.calls().empty());
}

TEST_F(Server, IdleMessagesStartAfterAHundredSilentPolls)
{
    Bytes last = WithNumber(Code::ParamTextRead, 1);
    Exchange(last, 30);
    for (int i = 0; i < 150; ++i)
        EXPECT_EQ(server->Poll(pipe->server()), norvex::PollOutcome::Idle);
    // Of the 150 polls, 101 send nothing and the remaining 49 send one message each.
    for (int i = 0; i < 49; ++i) {
        const Bytes idle = pipe->Receive(30);
        ASSERT_EQ(idle.size(), 30u);
        ASSERT_EQ(idle[0], 11) << "idle message " << i;
        EXPECT_EQ(idle[6], 1) << "built on the last request";
    }
    // A 50th idle message would be read here instead of the answer.
    EXPECT_EQ(Exchange(Message(Code::Connect), 30)[0], 1);
}

// A configurator that does not read for a long time finds a bounded number
// of idle messages waiting, and the server quiet; its next request is
// answered and starts a new silence.
TEST_F(Server, IdleMessagesOfOneSilenceAreBounded)
{
    Exchange(WithNumber(Code::ParamTextRead, 1), 30);
    // Far more polls than the limit allows messages, so the count drained below is set by the
    // limit and not by the number of polls.
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(server->Poll(pipe->server()), norvex::PollOutcome::Idle);
    EXPECT_TRUE(server->Quiet());
    EXPECT_EQ(pipe->DrainClient(), norvex::IdleBacklogLimit);

    EXPECT_EQ(Exchange(Message(Code::Connect), 30)[0], 1);
    EXPECT_FALSE(server->Quiet());
    // The loop polls SilentIdlePolls + 2 times, and only the last of these polls sends a message.
    for (unsigned i = 0; i <= norvex::SilentIdlePolls + 1; ++i)
        server->Poll(pipe->server());
    EXPECT_EQ(pipe->DrainClient(), 1u) << "the next silence has its idle messages again";
}

TEST_F(Server, CloseAndAVanishedClientAreToldToTheCaller)
{
    pipe->Send(Message(Code::Close));
    EXPECT_EQ(server->Poll(pipe->server()), norvex::PollOutcome::Close);
    // The client end may go only after the Close message has been polled, because each poll
    // reports one outcome.
    pipe->CloseClient();
    EXPECT_EQ(server->Poll(pipe->server()), norvex::PollOutcome::ClientGone);
}

TEST_F(Server, StoreNowStoresWithoutAnyBlockWrite)
{
    // Setting the state by hand leaves the block commands out, so only StoreNow can have moved the
    // data. Block 0 belongs to parameter 482 and block 2 to 484, and each needs its mark to be
    // stored.
    state.blocks[0][0] = 'x';
    state.projectWritten = false;
    Request(Message(Code::StoreNow));
    EXPECT_EQ(std::get<std::string>(model.findParameter(482)->value), "") << "no project mark: nothing stored";
    state.scriptWritten = true;
    state.blocks[2][0] = 's';
    Request(Message(Code::StoreNow));
    EXPECT_EQ(std::get<std::string>(model.findParameter(484)->value), "s");
}

}  // namespace
}  // namespace plugin_test
