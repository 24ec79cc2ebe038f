// The pipe messages against bytes written out by hand from the message
// layout. Both deliverables build their messages from the same header, so a
// wrong offset or code would pass any test that only pairs them up.
#include "common/PipeMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

using namespace pipe_msg;

namespace {

// A zeroed buffer of `size` bytes with the given bytes set.
Bytes golden(std::size_t size, std::initializer_list<std::pair<std::size_t, std::uint8_t>> set)
{
    // Bytes not listed stay zero, so comparing a whole message with this also catches stray bytes.
    // An offset outside `size` makes at() throw and the test fail.
    Bytes b(size, 0);
    for (auto [at, value] : set)
        b.at(at) = value;
    return b;
}

// ---- block numbers on the wire ---------------------------------------------

TEST(PipeMessages, BlockReadCarriesTheBlockNumberLowByteFirst)
{
    struct Case {
        std::uint16_t block;
        std::uint8_t low, high;
    };
    // The number is high * 256 + low: 482 is 1 * 256 + 226, and 1212 is 4 * 256 + 188. All four
    // are above 255, so swapped bytes would show.
    for (const Case c : {Case{482, 226, 1}, Case{1212, 188, 4}, Case{485, 229, 1}, Case{1221, 197, 4}}) {
        const Bytes msg = makeBlockRead(c.block);
        EXPECT_EQ(msg, golden(30, {{0, 33}, {6, c.low}, {7, c.high}})) << c.block;
        EXPECT_EQ(getU16(msg, 6), c.block);
    }
}

TEST(PipeMessages, LittleEndianHelpersPutTheLowByteFirst)
{
    // Filled with 0xAA and written at the odd offset 1, so that a write touching either neighbour,
    // or one needing an even offset, would show.
    Bytes b(4, 0xAA);
    putU16(b, 1, 0x1234);
    EXPECT_EQ(b, (Bytes{0xAA, 0x34, 0x12, 0xAA}));
    // A low byte of 0xFF must not spill into the high one: 0x01 * 256 + 0xFF is 0x01FF.
    EXPECT_EQ(getU16(Bytes{0xFF, 0x01}, 0), 0x01FF);
    EXPECT_EQ(getU16(Bytes{0x00, 0xFF}, 0), 0xFF00) << "the high byte is not sign-extended";
}

// ---- BlockWrite --------------------------------------------------------------

TEST(PipeMessages, BlockWriteIsOneFullDataMessageWithTheChunkAtByte8)
{
    // The letters repeat every 26 bytes, so a chunk copied one byte off no longer matches.
    Bytes chunk(2048);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<std::uint8_t>('A' + i % 26);

    const Bytes msg = makeBlockWrite(1212, chunk);
    // An ASSERT, because the fixed indexes below reach up to byte 2057.
    ASSERT_EQ(msg.size(), 65006u);
    EXPECT_EQ(msg[0], 34);
    EXPECT_EQ(msg[1], 0);
    EXPECT_EQ(msg[6], 188);
    EXPECT_EQ(msg[7], 4);
    EXPECT_EQ(msg[8], 'A');
    // The last character of the chunk: 8 + 2047 is 2055, and 2047 % 26 is 19, the letter 'T'.
    EXPECT_EQ(msg[2055], static_cast<std::uint8_t>('A' + 2047 % 26));
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), msg.begin() + 8));
    EXPECT_EQ(msg[2056], 0);
    EXPECT_EQ(msg[2057], 0);
    // From the first byte after the chunk (8 + 2048 = 2056) to the end of the message nothing but
    // zeros may follow.
    EXPECT_TRUE(std::all_of(msg.begin() + 2056, msg.end(), [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(msg.begin() + 1, msg.begin() + 6, [](auto b) { return b == 0; }));
}

TEST(PipeMessages, BlockWriteTakesAtMost2048CharactersAndZeroFillsTheRest)
{
    struct Case {
        std::size_t chunkSize;
        std::size_t carried;
    };
    // Both sides of the limit: 2048 characters go in whole, while of 2049 the last is dropped
    // without any error. An empty chunk still gives a message of full size.
    for (const Case c : {Case{0, 0}, Case{5, 5}, Case{2048, 2048}, Case{2049, 2048}, Case{4000, 2048}}) {
        const Bytes chunk(c.chunkSize, 0x5A);
        const Bytes msg = makeBlockWrite(482, chunk);
        ASSERT_EQ(msg.size(), 65006u) << c.chunkSize;
        EXPECT_EQ(msg[6], 226) << c.chunkSize;
        EXPECT_EQ(msg[7], 1) << c.chunkSize;
        // Counted from byte 8, behind the header. The count alone would allow gaps; with the zero
        // check below, the characters must lie together directly after the header.
        const auto carried = static_cast<std::size_t>(std::count(msg.begin() + 8, msg.end(), 0x5A));
        EXPECT_EQ(carried, c.carried) << c.chunkSize;
        EXPECT_TRUE(std::all_of(msg.begin() + 8 + c.carried, msg.end(), [](auto b) { return b == 0; })) << c.chunkSize;
    }
}

// ---- short messages ------------------------------------------------------------

TEST(PipeMessages, DaliFrameCarriesTag7AndTheBlockAtBytes6To13)
{
    const std::array<std::uint8_t, 8> block{0xA1, 0xB2, 0xFF, 0xFE, 0xC3, 0xD4, 0xE5, 0x06};
    // The entries {0, 0} and {3, 0} change nothing in the zeroed buffer, but spell out that this
    // message's code is 0 and that the tag 7 fills byte 2 alone. The eight block bytes follow
    // unchanged and in order, 0xFF and 0xFE included.
    EXPECT_EQ(makeDaliFrame(block), golden(30, {{0, 0},
                                                {2, 7},
                                                {3, 0},
                                                {6, 0xA1},
                                                {7, 0xB2},
                                                {8, 0xFF},
                                                {9, 0xFE},
                                                {10, 0xC3},
                                                {11, 0xD4},
                                                {12, 0xE5},
                                                {13, 0x06}}));
}

TEST(PipeMessages, ProgModeWriteCarriesItsValueAtByte6)
{
    // Both messages share the code 36 and differ in byte 6 alone.
    EXPECT_EQ(makeProgModeWrite(ProgModeLedOn), golden(30, {{0, 36}, {6, 159}}));
    EXPECT_EQ(makeProgModeWrite(ProgModeLedOff), golden(30, {{0, 36}, {6, 30}}));
}

TEST(PipeMessages, MakeMessageIsZeroedWithOnlyTheCodeSet)
{
    // Without a size the message has 30 bytes; the last case passes its own, and the code is still
    // the only byte set.
    EXPECT_EQ(makeMessage(Code::Idle), golden(30, {{0, 11}}));
    EXPECT_EQ(makeMessage(Code::Connect), golden(30, {{0, 2}}));
    EXPECT_EQ(makeMessage(Code::ParamList, 65006), golden(65006, {{0, 18}}));
}

// ---- stored blocks ----------------------------------------------------------------

TEST(PipeMessages, BlockSlotsNumberTheSixteenStoredBlocks)
{
    struct Case {
        std::uint16_t block;
        std::size_t slot;
    };
    // Two runs of numbers with a gap between them: 482 to 485 take the slots 0 to 3, and 1210 to
    // 1221 go on from 4 to 15, so 1212 is 4 + (1212 - 1210) = 6. The loop checks both directions,
    // since each function must undo the other.
    const Case stored[] = {{482, 0},   {483, 1},   {484, 2},   {485, 3},  {1210, 4},  {1211, 5},
                           {1212, 6},  {1213, 7},  {1214, 8},  {1215, 9}, {1216, 10}, {1217, 11},
                           {1218, 12}, {1219, 13}, {1220, 14}, {1221, 15}};
    for (const Case c : stored) {
        EXPECT_EQ(blockSlot(c.block), c.slot) << c.block;
        EXPECT_EQ(blockNumberOfSlot(c.slot), c.block) << c.slot;
    }
    // The numbers just outside each run (481, 486, 1209, 1222) catch a bound that is off by one;
    // the others lie far from both runs.
    for (std::uint16_t other : {0, 100, 481, 486, 1209, 1222, 65535})
        EXPECT_EQ(blockSlot(other), std::nullopt) << other;
}

TEST(PipeMessages, ProjectAndScriptBlocksShareNoSlotAndFillAllSixteen)
{
    // insert() reports false for a slot already present, which names the block that collides. With
    // no collision, the set's final size shows that the two tables together cover every stored
    // block.
    std::set<std::size_t> slots;
    for (auto table : {ProjectBlocks, ScriptBlocks})
        for (std::uint16_t block : table) {
            const auto slot = blockSlot(block);
            ASSERT_TRUE(slot.has_value()) << block;
            EXPECT_TRUE(slots.insert(*slot).second) << "block " << block << " shares slot " << *slot;
        }
    EXPECT_EQ(slots.size(), StoredBlockCount);
}

// ---- BlockRead answers ---------------------------------------------------------------

TEST(PipeMessages, BlockAnswerCharsStartAtByte6AndStopAtTheAnswersEnd)
{
    // Each byte holds its own offset modulo 256, so the first character, at offset 6, has the
    // value 6.
    Bytes full(BlockAnswerSize);
    std::iota(full.begin(), full.end(), std::uint8_t{0});

    struct Case {
        const char* label;
        std::size_t answerSize;
        std::size_t chars;
        std::size_t expected;
    };
    // The expected length is the smaller of the characters asked for and the answer's size less
    // its 6 header bytes: 2058 - 6 leaves 2052, cut to 2048, and 10 - 6 leaves 4. Sizes below 6
    // must give an empty result; an unsigned subtraction would wrap round to a huge length there.
    const Case cases[] = {
        {"full answer", 2058, ChunkChars, 2048},
        {"fewer chars asked", 2058, 10, 10},
        {"short answer", 10, ChunkChars, 4},
        {"header and one char", 7, ChunkChars, 1},
        {"header only", 6, ChunkChars, 0},
        {"shorter than a header", 3, ChunkChars, 0},
        {"empty", 0, ChunkChars, 0},
    };
    for (const auto& c : cases) {
        // A view of the first bytes of `full`, which therefore has to be at least as long as the
        // largest case.
        const std::span<const std::uint8_t> answer(full.data(), c.answerSize);
        const auto chars = blockAnswerChars(answer, c.chars);
        ASSERT_EQ(chars.size(), c.expected) << c.label;
        // front() on an empty span is undefined, hence the guard.
        if (!chars.empty()) {
            // The value 6 comes again at offset 262, so the address is compared as well; it also
            // shows that the result points into the answer and is no copy. The answer's bytes must
            // outlive it.
            EXPECT_EQ(chars.data(), full.data() + 6) << c.label;
            EXPECT_EQ(chars.front(), 6) << c.label;
        }
    }
    EXPECT_EQ(blockAnswerChars(full).size(), 2048u) << "the default is one chunk";
}

}  // namespace
