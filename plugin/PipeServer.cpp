/*
 * Turns each message read from the pipe into one handler call, through a table that names the
 * handler, the buffer sent back, how many bytes of it and the pause before the write. The handlers
 * share ServerState: they take arguments from the request buffer and leave results in it or in the
 * answer buffer, so an answer of the first kind is the request with some bytes replaced.
 * ProjectStorage does the work on project data and BusAccess the work on the bus. Held answers and
 * idle messages depend on Poll being called repeatedly.
 */
#include "plugin/PipeServer.h"

#include <algorithm>
#include <cstring>

namespace norvex {

using pipe_msg::Code;
namespace off = pipe_msg::off;

// Every command the server knows, with what it answers and how long it
// pauses first. Codes not listed here are ignored without an answer.
const PipeServer::Command PipeServer::commands_[] = {
    {Code::DaliFrame, "DaliFrame", &PipeServer::DaliFrame, Answer::Request, pipe_msg::DaliAnswerSize, 0},
    {Code::Connect, "Connect", &PipeServer::Connect, Answer::Request, pipe_msg::ShortMessageSize, 0},
    {Code::Disconnect, "Disconnect", &PipeServer::Disconnect, Answer::None, 0, 0},
    {Code::ParamClear, "ParamClear", &PipeServer::ParamClear, Answer::None, 0, 0},
    {Code::ParamSet, "ParamSet", &PipeServer::ParamSet, Answer::None, 0, 0},
    {Code::BlobWrite, "BlobWrite", &PipeServer::BlobWrite, Answer::None, 0, 0},
    {Code::BlobRead, "BlobRead", &PipeServer::BlobRead, Answer::None, 0, 0},
    {Code::Close, "Close", &PipeServer::Close, Answer::None, 0, 0},
    {Code::ParamRead, "ParamRead", &PipeServer::ParamRead, Answer::Request, pipe_msg::ShortMessageSize, 1},
    {Code::ParamWrite, "ParamWrite", &PipeServer::ParamWrite, Answer::None, 0, 0},
    {Code::ParamTextRead, "ParamTextRead", &PipeServer::ParamTextRead, Answer::Request, pipe_msg::ShortMessageSize, 1},
    {Code::ParamTextWrite, "ParamTextWrite", &PipeServer::ParamTextWrite, Answer::None, 0, 0},
    {Code::ObjectNameRead, "ObjectNameRead", &PipeServer::ObjectNameRead, Answer::Request, pipe_msg::ShortMessageSize,
     1},
    {Code::ObjectNameWrite, "ObjectNameWrite", &PipeServer::ObjectNameWrite, Answer::None, 0, 0},
    {Code::ParamList, "ParamList", &PipeServer::ParamList, Answer::AnswerBuffer, pipe_msg::DataMessageSize, 20},
    {Code::ObjectList, "ObjectList", &PipeServer::ObjectList, Answer::AnswerBuffer, pipe_msg::DataMessageSize, 20},
    {Code::FlagsListRead, "FlagsListRead", &PipeServer::FlagsListRead, Answer::AnswerBuffer, pipe_msg::DataMessageSize,
     20},
    {Code::FlagsListWrite, "FlagsListWrite", &PipeServer::FlagsListWrite, Answer::None, 0, 0},
    {Code::FlagsRead, "FlagsRead", &PipeServer::FlagsRead, Answer::AnswerBuffer, pipe_msg::DataMessageSize, 0},
    {Code::FlagsWrite, "FlagsWrite", &PipeServer::FlagsWrite, Answer::None, 0, 0},
    {Code::BlockRead, "BlockRead", &PipeServer::BlockRead, Answer::Request, pipe_msg::BlockAnswerSize, 1},
    {Code::BlockWrite, "BlockWrite", &PipeServer::BlockWrite, Answer::None, 0, 0},
    {Code::StoreNow, "StoreNow", &PipeServer::StoreNow, Answer::None, 0, 0},
    {Code::ProgModeWrite, "ProgModeWrite", &PipeServer::ProgModeWrite, Answer::None, 0, 0},
};

namespace {
// Handlers that report completion put this over the code byte. ParamTextRead and ObjectNameRead do
// not: their answers go out with the request's own code.
constexpr std::uint8_t Done = static_cast<std::uint8_t>(Code::Done);

// A NUL-terminated text of the request, never read past the buffer.
std::string RequestText(const std::vector<std::uint8_t>& request, std::size_t at)
{
    const char* text = reinterpret_cast<const char*>(request.data() + at);
    // The length of the read is not passed on, so the NUL alone marks the end of the text; what
    // lies behind it may stem from earlier requests.
    return std::string(text, strnlen(text, request.size() - at));
}
}  // namespace

// Nothing is owned here: the references and the raw extData pointer must stay valid as long as the
// server does. A null log turns tracing off.
PipeServer::PipeServer(ServerState& state, ProjectStorage& storage, BusAccess& bus, HWND window, IUnknown* extData,
                       TraceLog* log)
    : state_(state), storage_(storage), bus_(bus), window_(window), extData_(extData), log_(log)
{}

const PipeServer::Command* PipeServer::Find(std::uint8_t code)
{
    for (const Command& c : commands_)
        if (static_cast<std::uint8_t>(c.code) == code)
            return &c;
    return nullptr;
}

PollOutcome PipeServer::Poll(HANDLE pipe)
{
    // Comes before the read, so that a due answer also goes out on a poll that finds no request.
    ReleaseHeld(pipe, false);
    DWORD read = 0;
    if (!ReadFile(pipe, state_.request.data(), static_cast<DWORD>(state_.request.size()), &read, nullptr) ||
        read == 0) {
        // A non-blocking pipe with nothing in it makes ReadFile fail, so a failure is the ordinary
        // empty poll; this one error tells that the other end is closed.
        if (GetLastError() == ERROR_BROKEN_PIPE)
            return PollOutcome::ClientGone;
        // The silence begins once the answer is out.
        if (HoldsAnswer())
            return PollOutcome::Idle;
        if (Quiet())
            return PollOutcome::Idle;
        // The counter is compared before it is raised. Polls that find 0 to 100 are silent and
        // those that find 101 to 164 write, which makes 64 messages; at 165 Quiet returns above,
        // so the counter stops there too.
        if (state_.idleCounter++ > SilentIdlePolls)
            WriteIdle(pipe);
        return PollOutcome::Idle;
    }
    // Must precede Dispatch, which may fill held_ again and would then overwrite an answer not yet
    // sent.
    ReleaseHeld(pipe, true);
    // Taken before the handler runs, so the time of the exchange counts towards the hold: after 40
    // ms on the bus an answer waits 110 ms more, after 150 ms or longer it is not held at all.
    arrivedMs_ = GetTickCount();
    state_.idleCounter = 0;
    // Handlers return nothing, so Close reports through this flag; it has to be cleared before
    // each request.
    closeRequested_ = false;
    // BlockWrite is noted by its own handler, with the block number. Any other code is noted here,
    // even one the table does not list.
    if (state_.request[off::Code] != static_cast<std::uint8_t>(Code::BlockWrite))
        NoteOtherRequest(state_);
    Dispatch(state_.request[off::Code], pipe);
    return closeRequested_ ? PollOutcome::Close : PollOutcome::Served;
}

void PipeServer::Dispatch(std::uint8_t code, HANDLE pipe)
{
    const Command* command = Find(code);
    if (!command)
        return;
    TraceRequest(*command, "request");
    (this->*command->run)();
    if (command->answer == Answer::None)
        return;
    // The pause follows the handler and delays the answer only; it blocks the calling thread.
    if (command->pauseMs)
        Sleep(command->pauseMs);
    // Chosen by reference after the handler has run: bytes it did not touch go out as they stand
    // in the buffer.
    const auto& source = command->answer == Answer::Request ? state_.request : state_.answer;
    if (command->code == Code::DaliFrame && reached_ && GetTickCount() - arrivedMs_ < AnswerHoldMs) {
        // A copy is needed because the next poll reads into the same request buffer.
        held_.assign(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(command->answerSize));
        heldSinceMs_ = arrivedMs_;
        return;
    }
    // A held answer is traced by ReleaseHeld instead, at the moment it is written.
    if (command->code == Code::DaliFrame)
        TraceRequest(*command, "answer");
    Write(pipe, source.data(), command->answerSize);
}

void PipeServer::ReleaseHeld(HANDLE pipe, bool now)
{
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x00000086
    // it is 150, and the answer is released.
    if (held_.empty() || (!now && GetTickCount() - heldSinceMs_ < AnswerHoldMs))
        return;
    // Indexing up to 12 needs at least 13 held bytes; Dispatch, the one place that fills held_,
    // puts DaliAnswerSize bytes there.
    if (log_)
        log_->Log(ets3::TraceInfo, "DaliFrame answer (0): %02x %02x %02x %02x %02x %02x %02x, held %u ms", held_[6],
                  held_[7], held_[8], held_[9], held_[10], held_[11], held_[12],
                  static_cast<unsigned>(GetTickCount() - heldSinceMs_));
    Write(pipe, held_.data(), held_.size());
    // Cleared whether or not the write succeeded, so an answer is tried once and HoldsAnswer turns
    // false.
    held_.clear();
}

// One line per request at the information level, with the bytes that say
// what it asked: the item or block number, or the whole exchange block.
void PipeServer::TraceRequest(const Command& command, const char* stage) const
{
    if (!log_)
        return;
    const auto& r = state_.request;
    // The exchange works in place, so the same eight bytes show the question at the "request"
    // stage and the reply at the "answer" stage.
    if (command.code == Code::DaliFrame) {
        log_->Log(ets3::TraceInfo, "%s %s (%u): %02x %02x %02x %02x %02x %02x %02x %02x", command.name, stage,
                  static_cast<unsigned>(command.code), r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13]);
        return;
    }
    log_->Log(ets3::TraceInfo, "%s %s (%u): index %u, number %u", command.name, stage,
              static_cast<unsigned>(command.code), r[off::Index], pipe_msg::getU16(r, off::Number));
}

void PipeServer::WriteIdle(HANDLE pipe)
{
    // Changes the shared request buffer itself; the rest of the message is what the last request,
    // or the answer built over it, left there.
    state_.request[off::Code] = static_cast<std::uint8_t>(Code::Idle);
    Write(pipe, state_.request.data(), pipe_msg::ShortMessageSize);
}

// A failed write is dropped: the next poll goes on, and the configurator's
// own time-outs notice a missing answer.
void PipeServer::Write(HANDLE pipe, const std::uint8_t* bytes, std::size_t size)
{
    // WriteFile requires a place for the count when no OVERLAPPED is given; the count is not
    // evaluated.
    DWORD written = 0;
    WriteFile(pipe, bytes, static_cast<DWORD>(size), &written, nullptr);
}

// Requests name their item in one of two ways. ParamClear, ParamSet, FlagsRead and FlagsWrite use
// the single index byte and so reach 255 at most; the other item requests use the 16-bit number.
std::uint16_t PipeServer::Number() const { return pipe_msg::getU16(state_.request, off::Number); }
LONG PipeServer::IndexByte() const { return state_.request[off::Index]; }

void PipeServer::PutText(std::size_t at, const std::string& text)
{
    auto& buffer = state_.request;
    // One byte is kept back for the NUL: with 10 bytes left from `at`, 9 characters are copied.
    // `at` must lie inside the buffer, or the subtraction wraps.
    const std::size_t n = std::min(text.size(), buffer.size() - at - 1);
    std::memcpy(buffer.data() + at, text.data(), n);
    buffer[at + n] = 0;
}

void PipeServer::DaliFrame()
{
    // The eight bytes are both input and output. The result decides in Dispatch whether the answer
    // may be held.
    reached_ = bus_.DaliFrame(std::span<std::uint8_t, 8>(state_.request.data() + off::Payload6, 8));
}

void PipeServer::Connect()
{
    const std::uint8_t result = bus_.Connect(window_);
    state_.request[off::Code] = Done;
    state_.request[off::Result] = result;
}

void PipeServer::Disconnect() { bus_.Disconnect(); }
void PipeServer::ParamClear() { storage_.ParamClear(IndexByte()); }
void PipeServer::ParamSet() { storage_.ParamSet(IndexByte()); }
void PipeServer::BlobWrite() { storage_.BlobWrite(extData_); }
void PipeServer::BlobRead() { storage_.BlobRead(extData_); }
void PipeServer::Close() { closeRequested_ = true; }

void PipeServer::ParamRead()
{
    const std::uint8_t width = state_.request[off::Width];
    state_.request[off::Code] = Done;
    // Without a value the answer is still Done, and the payload stays as the request had it.
    const std::optional<std::int32_t> value = storage_.ParamRead(Number());
    if (!value)
        return;
    // Unsigned, so that a negative value is cut to its low bytes: -2 gives FE at width 1 and FF
    // FE, high byte first, at width 2. Other widths leave the payload alone.
    const auto v = static_cast<std::uint32_t>(*value);
    if (width == 1) {
        state_.request[off::Payload8] = static_cast<std::uint8_t>(v & 0xFF);
    } else if (width == 2) {
        state_.request[off::Payload8] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
        state_.request[off::Payload8 + 1] = static_cast<std::uint8_t>(v & 0xFF);
    }
}

void PipeServer::ParamWrite()
{
    // High byte first, as ParamRead answers: 01 2C is 300. The width byte plays no part here.
    const auto value =
        static_cast<std::uint16_t>(state_.request[off::Payload8] << 8 | state_.request[off::Payload8 + 1]);
    storage_.ParamWrite(Number(), value);
}

// A failure arrives as text too, because the storage returns a marker text instead of nothing.
void PipeServer::ParamTextRead() { PutText(off::Payload8, storage_.ParamTextRead(Number())); }

void PipeServer::ParamTextWrite() { storage_.ParamTextWrite(Number(), RequestText(state_.request, off::Payload8)); }

void PipeServer::ObjectNameRead()
{
    if (const std::optional<std::string> name = storage_.ObjectNameRead(Number()))
        PutText(off::Payload8, *name);
}

void PipeServer::ObjectNameWrite() { storage_.ObjectNameWrite(Number(), RequestText(state_.request, off::Payload8)); }

namespace {
// Copies the whole list, used entries or not, so the answer's layout does not depend on the count.
// The answer buffer must have room for all entries behind Payload6; this is not checked here.
void CopyList(std::vector<std::uint8_t>& answer, std::uint16_t count,
              const std::vector<std::array<char, pipe_msg::ListEntrySize>>& list)
{
    answer[off::Code] = Done;
    pipe_msg::putU16(answer, off::Count, count);
    std::uint8_t* out = answer.data() + off::Payload6;
    for (const auto& entry : list) {
        std::memcpy(out, entry.data(), entry.size());
        out += entry.size();
    }
}
}  // namespace

void PipeServer::ParamList()
{
    // Built anew for each request. If the tool gives no collection, the answer repeats the list
    // and count of the last build.
    storage_.BuildParamList();
    CopyList(state_.answer, state_.paramCount, state_.paramList);
}

void PipeServer::ObjectList()
{
    storage_.BuildObjectList();
    CopyList(state_.answer, state_.objectCount, state_.objectList);
}

void PipeServer::FlagsListRead()
{
    storage_.FlagsListRead();
    state_.answer[off::Code] = Done;
    std::copy(state_.flagsTable.begin(), state_.flagsTable.end(), state_.answer.begin() + off::Payload6);
}

void PipeServer::FlagsListWrite()
{
    // Only a view of the request buffer; the storage copies it into the flags table.
    storage_.FlagsListWrite(
        std::span<const std::uint8_t>(state_.request.data() + off::Payload6, pipe_msg::FlagsTableSize));
}

void PipeServer::FlagsRead()
{
    state_.answer[off::Code] = Done;
    state_.answer[off::Result] = storage_.FlagsRead(IndexByte());
}

void PipeServer::FlagsWrite() { storage_.FlagsWrite(IndexByte(), state_.request[off::Flags]); }

void PipeServer::BlockRead()
{
    state_.request[off::Code] = Done;
    if (const std::optional<std::size_t> slot = pipe_msg::blockSlot(Number())) {
        const auto& block = state_.blocks[*slot];
        // Read answers carry the block from Payload6 on, whereas BlockWrite takes its data from
        // Payload8. A number without a slot is answered with the request's own bytes.
        std::memcpy(state_.request.data() + off::Payload6, block.data(), pipe_msg::BlockAnswerSize - off::Payload6);
    }
}

// Changes the block in memory only; the tool's parameters get it when Store runs. The number is
// noted even when it has no slot.
void PipeServer::BlockWrite()
{
    const std::uint16_t number = Number();
    if (const std::optional<std::size_t> slot = pipe_msg::blockSlot(number))
        std::memcpy(state_.blocks[*slot].data(), state_.request.data() + off::Payload8, pipe_msg::BlockWriteDataSize);
    NoteBlockWrite(state_, number);
}

// The command has no answer, so the outcome is dropped here; Store itself traces an incomplete
// save.
void PipeServer::StoreNow() { storage_.Store(); }

void PipeServer::ProgModeWrite() { bus_.ProgModeWrite(state_.request[off::Payload6]); }

}  // namespace norvex
