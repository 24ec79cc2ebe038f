#include "ServerState.h"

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

}  // namespace norvex
