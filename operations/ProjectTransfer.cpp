/*
 * Moves the project record and the script between their byte form and hex text cut into eight
 * blocks. A save encodes the bytes into a zero-filled text and writes its chunks in the order of a
 * step table. A load copies the answered chunks into such a text and decodes it into the caller's
 * object. Record transfers and script saves go through a BlockLink, and the PipeClient overloads
 * only wrap the pipe in one; loadScript talks to the pipe directly.
 */
#include "operations/ProjectTransfer.h"

#include "installation/HexText.h"
#include "common/PipeMessages.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace transfer {

namespace {

using pipe_msg::ChunkChars;
using pipe_msg::ProjectBlocks;
using pipe_msg::ScriptBlocks;

// After which of the eight chunks the record is decoded: the text is long
// enough to decode only once chunk 4 has arrived, and chunks 6 and 8 refresh it.
constexpr std::array<bool, 8> DecodeAfterChunk{false, false, false, true, false, true, false, true};

// One step of a save: block number and the pause that follows its write.
struct WriteStep {
    // Chunk is an index into the text, counted from 0, and pauseMs of 0 means no sleep at all.
    std::uint16_t block;
    std::size_t chunk;
    unsigned pauseMs;
};

// Writes go out in table order, each block paired with the chunk of the same index: the fourth row
// sends characters 6144 to 8191.
constexpr std::array<WriteStep, 8> RecordWrites{{
    {ProjectBlocks[0], 0, 3},
    {ProjectBlocks[1], 1, 0},
    {ProjectBlocks[2], 2, 0},
    {ProjectBlocks[3], 3, 0},
    {ProjectBlocks[4], 4, 0},
    {ProjectBlocks[5], 5, 0},
    {ProjectBlocks[6], 6, 0},
    {ProjectBlocks[7], 7, 0},
}};

// The script's 12288 characters fill chunks 0 to 5 exactly (6 x 2048), so the last two rows carry
// only the zero fill.
constexpr std::array<WriteStep, 8> ScriptWrites{{
    {ScriptBlocks[0], 0, 3},
    {ScriptBlocks[1], 1, 3},
    {ScriptBlocks[2], 2, 3},
    {ScriptBlocks[3], 3, 0},
    {ScriptBlocks[4], 4, 3},
    {ScriptBlocks[5], 5, 0},
    {ScriptBlocks[6], 6, 3},
    {ScriptBlocks[7], 7, 0},
}};

std::string describeShort(std::uint16_t block, std::size_t got)
{
    return "Block " + std::to_string(block) + ": short answer (" + std::to_string(got) + " of " +
           std::to_string(pipe_msg::BlockAnswerSize) + " bytes)";
}

// The text must have the full TextBufferSize, because the last step reads from offset 14336 up to
// 16384.
void writeBlocks(const BlockLink& link, const std::vector<char>& text, const std::array<WriteStep, 8>& steps,
                 Clock& clock)
{
    for (const WriteStep& step : steps) {
        const auto* chars = reinterpret_cast<const std::uint8_t*>(text.data()) + chunkOffset(step.chunk);
        link.write(step.block, {chars, ChunkChars});
        if (step.pauseMs)
            clock.sleepMs(step.pauseMs);
    }
}

std::vector<char> textBuffer(std::span<const std::uint8_t> bytes)
{
    // The zero fill decides what follows the encoded data: a record leaves 16384 - 12756 = 3628
    // zero characters. The copy is capped at the buffer, so longer input would be cut, not overrun
    // it.
    std::vector<char> text(TextBufferSize, '\0');
    const std::string encoded = hextext::encode(bytes);
    std::memcpy(text.data(), encoded.data(), std::min(encoded.size(), text.size()));
    return text;
}

}  // namespace

// Both functions hold the pipe by reference, so the link must not outlive it. The overloads taking
// a pipe use the link only for the length of one call.
BlockLink pipeLink(PipeClient& pipe)
{
    BlockLink link;
    link.read = [&pipe](std::uint16_t number, std::span<std::uint8_t> answer) -> std::size_t {
        // Without a request sent there is no answer to wait for, so a failed send gives 0 at once,
        // which the loaders treat as an unanswered block.
        return pipe.send(pipe_msg::makeBlockRead(number)) ? pipe.receive(answer) : 0;
    };
    link.write = [&pipe](std::uint16_t number, std::span<const std::uint8_t> chars) {
        pipe.send(pipe_msg::makeBlockWrite(number, chars));
    };
    return link;
}

std::size_t loadRecord(PipeClient& pipe, record::ProjectRecord& rec, const LogSink& log)
{
    return loadRecord(pipeLink(pipe), rec, log);
}

std::size_t loadRecord(const BlockLink& link, record::ProjectRecord& rec, const LogSink& log)
{
    // Starts as zeros rather than as the old record, unlike loadScript: a block that brings no
    // answer leaves zeros in its part of the text.
    std::vector<char> text(TextBufferSize, '\0');
    std::vector<std::uint8_t> answer(pipe_msg::BlockAnswerSize);
    std::size_t answered = 0;
    bool decoded = false;
    for (std::size_t i = 0; i < pipe_msg::ProjectBlocks.size(); ++i) {
        const std::uint16_t block = pipe_msg::ProjectBlocks[i];
        const std::size_t got = link.read(block, answer);
        if (got == 0) {
            log("ETS connect fail");
            // Skips the decode step as well, so a missing chunk 4, 6 or 8 also means no decode at
            // that point.
            continue;
        }
        ++answered;
        // A short answer carries fewer characters; only those are taken, so
        // nothing left over from an earlier answer slips into the text.
        const auto chars = pipe_msg::blockAnswerChars({answer.data(), got});
        std::copy(chars.begin(), chars.end(), text.begin() + static_cast<std::ptrdiff_t>(chunkOffset(i)));
        if (got < pipe_msg::BlockAnswerSize)
            log(describeShort(block, got));
        // Each decode covers the whole record text collected so far and overwrites the previous
        // result. The record ends at character 12756, so its last 468 characters come with chunk 7
        // and reach rec with the decode after chunk 8.
        if (DecodeAfterChunk[i]) {
            hextext::decode({text.data(), RecordTextChars}, rec.bytes());
            decoded = true;
        }
    }
    // Judged on rec itself after the loop, so with nothing decoded it looks at what the caller
    // passed in. A cleared record gets no damage report.
    if (rec.looksNeverSaved()) {
        rec.clear();
    } else if (decoded) {
        if (const auto bad = hextext::countMalformed({text.data(), RecordTextChars}, record::RecordSize))
            log("Stored project data damaged: " + std::to_string(bad) + " of " + std::to_string(record::RecordSize) +
                " bytes are not hexadecimal text");
    }
    // Runs last, so that it applies to a loaded and to a cleared record alike.
    if (rec.cyclicFeedback() == 255)
        rec.cyclicFeedback() = 0;
    return answered;
}

std::size_t loadScript(PipeClient& pipe, std::array<std::uint8_t, record::ScriptSize>& script)
{
    // Seeded with the caller's own script in hex, so the final decode puts the old bytes back
    // wherever a block did not answer.
    std::vector<char> text = textBuffer(script);
    std::vector<std::uint8_t> answer(pipe_msg::BlockAnswerSize);
    std::size_t answered = 0;
    for (std::size_t i = 0; i < ScriptBlocks.size(); ++i) {
        std::size_t got = 0;
        if (pipe.send(pipe_msg::makeBlockRead(ScriptBlocks[i])))
            got = pipe.receive(answer);
        if (got == 0)
            continue;
        ++answered;
        const auto chars = pipe_msg::blockAnswerChars({answer.data(), got});
        std::copy(chars.begin(), chars.end(), text.begin() + static_cast<std::ptrdiff_t>(chunkOffset(i)));
    }
    hextext::decode({text.data(), ScriptTextChars}, script);
    return answered;
}

void sendRecord(PipeClient& pipe, record::ProjectRecord& rec, Clock& clock) { sendRecord(pipeLink(pipe), rec, clock); }

void sendRecord(const BlockLink& link, record::ProjectRecord& rec, Clock& clock)
{
    // The flag and the tail are set in the caller's record, not in a copy, and must be set before
    // textBuffer encodes the bytes.
    rec.clearParametersFlag() = 0;
    rec.writeTail();
    writeBlocks(link, textBuffer(rec.bytes()), RecordWrites, clock);
}

void sendScript(PipeClient& pipe, const std::array<std::uint8_t, record::ScriptSize>& script, Clock& clock)
{
    sendScript(pipeLink(pipe), script, clock);
}

void sendScript(const BlockLink& link, const std::array<std::uint8_t, record::ScriptSize>& script, Clock& clock)
{
    writeBlocks(link, textBuffer(script), ScriptWrites, clock);
}

}  // namespace transfer
