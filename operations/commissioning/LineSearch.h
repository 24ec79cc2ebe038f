// The random-address search of IEC 62386-102, one gear per pass: the line
// reset before it, the binary search over the 24-bit search address, and the
// programming of the gear found. Qt-free: the window supplies the exchange.
//
// Contract:
// - Every request goes through SearchLine::send, one exchange with a single
//   attempt; an answer is present or not. The search itself never waits.
// - The bit loops test cancelRequested before each step; a cancelled pass
//   still ends with one of the three results, and the caller winds down.
// - Synchronous, on the caller's thread.
// - The gears' initialisation state lapses 15 minutes after INITIALISE; a
//   search of a full line takes about that long, so the searches renew it
//   (by the line's clock, between passes) for the gears not yet addressed.
#pragma once

#include "installation/RecordLayout.h"
#include "common/Clock.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace commissioning {

// D1 and D2 as an exchange left them: D1 0xFF when a backward frame came,
// which is then in D2. The gateway's own requests answer other pairs.
struct Reply {
    std::uint8_t d1 = 0;
    std::uint8_t d2 = 0;
    // False when the exchange was refused (a pending cancel) or the link
    // was lost; d1 and d2 then say nothing.
    bool exchanged = true;
    bool answered() const;
};

class SearchLine {
public:
    virtual ~SearchLine() = default;
    // One exchange of C, D1, D2 with a single attempt.
    virtual Reply send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2) = 0;
    virtual bool cancelRequested() = 0;
    // True once the link was lost for good: nothing more goes out.
    virtual bool linkLost() { return false; }
    virtual void log(const std::string& line) = 0;
    // Milliseconds on the clock the exchanges spend their time on.
    virtual std::uint64_t nowMs() = 0;
    // Told as each pass begins, for the window's progress.
    virtual void passBegins() {}
    // Told the random address of the gear a pass found (the lowest still
    // searched), for the window's estimate of the gears on the line.
    virtual void randomAddressFound(std::uint32_t randomAddress) { (void)randomAddress; }
    // One exchange with a single attempt also where send() repeats an
    // exchange without an answer: for a query whose repeat would not ask
    // the same again (QUERY NEXT DEVICE TYPE).
    virtual Reply sendSingle(std::uint8_t c, std::uint8_t d1, std::uint8_t d2) { return send(c, d1, d2); }
};

// The exchanges of a pass that finds and addresses a gear (without a carry
// in the successor), for an estimate of its end: 60, and the window's
// device-type query of the gear found makes 61.
inline constexpr unsigned ExchangesPerPass = 60;

enum class PassResult {
    LineExhausted,  // no gear left in the compare process
    NotVerified,    // QUERY SHORT ADDRESS got no answer after the programming;
                    // the address is taken back from whoever took it
    Addressed,      // the lowest random address now has short address pos
};

// TERMINATE, INITIALISE all, DTR 0xFF, STORE DTR AS SHORT ADDRESS (all lose
// their address), REMOVE FROM GROUP 0..15, RANDOMISE: every gear starts
// anew without address and groups. Its scenes stay: the project keeps its
// design through the run, and a later "Send Scenes" puts it back.
void ResetLine(SearchLine& line);
// RANDOMISE, sent twice: the gears still searched draw new random addresses.
void Randomise(SearchLine& line);
// One pass: find the gear with the lowest random address, give it `pos`.
PassResult SearchPass(SearchLine& line, unsigned pos);
// TERMINATE, sent twice: the gears leave the initialisation state.
void Terminate(SearchLine& line);

// INITIALISE is renewed this long after the last one, well inside the
// gears' 15 minutes even when a pass is slow.
inline constexpr std::uint64_t InitialisationRenewalMs = 10ull * 60 * 1000;

// The standard search of a whole line: reset it, search in six attempts
// (each until the line is exhausted, re-randomising after a pass that could
// not verify its gear), then TERMINATE. `found` is told every position
// addressed, in order from 0. No more than `positions` gears get an address:
// a gear found beyond them keeps none, and the search stops with a log line.
// Answers whether it stopped so.
inline constexpr int SearchAttempts = 6;
inline constexpr unsigned NoPosition = 255;
bool AddressLine(SearchLine& line, const std::function<void(unsigned pos)>& found,
                 unsigned positions = record::NodeSlots);

// The extension of a commissioned line: only gears without a short address
// are searched, RANDOMISE starts each of the six attempts, and a gear found
// gets the position `nextFree` names (asked anew after each gear). When no
// position is free the gear found keeps no address (PROGRAM SHORT ADDRESS
// with 0xFF) and the search stops with a log line. Answers whether it
// stopped so.
bool ExtendLine(SearchLine& line, const std::function<unsigned()>& nextFree,
                const std::function<void(unsigned pos)>& found);

// The gears without a short address, counted by the extension's search
// without giving any of them an address: the gear a pass finds is
// programmed "no address" (0xFF) and withdrawn, so the next pass finds the
// next one. The gears are left in the initialisation state, withdrawn: the
// caller goes on with AddressTheUnaddressed or ends with Terminate.
unsigned CountUnaddressed(SearchLine& line);
// After a count of one: that gear is selected again (INITIALISE of the
// gears without a short address ends its withdrawal), searched and given
// `pos`; then TERMINATE. Answers whether it was addressed and verified.
bool AddressTheUnaddressed(SearchLine& line, unsigned pos);

// The gateway's own search.
bool FastSearchOffered(SearchLine& line);
// What a poll of the gateway's search tells: the search has ended; it goes
// on (the gateway took the poll and left the request as it was); or
// nothing (the exchange failed, or an answer that means neither).
enum class FastSearchState { Ended, Searching, Unknown };
FastSearchState PollFastSearch(SearchLine& line);
bool FastSearchEnded(SearchLine& line);

// Waiting for the gateway's search to end. The search is polled every
// FastSearchPollMs, `polls` times; while the gateway says that it is still
// searching, on up to `limitMs`. A gateway may give its search its whole
// attention and answer nothing else until it ends, and a full line can take
// longer than the first polls: the line may be read back only once the
// search has ended, or once a gateway that does not say it is searching has
// had its polls. A lost link stops the wait (Stopped); a cancel ends it as
// the polls would, and the reading back winds down.
inline constexpr unsigned FastSearchPollMs = 1000;
struct GatewaySearch {
    enum class End { Ended, PollsDone, StillSearching, Stopped };
    End end = End::Stopped;
    // How long the search took, when its end was seen.
    std::optional<std::uint64_t> tookMs;
    // The line may be read back now.
    bool readBack() const { return end == End::Ended || end == End::PollsDone; }
};
// `polled` is told after each poll: its number and how many are still to
// come at most (beyond the first polls, estimated up to the limit).
GatewaySearch WaitForGatewaySearch(SearchLine& line, Clock& clock, unsigned polls, std::uint64_t limitMs,
                                   const std::function<void(unsigned poll, unsigned toCome)>& polled);

}  // namespace commissioning
