/*
 * Works out what a cut-short search did to the line by watching the frames as they pass.
 * SearchRecorder::send forwards a frame, then updates its state when the exchange took place.
 * CancelledSearchNote later turns that state into one sentence, depending on whether the reset
 * went out, how many gears were counted and whether one is still in doubt.
 */
#include "operations/commissioning/CancelledSearch.h"

#include "operations/DaliFrames.h"

namespace commissioning {

Reply SearchRecorder::send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2, std::uint8_t retry)
{
    const Reply reply = line_.send(c, d1, d2, retry);
    if (!reply.exchanged)
        return reply;
    using namespace dali::special;
    if (d1 == dali::BroadcastCommand && d2 == dali::StoreDtrAsShortAddress) {
        state_.addressesDeleted = true;
    } else if (d1 == ProgramShortAddress) {
        // 0xFF takes back an address that could not be confirmed.
        state_.unconfirmed = d2 == NoShortAddress ? std::nullopt : std::optional<unsigned>((d2 - 1u) / 2u);
    } else if (d1 == Withdraw && state_.unconfirmed) {
        ++state_.addressed;
        state_.unconfirmed.reset();
    }
    return reply;
}

namespace {

std::string Gears(unsigned n)
{
    return n == 1 ? "the gear found has" : "the " + std::to_string(n) + " gears found have";
}

}  // namespace

std::string CancelledSearchNote(const LineAfterSearch& state)
{
    const std::string remedy = "; run System Extension to address them";
    if (!state.addressesDeleted)
        return "The search was cancelled before the line was reset: its gears keep their short addresses";
    const std::string perhaps =
        state.unconfirmed ? " (and perhaps the gear programmed last, at " + std::to_string(*state.unconfirmed) + ")"
                          : std::string();
    if (state.addressed == 0 && !state.unconfirmed)
        return "The search was cancelled: no gear on the line has a short address" + remedy;
    if (state.addressed == 0)
        return "The search was cancelled: no gear on the line has a short address" + perhaps + remedy;
    return "The search was cancelled: only " + Gears(state.addressed) + " a short address" + perhaps +
           ", the other gears on the line have none" + remedy;
}

}  // namespace commissioning
