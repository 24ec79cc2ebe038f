// The random-address search of IEC 62386-102, one gear per pass: the line
// reset before it, the binary search over the 24-bit search address, and the
// programming of the gear found. Qt-free: the window supplies the exchange.
//
// Contract:
// - Every request goes through LinePort::attempt, one exchange with a single
//   attempt; an answer is present or not. The search itself never waits.
// - The bit loops test cancelled() before each step; a cancelled pass
//   still ends with one of the three results, and the caller winds down.
// - Synchronous, on the caller's thread.
// - The gears' initialisation state lapses 15 minutes after INITIALISE; a
//   search of a full line takes about that long, so the searches renew it
//   (by the line's clock, between passes) for the gears not yet addressed.
#pragma once

#include "installation/RecordLayout.h"
#include "common/Clock.h"
#include "operations/LinePort.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace commissioning {

// Every request of a search goes with a single attempt (LinePort::attempt);
// so does the QUERY DEVICE TYPE to the gear a pass just addressed.
inline constexpr std::uint8_t SearchRetry = 0;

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
void ResetLine(LinePort& line);
// RANDOMISE, sent twice: the gears still searched draw new random addresses.
void Randomise(LinePort& line);
// One pass: find the gear with the lowest random address, give it `pos`.
PassResult SearchPass(LinePort& line, unsigned pos);
// TERMINATE, sent twice: the gears leave the initialisation state.
void Terminate(LinePort& line);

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
bool AddressLine(LinePort& line, const std::function<void(unsigned pos)>& found,
                 unsigned positions = record::NodeSlots);

// The extension of a commissioned line: only gears without a short address
// are searched, RANDOMISE starts each of the six attempts, and a gear found
// gets the position `nextFree` names (asked anew after each gear). When no
// position is free the gear found keeps no address (PROGRAM SHORT ADDRESS
// with 0xFF) and the search stops with a log line. Answers whether it
// stopped so.
bool ExtendLine(LinePort& line, const std::function<unsigned()>& nextFree,
                const std::function<void(unsigned pos)>& found);

// The gears without a short address, counted by the extension's search
// without giving any of them an address: the gear a pass finds is
// programmed "no address" (0xFF) and withdrawn, so the next pass finds the
// next one. The gears are left in the initialisation state, withdrawn: the
// caller goes on with AddressTheUnaddressed or ends with Terminate.
unsigned CountUnaddressed(LinePort& line);
// After a count of one: that gear is selected again (INITIALISE of the
// gears without a short address ends its withdrawal), searched and given
// `pos`; then TERMINATE. Answers whether it was addressed and verified.
bool AddressTheUnaddressed(LinePort& line, unsigned pos);

// The gateway's own search.
bool FastSearchOffered(LinePort& line);
// What a poll of the gateway's search tells: the search has ended; it goes
// on (the gateway took the poll and left the request as it was); or
// nothing (the exchange failed, or an answer that means neither).
enum class FastSearchState { Ended, Searching, Unknown };
FastSearchState PollFastSearch(LinePort& line);
bool FastSearchEnded(LinePort& line);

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
GatewaySearch WaitForGatewaySearch(LinePort& line, Clock& clock, unsigned polls, std::uint64_t limitMs,
                                   const std::function<void(unsigned poll, unsigned toCome)>& polled);

}  // namespace commissioning
