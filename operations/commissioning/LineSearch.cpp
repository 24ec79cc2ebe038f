#include "operations/commissioning/LineSearch.h"

#include "operations/DaliFrames.h"
#include "operations/DaliTransaction.h"
#include "installation/RecordLayout.h"

#include <algorithm>

namespace commissioning {

namespace {

using namespace dali::special;

constexpr std::uint8_t Once = dali::SendOnce;
constexpr std::uint8_t Twice = dali::SendTwice;

// A search address as the three bytes the gears compare with.
struct SearchAddress {
    std::uint8_t h = 0;
    std::uint8_t m = 0;
    std::uint8_t l = 0;
};

// COMPARE: does any gear still searched have a random address at or below
// the search address?
bool AnyoneAtOrBelow(SearchLine& line) { return line.send(Once, dali::special::Compare, 0x00).answered(); }

// One byte of the search address, most significant bit first: a bit stays
// set when no gear answers at or below the address with it set, so the byte
// ends as the highest value at which nobody answers. `searchCommand` puts
// the byte being tried on the line; the line is left at the last try.
std::uint8_t SearchByte(SearchLine& line, std::uint8_t searchCommand)
{
    std::uint8_t value = 0;
    for (std::uint8_t mask = 0x80; mask != 0 && !line.cancelRequested(); mask >>= 1) {
        line.send(Once, searchCommand, static_cast<std::uint8_t>(value | mask));
        if (!AnyoneAtOrBelow(line))
            value |= mask;
    }
    return value;
}

// The high and middle bytes are put back at what they found before the next
// byte is searched; the low byte is followed by the successor at once.
std::uint8_t SearchAndPutByte(SearchLine& line, std::uint8_t searchCommand)
{
    const std::uint8_t value = SearchByte(line, searchCommand);
    line.send(Once, searchCommand, value);
    return value;
}

// The successor of the highest silent address is the lowest random address.
// Only the bytes the carry changed are sent again.
void PutSuccessor(SearchLine& line, SearchAddress a)
{
    const std::uint32_t next = ((a.h << 16) | (a.m << 8) | a.l) + 1;
    const auto l = static_cast<std::uint8_t>(next & 0xFF);
    line.send(Once, SearchAddrL, l);
    if (l == 0) {
        line.send(Once, SearchAddrM, static_cast<std::uint8_t>((next >> 8) & 0xFF));
        line.send(Once, SearchAddrH, static_cast<std::uint8_t>((next >> 16) & 0xFF));
    }
}

}  // namespace

void ResetLine(SearchLine& line)
{
    line.send(Once, dali::special::Terminate, 0x00);
    line.send(Twice, Initialise, InitialiseAllGears);
    line.send(Once, DataTransferRegister, NoShortAddress);
    line.send(Twice, dali::BroadcastCommand, dali::StoreDtrAsShortAddress);
    for (unsigned g = 0; g < record::GroupCount; ++g)
        line.send(Twice, dali::BroadcastCommand, dali::removeFromGroup(g));
    Randomise(line);
}

void Randomise(SearchLine& line) { line.send(Twice, dali::special::Randomise, 0x00); }

void Terminate(SearchLine& line) { line.send(Twice, dali::special::Terminate, 0x00); }

PassResult SearchPass(SearchLine& line, unsigned pos)
{
    line.passBegins();
    line.log("Searching...");
    line.send(Once, SearchAddrL, 0xFF);
    line.send(Once, SearchAddrM, 0xFF);
    line.send(Once, SearchAddrH, 0xFF);
    if (!AnyoneAtOrBelow(line))
        return PassResult::LineExhausted;
    line.send(Once, SearchAddrL, 0x00);
    line.send(Once, SearchAddrM, 0x00);
    SearchAddress a;
    a.h = SearchAndPutByte(line, SearchAddrH);
    a.m = SearchAndPutByte(line, SearchAddrM);
    a.l = SearchByte(line, SearchAddrL);
    PutSuccessor(line, a);
    // The search ends one below the lowest random address: nobody answers there.
    line.randomAddressFound(((std::uint32_t{a.h} << 16) | (std::uint32_t{a.m} << 8) | a.l) + 1);
    line.send(Once, ProgramShortAddress, dali::shortAddressCommand(pos));
    if (!line.send(Once, QueryShortAddress, 0x00).answered()) {
        // Whoever took the address (two gears on one random address) gives
        // it back: a gear still searched then never holds a short address,
        // so the renewal of the initialisation state reaches it.
        line.send(Once, ProgramShortAddress, NoShortAddress);
        return PassResult::NotVerified;
    }
    line.send(Once, Withdraw, 0x00);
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
    explicit InitialisationState(SearchLine& line) : line_(line), since_(line.nowMs()) {}
    void renewIfDue()
    {
        if (line_.nowMs() - since_ < InitialisationRenewalMs)
            return;
        line_.send(Twice, Initialise, InitialiseUnaddressed);
        since_ = line_.nowMs();
    }

private:
    SearchLine& line_;
    std::uint64_t since_;
};

}  // namespace

bool AddressLine(SearchLine& line, const std::function<void(unsigned pos)>& found, unsigned positions)
{
    InitialisationState initialisation(line);  // counted from before the reset's INITIALISE
    ResetLine(line);
    unsigned pos = 0;
    bool full = false;
    for (int attempt = 0; attempt < SearchAttempts && !line.cancelRequested() && !full; ++attempt) {
        bool endOfLine = false;
        while (!endOfLine && !line.cancelRequested()) {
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
void SelectUnaddressed(SearchLine& line)
{
    line.send(Twice, dali::special::Terminate, 0x00);
    line.send(Once, dali::special::Terminate, 0x00);
    line.send(Twice, Initialise, InitialiseUnaddressed);
}
}  // namespace

bool ExtendLine(SearchLine& line, const std::function<unsigned()>& nextFree,
                const std::function<void(unsigned pos)>& found)
{
    unsigned pos = nextFree();
    InitialisationState initialisation(line);
    SelectUnaddressed(line);
    bool full = false;
    for (int attempt = 0; attempt < SearchAttempts && !line.cancelRequested() && !full; ++attempt) {
        Randomise(line);
        bool endOfLine = false;
        while (!endOfLine && !line.cancelRequested()) {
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

unsigned CountUnaddressed(SearchLine& line)
{
    SelectUnaddressed(line);
    unsigned count = 0;
    for (int attempt = 0; attempt < SearchAttempts && !line.cancelRequested(); ++attempt) {
        Randomise(line);
        for (;;) {
            if (line.cancelRequested())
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

bool AddressTheUnaddressed(SearchLine& line, unsigned pos)
{
    line.send(Twice, Initialise, InitialiseUnaddressed);
    bool addressed = false;
    for (int attempt = 0; attempt < SearchAttempts && !addressed && !line.cancelRequested(); ++attempt) {
        Randomise(line);
        addressed = SearchPass(line, pos) == PassResult::Addressed;
    }
    Terminate(line);
    return addressed;
}

bool Reply::answered() const { return d1 == dali::AnswerPresent; }

bool FastSearchOffered(SearchLine& line)
{
    using namespace dali::fast_search;
    const Reply r = line.send(dali::FastSearchQuery, RequestD1, RequestD2);
    return r.d1 == OfferedD1 && r.d2 == OfferedD2;
}

FastSearchState PollFastSearch(SearchLine& line)
{
    using namespace dali::fast_search;
    const Reply r = line.send(dali::FastSearchStart, RequestD1, RequestD2);
    if (!r.exchanged)
        return FastSearchState::Unknown;
    if (r.d1 == EndedD1 && r.d2 == EndedD2)
        return FastSearchState::Ended;
    if (r.d1 == RequestD1 && r.d2 == RequestD2)
        return FastSearchState::Searching;
    return FastSearchState::Unknown;
}

bool FastSearchEnded(SearchLine& line) { return PollFastSearch(line) == FastSearchState::Ended; }

GatewaySearch WaitForGatewaySearch(SearchLine& line, Clock& clock, unsigned polls, std::uint64_t limitMs,
                                   const std::function<void(unsigned poll, unsigned toCome)>& polled)
{
    const std::uint64_t start = clock.nowMs();
    FastSearchState state = FastSearchState::Unknown;
    std::uint64_t polledAt = start;
    for (unsigned poll = 1; !line.cancelRequested() && !line.linkLost(); ++poll) {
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
