// The messages of the pipe between the configurator and the plug-in.
//
// The plug-in serves, the configurator is the only client. There is no length
// field: every message is written with one write of its full size and the
// server takes what one read returns as one request. All messages share one
// byte layout; a shorter message is a prefix of a longer one. Multi-byte
// numbers are little-endian unless a command says otherwise (the ParamRead and
// ParamWrite values go high byte first).
//
// This header is the single definition of codes, sizes and offsets for both
// deliverables; it holds no state and does no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pipe_msg {

using Bytes = std::vector<std::uint8_t>;

// The pipe's name as both sides spell it.
inline constexpr std::string_view PipeName = "\\\\.\\pipe\\piping";

// ---- command codes (byte 0 of a request) --------------------------------
enum class Code : std::uint8_t {
    DaliFrame = 0,
    Done = 1,  // code of most answers
    Connect = 2,
    Disconnect = 3,
    ParamClear = 4,
    ParamSet = 5,
    BlobWrite = 6,
    BlobRead = 7,
    Close = 8,
    ParamRead = 9,
    ParamWrite = 10,
    Idle = 11,  // written by the server after a spell without requests
    ParamTextRead = 12,
    ParamTextWrite = 13,
    ObjectNameRead = 14,
    ObjectNameWrite = 15,
    ParamList = 18,
    ObjectList = 20,
    FlagsListRead = 24,
    FlagsListWrite = 25,
    FlagsRead = 26,
    FlagsWrite = 27,
    BlockRead = 33,
    BlockWrite = 34,
    StoreNow = 35,
    ProgModeWrite = 36,
};

// Codes above this one are ignored by the server.
inline constexpr std::uint8_t HighestCode = 36;

// The requests that have an answer, with that answer's code. The code is
// what tells an answer from the plug-in's idle message (code 11, which
// answers nothing).
struct AnswerOf {
    Code request;
    Code answer;
};
constexpr AnswerOf Answers[] = {
    {Code::DaliFrame, Code::DaliFrame},
    {Code::Connect, Code::Done},
    {Code::ParamRead, Code::Done},
    {Code::ParamTextRead, Code::ParamTextRead},
    {Code::ObjectNameRead, Code::ObjectNameRead},
    {Code::ParamList, Code::Done},
    {Code::ObjectList, Code::Done},
    {Code::FlagsListRead, Code::Done},
    {Code::FlagsRead, Code::Done},
    {Code::BlockRead, Code::Done},
};

// The code of the answer to a request of `requestCode`; none for a request
// without an answer.
constexpr std::optional<std::uint8_t> answerCodeOf(std::uint8_t requestCode)
{
    for (const AnswerOf& a : Answers)
        if (static_cast<std::uint8_t>(a.request) == requestCode)
            return static_cast<std::uint8_t>(a.answer);
    return std::nullopt;
}

// ---- sizes on the wire ---------------------------------------------------
inline constexpr std::size_t ShortMessageSize = 30;
inline constexpr std::size_t DataMessageSize = 65006;
inline constexpr std::size_t DaliAnswerSize = 13;
inline constexpr std::size_t BlockAnswerSize = 2058;  // 6 header bytes, then the block's first 2052
inline constexpr std::size_t BlockSize = 65000;       // one stored block buffer
inline constexpr std::size_t BlockWriteDataSize = 64998;
inline constexpr std::size_t ChunkChars = 2048;  // the part of a block the configurator uses
inline constexpr std::size_t FlagsTableSize = 2048;
inline constexpr std::size_t ListEntrySize = 25;
inline constexpr std::size_t ListEntries = 2048;

// ---- byte offsets --------------------------------------------------------
namespace off {
inline constexpr std::size_t Code = 0;
inline constexpr std::size_t Width = 2;     // ParamRead: 1 or 2
inline constexpr std::size_t Count = 2;     // list answers, 16-bit
inline constexpr std::size_t Index = 4;     // ParamClear/ParamSet/FlagsRead/FlagsWrite
inline constexpr std::size_t Result = 4;    // Connect answer, FlagsRead answer
inline constexpr std::size_t Flags = 5;     // FlagsWrite
inline constexpr std::size_t Number = 6;    // item index or block number, 16-bit
inline constexpr std::size_t Payload6 = 6;  // DaliFrame block, ProgModeWrite byte, tables, block data of answers
inline constexpr std::size_t Payload8 = 8;  // values, texts, BlockWrite data
}  // namespace off

// ---- the DALI exchange block carried by DaliFrame (bytes 6..13) ----------
inline constexpr std::size_t TransactionBlockSize = 8;
namespace tb {
inline constexpr std::size_t DHigh = 0;
inline constexpr std::size_t DLow = 1;
inline constexpr std::size_t Marker1 = 2;  // 0xFF in a request
inline constexpr std::size_t Marker2 = 3;  // 0xFE in a request
inline constexpr std::size_t C = 4;
inline constexpr std::size_t D1 = 5;
inline constexpr std::size_t D2 = 6;
inline constexpr std::size_t Spare = 7;
}  // namespace tb

// Bytes 2..3 of a DaliFrame request carry 7; the plug-in does not read them.
inline constexpr std::uint16_t DaliFrameTag = 7;

// Connect answer, byte 4.
enum class ConnectResult : std::uint8_t { Connected = 0, Failed = 1, NoConnectionObject = 2 };

// Programming-mode byte values sent with ProgModeWrite.
inline constexpr std::uint8_t ProgModeLedOn = 0x9F;   // 159
inline constexpr std::uint8_t ProgModeLedOff = 0x1E;  // 30

// ---- stored blocks -------------------------------------------------------
// The project record's text travels in these eight blocks, in this order, one
// 2048-character chunk each; the script's text in the second table.
inline constexpr std::array<std::uint16_t, 8> ProjectBlocks{482, 483, 1210, 1211, 1214, 1215, 1218, 1219};
inline constexpr std::array<std::uint16_t, 8> ScriptBlocks{484, 485, 1212, 1213, 1216, 1217, 1220, 1221};
inline constexpr std::size_t StoredBlockCount = 16;

// Buffer index 0..15 of a stored block number, or nothing for any other number.
constexpr std::optional<std::size_t> blockSlot(std::uint16_t number)
{
    if (number >= 482 && number <= 485)
        return number - 482u;
    if (number >= 1210 && number <= 1221)
        return number - 1206u;
    return std::nullopt;
}

// Block number of buffer index 0..15 (the inverse of blockSlot).
constexpr std::uint16_t blockNumberOfSlot(std::size_t slot)
{
    return static_cast<std::uint16_t>(slot < 4 ? 482 + slot : 1206 + slot);
}

// ---- helpers -------------------------------------------------------------
inline void putU16(std::span<std::uint8_t> msg, std::size_t at, std::uint16_t v)
{
    msg[at] = static_cast<std::uint8_t>(v & 0xFF);
    msg[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline std::uint16_t getU16(std::span<const std::uint8_t> msg, std::size_t at)
{
    return static_cast<std::uint16_t>(msg[at] | (msg[at + 1] << 8));
}

// A zeroed message of `size` bytes with its code set.
Bytes makeMessage(Code code, std::size_t size = ShortMessageSize);

// 30-byte BlockRead of `number`.
Bytes makeBlockRead(std::uint16_t number);

// 65006-byte BlockWrite of `number` carrying `chunk` (at most 2048 characters)
// at byte 8; everything else zero.
Bytes makeBlockWrite(std::uint16_t number, std::span<const std::uint8_t> chunk);

// 30-byte DaliFrame carrying the 8-byte transaction block at byte 6.
Bytes makeDaliFrame(const std::array<std::uint8_t, TransactionBlockSize>& block);

// 30-byte ProgModeWrite carrying `value` at byte 6.
Bytes makeProgModeWrite(std::uint8_t value);

// The block characters of a BlockRead answer (from byte 6, at most `chars`);
// empty when the answer is too short to carry any.
std::span<const std::uint8_t> blockAnswerChars(std::span<const std::uint8_t> answer, std::size_t chars = ChunkChars);

}  // namespace pipe_msg
