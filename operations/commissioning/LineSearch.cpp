#include "operations/commissioning/LineSearch.h"

#include "operations/DaliCommands.h"
#include "operations/DaliTransaction.h"
#include "installation/RecordLayout.h"

#include <algorithm>

namespace commissioning {

namespace {

namespace cmd = dali::command;
using dali::special::InitialiseAllGears;
using dali::special::InitialiseUnaddressed;
using dali::special::NoShortAddress;

// A search address as the three bytes the gears compare with.
struct SearchAddress {
    std::uint8_t h = 0;
    std::uint8_t m = 0;
    std::uint8_t l = 0;
};

// COMPARE: does any gear still searched have a random address at or below
// the search address?
bool AnyoneAtOrBelow(LinePort& line) { return line.attempt(dali::withData(cmd::Compare, 0x00)).answered(); }

// One byte of the search address, most significant bit first: a bit stays
// set when no gear answers at or below the address with it set, so the byte
// ends as the highest value at which nobody answers. `searchCommand` puts
// the byte being tried on the line; the line is left at the last try.
std::uint8_t SearchByte(LinePort& line, const dali::Command& searchCommand)
{
    std::uint8_t value = 0;
    for (std::uint8_t mask = 0x80; mask != 0 && !line.cancelled(); mask >>= 1) {
        line.attempt(dali::withData(searchCommand, static_cast<std::uint8_t>(value | mask)));
        if (!AnyoneAtOrBelow(line))
            value |= mask;
    }
    return value;
}

// The high and middle bytes are put back at what they found before the next
// byte is searched; the low byte is followed by the successor at once.
std::uint8_t SearchAndPutByte(LinePort& line, const dali::Command& searchCommand)
{
    const std::uint8_t value = SearchByte(line, searchCommand);
    line.attempt(dali::withData(searchCommand, value));
    return value;
}

// The successor of the highest silent address is the lowest random address.
// Only the bytes the carry changed are sent again.
void PutSuccessor(LinePort& line, SearchAddress a)
{
    const std::uint32_t next = ((a.h << 16) | (a.m << 8) | a.l) + 1;
    const auto l = static_cast<std::uint8_t>(next & 0xFF);
    line.attempt(dali::withData(cmd::SearchAddrL, l));
    if (l == 0) {
        line.attempt(dali::withData(cmd::SearchAddrM, static_cast<std::uint8_t>((next >> 8) & 0xFF)));
        line.attempt(dali::withData(cmd::SearchAddrH, static_cast<std::uint8_t>((next >> 16) & 0xFF)));
    }
}

}  // namespace

void ResetLine(LinePort& line)
{
    line.attempt(dali::withData(cmd::Terminate, 0x00));
    line.attempt(dali::withData(cmd::Initialise, InitialiseAllGears));
    line.attempt(dali::withData(cmd::DataTransferRegister, NoShortAddress));
    line.attempt(dali::toBroadcast(cmd::StoreDtrAsShortAddress));
    for (unsigned g = 0; g < record::GroupCount; ++g)
        line.attempt(dali::toBroadcast(cmd::RemoveFromGroup(g)));
    Randomise(line);
}

void Randomise(LinePort& line) { line.attempt(dali::withData(cmd::Randomise, 0x00)); }

// Sent twice although a gear takes it once: the repeat changes nothing in a
// gear that took the first, and reaches one that missed it.
void Terminate(LinePort& line) { line.attempt(dali::repeated(dali::withData(cmd::Terminate, 0x00))); }

PassResult SearchPass(LinePort& line, unsigned pos)
{
    line.passBegins();
    line.log("Searching...");
    line.attempt(dali::withData(cmd::SearchAddrL, 0xFF));
    line.attempt(dali::withData(cmd::SearchAddrM, 0xFF));
    line.attempt(dali::withData(cmd::SearchAddrH, 0xFF));
    if (!AnyoneAtOrBelow(line))
        return PassResult::LineExhausted;
    line.attempt(dali::withData(cmd::SearchAddrL, 0x00));
    line.attempt(dali::withData(cmd::SearchAddrM, 0x00));
    SearchAddress a;
    a.h = SearchAndPutByte(line, cmd::SearchAddrH);
    a.m = SearchAndPutByte(line, cmd::SearchAddrM);
    a.l = SearchByte(line, cmd::SearchAddrL);
    PutSuccessor(line, a);
    // The search ends one below the lowest random address: nobody answers there.
    line.randomAddressFound(((std::uint32_t{a.h} << 16) | (std::uint32_t{a.m} << 8) | a.l) + 1);
    line.attempt(dali::withData(cmd::ProgramShortAddress, dali::shortAddressCommand(pos)));
    if (!line.attempt(dali::withData(cmd::QueryShortAddress, 0x00)).answered()) {
        // Whoever took the address (two gears on one random address) gives
        // it back: a gear still searched then never holds a short address,
        // so the renewal of the initialisation state reaches it.
        line.attempt(dali::withData(cmd::ProgramShortAddress, NoShortAddress));
        return PassResult::NotVerified;
    }
    line.attempt(dali::withData(cmd::Withdraw, 0x00));
    return PassResult::Addressed;
}

namespace {

constexpr const char* MaxNodesReached = "Max Number of nodes reached. Operation terminated.";

// The gears' initialisation state, kept alive for those still searched. A
// new INITIALISE selects only gears without a short address: the gears found
// keep their withdrawal (an INITIALISE that selects a gear ends it) and are
// not found twice.
class InitialisationState {
public:
    explicit InitialisationState(LinePort& line) : line_(line), since_(line.nowMs()) {}
    void renewIfDue()
    {
        if (line_.nowMs() - since_ < InitialisationRenewalMs)
            return;
        line_.attempt(dali::withData(cmd::Initialise, InitialiseUnaddressed));
        since_ = line_.nowMs();
    }

private:
    LinePort& line_;
    std::uint64_t since_;
};

}  // namespace

bool AddressLine(LinePort& line, const std::function<void(unsigned pos)>& found, unsigned positions)
{
    InitialisationState initialisation(line);  // counted from before the reset's INITIALISE
    ResetLine(line);
    unsigned pos = 0;
    bool full = false;
    for (int attempt = 0; attempt < SearchAttempts && !line.cancelled() && !full; ++attempt) {
        bool endOfLine = false;
        while (!endOfLine && !line.cancelled()) {
            // Past the last position a gear found is left without an address
            // (PROGRAM SHORT ADDRESS 0xFF), and the search stops.
            const unsigned target = pos < positions ? pos : NoPosition;
            initialisation.renewIfDue();
            const PassResult result = SearchPass(line, target);
            if (result == PassResult::LineExhausted) {
                endOfLine = true;
            } else if (result == PassResult::NotVerified) {
                Randomise(line);
            } else if (target == NoPosition) {
                line.log(MaxNodesReached);
                full = true;
                break;
            } else {
                found(pos);
                ++pos;
            }
        }
    }
    Terminate(line);
    return full;
}

namespace {
// TERMINATE twice (0xAB, then 0xAA), then INITIALISE of the gears without a
// short address: the extension's preparation of the line.
void SelectUnaddressed(LinePort& line)
{
    Terminate(line);
    line.attempt(dali::withData(cmd::Terminate, 0x00));
    line.attempt(dali::withData(cmd::Initialise, InitialiseUnaddressed));
}
}  // namespace

bool ExtendLine(LinePort& line, const std::function<unsigned()>& nextFree,
                const std::function<void(unsigned pos)>& found)
{
    unsigned pos = nextFree();
    InitialisationState initialisation(line);
    SelectUnaddressed(line);
    bool full = false;
    for (int attempt = 0; attempt < SearchAttempts && !line.cancelled() && !full; ++attempt) {
        Randomise(line);
        bool endOfLine = false;
        while (!endOfLine && !line.cancelled()) {
            initialisation.renewIfDue();
            const PassResult result = SearchPass(line, pos);
            if (result == PassResult::LineExhausted) {
                endOfLine = true;
            } else if (result == PassResult::NotVerified) {
                Randomise(line);
            } else if (pos >= record::NodeSlots) {
                line.log(MaxNodesReached);
                full = true;
                break;
            } else {
                found(pos);
                pos = nextFree();
                endOfLine = pos == NoPosition;
            }
        }
    }
    Terminate(line);
    return full;
}

unsigned CountUnaddressed(LinePort& line)
{
    SelectUnaddressed(line);
    unsigned count = 0;
    for (int attempt = 0; attempt < SearchAttempts && !line.cancelled(); ++attempt) {
        Randomise(line);
        for (;;) {
            if (line.cancelled())
                break;
            const PassResult result = SearchPass(line, NoPosition);
            if (result == PassResult::LineExhausted)
                break;
            if (result == PassResult::NotVerified)
                Randomise(line);
            else
                ++count;
        }
    }
    return count;
}

bool AddressTheUnaddressed(LinePort& line, unsigned pos)
{
    line.attempt(dali::withData(cmd::Initialise, InitialiseUnaddressed));
    bool addressed = false;
    for (int attempt = 0; attempt < SearchAttempts && !addressed && !line.cancelled(); ++attempt) {
        Randomise(line);
        addressed = SearchPass(line, pos) == PassResult::Addressed;
    }
    Terminate(line);
    return addressed;
}

bool FastSearchOffered(LinePort& line)
{
    using namespace dali::fast_search;
    const Reply r = line.attempt(dali::FastSearchQuery, RequestD1, RequestD2);
    return r.d1 == OfferedD1 && r.d2 == OfferedD2;
}

FastSearchState PollFastSearch(LinePort& line)
{
    using namespace dali::fast_search;
    const Reply r = line.attempt(dali::FastSearchStart, RequestD1, RequestD2);
    if (!r.exchanged)
        return FastSearchState::Unknown;
    if (r.d1 == EndedD1 && r.d2 == EndedD2)
        return FastSearchState::Ended;
    if (r.d1 == RequestD1 && r.d2 == RequestD2)
        return FastSearchState::Searching;
    return FastSearchState::Unknown;
}

bool FastSearchEnded(LinePort& line) { return PollFastSearch(line) == FastSearchState::Ended; }

GatewaySearch WaitForGatewaySearch(LinePort& line, Clock& clock, unsigned polls, std::uint64_t limitMs,
                                   const std::function<void(unsigned poll, unsigned toCome)>& polled)
{
    const std::uint64_t start = clock.nowMs();
    FastSearchState state = FastSearchState::Unknown;
    std::uint64_t polledAt = start;
    for (unsigned poll = 1; !line.cancelled() && !line.linkLost(); ++poll) {
        state = PollFastSearch(line);
        polledAt = clock.nowMs();
        clock.sleepMs(FastSearchPollMs);
        const std::uint64_t took = clock.nowMs() - start;
        const bool overtime = poll >= polls;
        const std::uint64_t perPoll = std::max<std::uint64_t>(took / poll, 1);
        const unsigned toCome =
            overtime ? static_cast<unsigned>((limitMs - std::min(took, limitMs)) / perPoll) : polls - poll;
        if (polled)
            polled(poll, toCome);
        if (state == FastSearchState::Ended || (overtime && state != FastSearchState::Searching) ||
            (overtime && took >= limitMs))
            break;
    }
    // A cancel ends the wait as its polls would: the reading back that
    // follows winds down on its own.
    GatewaySearch result;
    if (line.linkLost())
        return result;
    if (state == FastSearchState::Searching && clock.nowMs() - start >= limitMs) {
        result.end = GatewaySearch::End::StillSearching;
        return result;
    }
    result.end = state == FastSearchState::Ended ? GatewaySearch::End::Ended : GatewaySearch::End::PollsDone;
    if (state == FastSearchState::Ended)
        result.tookMs = polledAt - start;
    return result;
}

}  // namespace commissioning
