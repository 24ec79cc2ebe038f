// Moving the project record and the script block between the configurator
// and the plug-in's stored blocks.
//
// The record's hex text (12756 characters, two zeros, then zeros up to 16384)
// is cut into eight 2048-character chunks carried by BlockRead / BlockWrite;
// the script's text (12288 characters) uses the script blocks the same way.
// Loading asks for the eight project chunks in order and decodes the record
// after each of the chunks 4, 6 and 8 that arrived; saving writes the chunks
// without waiting for answers. Everything is synchronous on the caller's
// thread; log lines go to the given sink.
#pragma once

#include "common/Clock.h"
#include "operations/PipeClient.h"
#include "installation/ProjectRecord.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace transfer {

inline constexpr std::size_t TextBufferSize = 16384;
inline constexpr std::size_t RecordTextChars = 2 * record::RecordSize;  // 12756
inline constexpr std::size_t ScriptTextChars = 2 * record::ScriptSize;  // 12288

using LogSink = std::function<void(const std::string&)>;

// Characters of the 16384-character text that chunk i (0..7) carries.
constexpr std::size_t chunkOffset(std::size_t i) { return i * 2048; }

// Where the chunks go and come from: the pipe to the plug-in, or, for a
// program that holds the stored blocks itself, those blocks.
struct BlockLink {
    // A BlockRead of `number`: the answer's bytes in `answer`, how many (0:
    // no answer).
    std::function<std::size_t(std::uint16_t number, std::span<std::uint8_t> answer)> read;
    // A BlockWrite of `number` carrying `chars`.
    std::function<void(std::uint16_t number, std::span<const std::uint8_t> chars)> write;
};
BlockLink pipeLink(PipeClient& pipe);

// Fetch the record from the plug-in. Logs "ETS connect fail" for each block
// that brought no answer. Applies the empty-data rule and the CyclicFeedback
// fix. Returns the number of blocks that answered.
std::size_t loadRecord(PipeClient& pipe, record::ProjectRecord& rec, const LogSink& log);
std::size_t loadRecord(const BlockLink& link, record::ProjectRecord& rec, const LogSink& log);

// Send the record: ClearParametersFlag 0, tail written, eight BlockWrites with
// a 3 ms pause after the first.
void sendRecord(PipeClient& pipe, record::ProjectRecord& rec, Clock& clock);
void sendRecord(const BlockLink& link, record::ProjectRecord& rec, Clock& clock);

// Send the script block in its six text-carrying blocks and the two that
// follow them, with the pauses the plug-in's 10 ms poll needs.
void sendScript(PipeClient& pipe, const std::array<std::uint8_t, record::ScriptSize>& script, Clock& clock);
void sendScript(const BlockLink& link, const std::array<std::uint8_t, record::ScriptSize>& script, Clock& clock);

// Fetch the script block from the plug-in (the eight script blocks in
// order); a block that brings no answer leaves its part as it was. Returns
// the number of blocks that answered.
std::size_t loadScript(PipeClient& pipe, std::array<std::uint8_t, record::ScriptSize>& script);

}  // namespace transfer
