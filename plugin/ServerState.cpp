/*
 * Holds the plug-in's process-wide state and works out, from the numbers of the blocks written,
 * whether a save is whole. NoteBlockWrite passes each number to NoteChunk for the record and again
 * for the script; SaveIncomplete reads the resulting marks. ClearMarks resets the marks but leaves
 * blocks, lists and maps alone.
 */
#include "plugin/ServerState.h"

#include <algorithm>

namespace norvex {

ServerState::ServerState()
    : blocks(pipe_msg::StoredBlockCount),
      request(pipe_msg::DataMessageSize),
      answer(pipe_msg::DataMessageSize),
      paramList(pipe_msg::ListEntries),
      objectList(pipe_msg::ListEntries)
{
    for (auto& block : blocks)
        block.fill(0);
    for (auto& entry : paramList)
        entry.fill(0);
    for (auto& entry : objectList)
        entry.fill(0);
}

ServerState& ModuleState()
{
    static ServerState state;
    return state;
}

bool ServerState::SaveIncomplete() const
{
    // A set with no bits counts as no save, so a record without a script is not incomplete.
    return (projectChunks.any() && !projectWritten) || (scriptChunks.any() && !scriptWritten);
}

void ServerState::ClearMarks()
{
    dataChanged = false;
    projectWritten = false;
    scriptWritten = false;
    projectChunks.reset();
    scriptChunks.reset();
    scriptMayFollow = false;
}

namespace {

template <std::size_t N>
void NoteChunk(const std::array<std::uint16_t, N>& numbers, std::uint16_t number, std::bitset<N>& chunks,
               bool& complete)
{
    const auto* at = std::find(numbers.begin(), numbers.end(), number);
    if (at == numbers.end())
        return;
    // With eight numbers, a ninth arrival leaves one bit set and the save incomplete again; a
    // repeat within an unfinished save changes nothing.
    if (complete) {
        chunks.reset();
        complete = false;
    }
    chunks.set(static_cast<std::size_t>(at - numbers.begin()));
    complete = chunks.all();
}

}  // namespace

void NoteBlockWrite(ServerState& state, std::uint16_t number)
{
    state.dataChanged = true;
    // Needed to catch the moment of completion: projectWritten stays true while script blocks
    // arrive, and they must clear scriptMayFollow, not raise it.
    const bool recordBefore = state.projectWritten;
    NoteChunk(pipe_msg::ProjectBlocks, number, state.projectChunks, state.projectWritten);
    NoteChunk(pipe_msg::ScriptBlocks, number, state.scriptChunks, state.scriptWritten);
    if (state.projectWritten && !recordBefore)
        state.scriptMayFollow = true;  // the record's last block
    else if (std::find(pipe_msg::ScriptBlocks.begin(), pipe_msg::ScriptBlocks.end(), number) !=
             pipe_msg::ScriptBlocks.end())
        state.scriptMayFollow = false;  // the script has begun: its own marks tell whether it is whole
}

void NoteOtherRequest(ServerState& state) { state.scriptMayFollow = false; }

}  // namespace norvex
