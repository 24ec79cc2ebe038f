// What the plug-in keeps for the length of the process: the stored blocks,
// the change marks, the idle counter, the request and answer buffers, and the
// lists and maps built from the device's collections.
//
// Contract: one instance per process (ModuleState); tests make their own.
// Nothing here is ever cleared between runs of the plug-in: a block written
// in one run is still marked changed in the next, as the tool's host
// expects of a module that stays loaded. Plain data, no locking: everything
// runs on the host's user-interface thread.
#pragma once

#include "PipeMessages.h"

#include <array>
#include <cstdint>
#include <vector>

namespace norvex {

inline constexpr std::size_t MapSize = 2048;       // numbers 0..2047
inline constexpr std::size_t ListLastEntry = 2047; // entries the maps are built from

struct ServerState {
    ServerState();

    // 16 buffers of 65000 bytes, each a NUL-terminated 8-bit text, in the
    // order of pipe_msg::blockSlot.
    std::vector<std::array<char, pipe_msg::BlockSize>> blocks;

    // Set by BlockWrite and never cleared: any block, a project block, a
    // script block.
    bool dataChanged = false;
    bool projectWritten = false;
    bool scriptWritten = false;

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

}  // namespace norvex
