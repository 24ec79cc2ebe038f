// What the plug-in keeps for the length of the process: the stored blocks,
// the change marks, the idle counter, the request and answer buffers, and the
// lists and maps built from the device's collections.
//
// Contract: one instance per process (ModuleState); tests make their own.
// The blocks, buffers and lists live as long as the module; the change marks
// belong to one run and are cleared when a run starts (ClearMarks), so a
// second show in the same process stores nothing it was not given. Plain
// data, no locking: everything runs on the host's user-interface thread.
#pragma once

#include "common/PipeMessages.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

namespace norvex {

inline constexpr std::size_t MapSize = 2048;        // numbers 0..2047
inline constexpr std::size_t ListLastEntry = 2047;  // entries the maps are built from

struct ServerState {
    ServerState();

    // 16 buffers of 65000 bytes, each a NUL-terminated 8-bit text, in the
    // order of pipe_msg::blockSlot.
    std::vector<std::array<char, pipe_msg::BlockSize>> blocks;

    // Set by BlockWrite during a run: any block at all; a complete save of
    // the project (all eight of its blocks); a complete save of the script.
    bool dataChanged = false;
    bool projectWritten = false;
    bool scriptWritten = false;
    // Which of the eight blocks of the save under way have arrived, in the
    // order of pipe_msg::ProjectBlocks / ScriptBlocks. The configurator
    // writes the eight as one save; a configurator that dies in the middle
    // leaves some of them, and those must not be stored with the rest.
    std::bitset<pipe_msg::ProjectBlocks.size()> projectChunks;
    std::bitset<pipe_msg::ScriptBlocks.size()> scriptChunks;

    // The record's eight blocks have arrived and nothing after them yet: the
    // configurator sends the script's right after the record's in the same
    // save, so until the script's blocks, another request or Close comes,
    // the save may still be under way. The record and the script of one
    // save are stored together or not at all.
    bool scriptMayFollow = false;

    // A save has begun and not all of its blocks have arrived.
    bool SaveIncomplete() const;
    void ClearMarks();

    unsigned idleCounter = 0;

    // A request is whatever one read delivered, over what earlier requests
    // left; answers that are not built on the request use `answer`.
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> answer;

    // Entry i: the 8-bit text of collection item i, at most 24 characters.
    std::vector<std::array<char, pipe_msg::ListEntrySize>> paramList;
    std::vector<std::array<char, pipe_msg::ListEntrySize>> objectList;
    std::uint16_t paramCount = 0;
    std::uint16_t objectCount = 0;
    // Number (parameter number, object key) -> collection index; 0 = none.
    std::array<std::uint16_t, MapSize> paramMap{};
    std::array<std::uint16_t, MapSize> objectMap{};
    std::array<std::uint8_t, pipe_msg::FlagsTableSize> flagsTable{};
};

ServerState& ModuleState();

// What a BlockWrite of `number` does to the marks. A block of a save that is
// already complete begins the next save.
void NoteBlockWrite(ServerState& state, std::uint16_t number);
// Any other request: a save before it is over.
void NoteOtherRequest(ServerState& state);

}  // namespace norvex
