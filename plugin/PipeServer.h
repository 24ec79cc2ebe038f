// The server end of the pipe: one request per poll, dispatched by its code,
// answered within the same poll.
//
// Contract:
// - Poll reads at most one request (one read is one request) into the
//   state's request buffer, which keeps what longer earlier requests left
//   beyond it, and writes the answer, if the command has one, before it
//   returns. It never waits for the client: the pipe is non-blocking.
// - After more than 100 empty polls in a row every further empty poll writes
//   an idle message (code 11) built on the last request, up to
//   IdleBacklogLimit of them: the configurator reads only after a request of
//   its own and drops what waits before it writes one, so a silence of any
//   length leaves at most that many unread. Then the server is Quiet: no
//   empty poll does anything until a request comes.
// - Close and a client that went away are told to the caller, which ends
//   the run; everything else is served here.
#pragma once

#include "plugin/BusAccess.h"
#include "plugin/ProjectStorage.h"
#include "plugin/ServerState.h"
#include "plugin/TraceLog.h"

#include "platform/win32.h"

#include <algorithm>

namespace norvex {

enum class PollOutcome {
    Idle,        // nothing arrived
    Served,      // a request was served (or ignored)
    Close,       // the configurator sent Close
    ClientGone,  // the configurator's end closed
};

inline constexpr unsigned SilentIdlePolls = 100;
inline constexpr unsigned IdleBacklogLimit = 64;

class PipeServer {
public:
    // `window`: the dialog, for the application procedure that Connect needs;
    // `extData`: the extension data taken at hand-over (may be null).
    PipeServer(ServerState& state, ProjectStorage& storage, BusAccess& bus, HWND window, IUnknown* extData,
               TraceLog* log = nullptr);

    PollOutcome Poll(HANDLE pipe);
    // Every idle message of this silence is written: polling before the
    // next request arrives is of no use.
    bool Quiet() const { return state_.idleCounter > SilentIdlePolls + IdleBacklogLimit; }
    // Counts the empty polls of a silence that do nothing but count, for a
    // caller that waited that long instead of polling: the next empty poll
    // writes the first idle message.
    void PassSilence() { state_.idleCounter = std::max(state_.idleCounter, SilentIdlePolls + 1); }

private:
    using Handler = void (PipeServer::*)();
    // What is written back: nothing, a prefix of the request, or the
    // separate answer buffer.
    enum class Answer { None, Request, AnswerBuffer };
    struct Command {
        pipe_msg::Code code;
        const char* name;
        Handler run;
        Answer answer;
        std::size_t answerSize;
        DWORD pauseMs;
    };
    static const Command* Find(std::uint8_t code);

    void Dispatch(std::uint8_t code, HANDLE pipe);
    void WriteIdle(HANDLE pipe);
    void TraceRequest(const Command& command, const char* stage) const;
    static void Write(HANDLE pipe, const std::uint8_t* bytes, std::size_t size);

    std::uint16_t Number() const;
    LONG IndexByte() const;
    void PutText(std::size_t at, const std::string& text);

    void DaliFrame();
    void Connect();
    void Disconnect();
    void ParamClear();
    void ParamSet();
    void BlobWrite();
    void BlobRead();
    void Close();
    void ParamRead();
    void ParamWrite();
    void ParamTextRead();
    void ParamTextWrite();
    void ObjectNameRead();
    void ObjectNameWrite();
    void ParamList();
    void ObjectList();
    void FlagsListRead();
    void FlagsListWrite();
    void FlagsRead();
    void FlagsWrite();
    void BlockRead();
    void BlockWrite();
    void StoreNow();
    void ProgModeWrite();

    ServerState& state_;
    ProjectStorage& storage_;
    BusAccess& bus_;
    HWND window_;
    IUnknown* extData_;
    TraceLog* log_;
    bool closeRequested_ = false;

    static const Command commands_[];
};

}  // namespace norvex
