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
// - A DaliFrame whose exchange reached the gateway is never answered sooner
//   than AnswerHoldMs after its request arrived (the message clock): the
//   configurator takes a faster answer for a lost device connection, and a
//   quick gateway must not look like one. Such an answer is held, and the
//   first poll at or after its time writes it (HoldsAnswer tells the caller
//   to keep polling). An exchange that did not reach the gateway is
//   answered at once, so a lost connection is still seen as one. A request
//   that arrives while an answer is held gets it written first.
#pragma once

#include "plugin/BusAccess.h"
#include "plugin/ProjectStorage.h"
#include "plugin/ServerState.h"
#include "plugin/TraceLog.h"

#include "platform/win32.h"

#include <algorithm>
#include <vector>

namespace norvex {

enum class PollOutcome {
    Idle,        // nothing arrived
    Served,      // a request was served (or ignored)
    Close,       // the configurator sent Close
    ClientGone,  // the configurator's end closed
};

inline constexpr unsigned SilentIdlePolls = 100;
inline constexpr DWORD AnswerHoldMs = 150;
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
    // A DaliFrame's answer waits for its time.
    bool HoldsAnswer() const { return !held_.empty(); }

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
    // Writes the held answer when its time has come, or at once when `now`.
    void ReleaseHeld(HANDLE pipe, bool now);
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
    bool reached_ = false;            // the last DaliFrame reached the gateway
    DWORD arrivedMs_ = 0;             // when the request being served arrived
    std::vector<std::uint8_t> held_;  // an answer waiting for its time
    DWORD heldSinceMs_ = 0;           // when its request arrived

    static const Command commands_[];
};

}  // namespace norvex
