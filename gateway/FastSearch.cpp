#include "gateway/FastSearch.h"

#include "gateway/SearchPlan.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace gateway {

using namespace commands;

namespace {

// How often a question is asked before its silence is believed.
constexpr unsigned Tries = 3;
// Passes that address nobody (misled search, duplicates) are bounded too.
constexpr unsigned MaxPasses = 8 * (MaxShortAddress + 1);
constexpr std::int64_t Top = RandomAddressMask;
// Each silence before the first answer widens the gap expected between the
// gears left, so a line with far fewer gears than room for them is crossed in
// a few steps.
constexpr double GapGrowth = 1.5;
constexpr unsigned GapsToTrust = 3;
// A line that loses answers mostly shows it (a misled search, a late YES)
// within the first few gears; the first gears, confirmed by one query while
// the line had not shown it, are confirmed again once it does.
constexpr unsigned CarefulGears = 8;
// Below every random address: the search has not yet withdrawn anyone.
constexpr std::int64_t Bottom = -1;

enum class Programmed { Addressed, Misled, Shared };

// One byte of the search address: the plan takes over once the range is this
// many steps of a byte wide.
constexpr std::int64_t ByteSteps = 256;

// The gear a search ended on. Alone: a gear without a short address answered
// QUERY SHORT ADDRESS at the search address, on its own. Otherwise the gear
// lies at address as far as COMPARE tells, and is programmed to be confirmed;
// afterSilence: QUERY SHORT ADDRESS went unanswered on the way, so a gear
// confirmed there had an answer lost.
struct Found {
    std::int64_t address = 0;
    bool alone = false;
    bool afterSilence = false;
    // Withdrawn already, to be programmed without a short address yet.
    bool withdrawn = false;
    // Alone at the top of a range with candidates below it: a gear there
    // proves nothing about those below. The next NO to COMPARE above it does.
    bool unsure = false;
    // Nobody to program: an earlier gear proved not the lowest and was given
    // back, and the search starts again from the bottom.
    bool restart = false;
};

// Finds the gears lowest random address first. Each search starts just above
// the gear found last (everything at or below it has been withdrawn), so a
// COMPARE at A asks whether a gear lies between that gear and A: the range
// to search shrinks as the line empties. Bus time goes to the queries and
// to SEARCHADDR (a frame per byte of the search address that changes): on a
// line that has not shown that it loses answers the plans choose the probes
// for the least expected time to the gear; on one that has, probes are
// chosen for what they teach per millisecond.
class Searcher {
public:
    Searcher(LineMaster& master, const Timing& timing)
        : m_(master), timing_(timing), gearPlan_(SearchPlan::toTheGear(planCosts(timing)))
    {}

    unsigned run()
    {
        resetLine();
        std::int64_t below = Bottom;
        for (unsigned pass = 0; pass < MaxPasses && addressed_ <= MaxShortAddress; ++pass) {
            if (lossSeen_ && unsure_) {
                // A NO no longer shows that nobody is below it.
                giveBackUnsure();
                below = Bottom;
            }
            if (lossSeen_ && confirmAgain()) {
                below = Bottom;  // a pair came back into the search, re-randomised
                continue;
            }
            const std::optional<Found> found = nextAbove(below, expectedGap(below, addressed_));
            if (!found)
                break;
            if (found->restart) {
                below = Bottom;
                continue;
            }
            const std::uint8_t shortAddress = nextShortAddress();
            const Programmed outcome = found->alone
                                           ? programAlone(shortAddress, found->withdrawn)
                                           : addressGear(static_cast<std::uint32_t>(found->address), shortAddress);
            if (found->afterSilence && outcome == Programmed::Addressed)
                lossSeen_ = true;  // the gear's answer to QUERY SHORT ADDRESS was lost
            switch (outcome) {
            case Programmed::Addressed:
                ++addressed_;
                below = found->address;
                if (found->unsure)
                    unsure_ = Unsure{found->address, shortAddress};
                break;
            case Programmed::Misled:
                giveBackUnsure();
                below = Bottom;
                break;
            case Programmed::Shared:
                giveBackUnsure();
                m_.sendTwice(special(SpecialCommand::Randomise));
                below = Bottom;
                break;
            }
        }
        m_.sendOnce(special(SpecialCommand::Terminate));
        return addressed_;
    }

private:
    // The gap to the next gear: as if the line were full, or as wide as the
    // gaps met so far once there have been a few of them (a line of a few
    // gears has wide gaps).
    static double expectedGap(std::int64_t below, unsigned found)
    {
        const double full = static_cast<double>(Top - below) / (MaxShortAddress + 2 - found);
        if (below == Bottom || found < GapsToTrust)
            return full;
        return std::max(full, static_cast<double>(below + 1) / found);
    }

    void resetLine()
    {
        m_.sendOnce(special(SpecialCommand::Terminate));
        m_.sendTwice(special(SpecialCommand::Initialise, InitialiseAll));
        m_.sendOnce(special(SpecialCommand::DataTransferRegister, Mask));
        m_.sendTwice(toBroadcast(Command::StoreDtrAsShortAddress));
        for (std::uint8_t g = 0; g < GroupCount; ++g)
            m_.sendTwice(toBroadcast(Command::RemoveFromGroup, g));
        for (std::uint8_t sc = 0; sc < SceneCount; ++sc)
            m_.sendTwice(toBroadcast(Command::RemoveFromScene, sc));
    }

    // The lowest random address above lo, or none when nobody at all answers
    // COMPARE. The next gear is expected about meanGap above lo. Until
    // someone has answered, the range reaches the top; the top itself is
    // asked again before the line counts as empty. Once the range is one
    // byte wide the plan closes in on the gear (on a line that has not shown
    // that it loses answers).
    std::optional<Found> nextAbove(std::int64_t lo, double meanGap)
    {
        std::int64_t hi = Top;
        bool answered = false;
        while (true) {
            if (answered && !lossSeen_ && hi - lo <= ByteSteps)
                return closeIn(lo, hi);
            if (lo + 1 >= hi)
                break;
            std::optional<std::int64_t> probe = plannedProbe(lo, hi, answered, meanGap);
            if (!probe)
                probe = splitting(lo, hi, meanGap);
            setSearch(*probe);
            if (compare()) {
                hi = *probe;
                answered = true;
            } else {
                lo = *probe;
                if (!answered)
                    meanGap *= GapGrowth;
            }
        }
        if (answered)
            return Found{hi};
        setSearch(hi);
        if (!anyYes())
            return std::nullopt;
        return Found{hi};
    }

    static SearchPlan::Costs planCosts(const Timing& t) { return {double(t.commandFrameMs), double(t.queryFrameMs)}; }

    // The runs of a range of at most one byte's steps of `step` each: the low
    // run shares the bytes above with lo, the high run the next value of them.
    static Runs runsOf(std::int64_t lo, std::int64_t hi, std::int64_t step, std::optional<std::uint32_t> search)
    {
        const std::int64_t block = step * ByteSteps;
        const auto upper = [block](std::int64_t a) { return a >= 0 ? a / block : -1; };
        const std::int64_t units = (hi - lo) / step;
        const std::int64_t lowEnd = (upper(lo) + 1) * block - 1;
        const std::int64_t low = std::clamp<std::int64_t>((lowEnd - lo) / step, 0, units);
        Runs runs{static_cast<unsigned>(low), static_cast<unsigned>(units - low), Standing::Apart};
        if (!search)
            return runs;
        if (*search == hi)
            runs.at = Standing::High;
        else if (upper(*search) == upper(lo))
            runs.at = Standing::Low;
        else if (runs.high > 0 && upper(*search) == upper(hi))
            runs.at = Standing::AboveHigh;
        return runs;
    }

    // A probe by plan, on a line that has not shown that it loses answers and
    // with the search address on an end of the range: within one byte of
    // whole steps of the middle byte (the low byte kept) the plan of those
    // steps; above that, whole steps of the high byte (the lower bytes kept).
    std::optional<std::int64_t> plannedProbe(std::int64_t lo, std::int64_t hi, bool answered, double meanGap)
    {
        constexpr std::int64_t MiddleStep = ByteSteps;
        constexpr std::int64_t HighStep = ByteSteps * ByteSteps;
        if (lossSeen_ || !search_ || (*search_ != lo && *search_ != hi))
            return std::nullopt;
        const std::int64_t span = hi - lo;
        if (answered && span <= HighStep) {
            if (span % MiddleStep != 0)
                return std::nullopt;
            const PlanStep step = unitPlan(lo).best(runsOf(lo, hi, MiddleStep, search_));
            return lo + MiddleStep * step.offset;
        }
        if (answered && span % HighStep != 0)
            return std::nullopt;
        const auto steps = static_cast<unsigned>(span / HighStep);
        if (steps < 2)
            return std::nullopt;
        // The step the gear ends in is searched from one of its ends, whose
        // middle-byte runs follow from the middle byte kept.
        const auto middleByte = static_cast<unsigned>((lo >> 8) & 0xFF);
        SearchPlan& plan = unitPlan(lo);
        const Runs step{0xFF - middleByte, middleByte + 1, Standing::Low};
        const double fromLow = plan.expectedMs(step);
        const double fromHigh = plan.expectedMs({step.low, step.high, Standing::High});
        const unsigned split = bestStepSplit(planCosts(timing_), meanGap / HighStep, steps, fromLow, fromHigh);
        return lo + HighStep * split;
    }

    // The plan of the middle byte's steps for the low byte lo keeps: what one
    // step costs to finish depends on it, so the plan is made again when it
    // changes.
    SearchPlan& unitPlan(std::int64_t lo)
    {
        const auto lowByte = static_cast<unsigned>(lo & 0xFF);
        if (!unitPlan_ || unitPlanLowByte_ != lowByte) {
            const Runs unit{0xFF - lowByte, lowByte + 1, Standing::Low};
            const double fromLow = gearPlan_.expectedMs(unit);
            const double fromHigh = gearPlan_.expectedMs({unit.low, unit.high, Standing::High});
            if (unitPlan_)
                unitPlan_->reuseForUnits(fromLow, fromHigh);
            else
                unitPlan_.emplace(SearchPlan::toOneUnit(planCosts(timing_), fromLow, fromHigh));
            unitPlanLowByte_ = lowByte;
        }
        return *unitPlan_;
    }

    // The last byte: COMPAREs and QUERY SHORT ADDRESS as the plan has them,
    // until a gear answers the query on its own. None does when two gears
    // share the address (their answers collide) or an answer was lost; then
    // COMPARE finds the lowest address anyone answers at, to be programmed
    // and confirmed (or found shared, or misled).
    Found closeIn(std::int64_t lo, std::int64_t hi)
    {
        const std::int64_t from = lo;
        const std::int64_t to = hi;
        while (lo < hi) {
            const PlanStep step = gearPlan_.best(runsOf(lo, hi, 1, search_));
            switch (step.kind) {
            case PlanStep::Kind::Compare:
                setSearch(lo + step.offset);
                if (compare())
                    hi = lo + step.offset;
                else
                    lo += step.offset;
                break;
            case PlanStep::Kind::QueryHighest:
                setSearch(hi);
                if (aloneHere()) {
                    if (std::optional<Found> f = aloneAt(hi, lo + 1 < hi))
                        return *f;
                }
                --hi;
                break;
            case PlanStep::Kind::QueryLowest:
                setSearch(lo + 1);
                if (aloneHere()) {
                    if (std::optional<Found> f = aloneAt(lo + 1, false))
                        return *f;
                }
                ++lo;
                break;
            }
        }
        if (unsure_)
            return givenBack();  // every COMPARE above it answered: it was not the lowest
        return Found{lowestAnswering(from, to), false, true};
    }

    // A gear answered alone at the search address; with others left below
    // it in the range it is unsure, and is taken so on a line whose gears
    // have not been found close together, to be made sure of by the next NO.
    // Otherwise (and while an earlier gear is unsure: a gear below that one
    // would answer every COMPARE of this search as well) it is made sure of
    // at once: withdrawn, it answers no more, and a COMPARE at the same
    // address tells whether anyone is below. None when one of the others is
    // lower: this one comes back into the search.
    std::optional<Found> aloneAt(std::int64_t address, bool othersBelow)
    {
        if (!unsure_ && !othersBelow)
            return Found{address, true};
        if (!unsure_ && !closeTogether_)
            return Found{address, true, false, false, true};
        m_.sendOnce(special(SpecialCommand::Withdraw));
        if (!compare())
            return Found{address, true, false, true};
        if (unsure_)
            return givenBack();
        m_.sendTwice(special(SpecialCommand::Initialise, InitialiseUnaddressed));
        return std::nullopt;
    }

    Found givenBack()
    {
        giveBackUnsure();
        Found f;
        f.restart = true;
        return f;
    }

    // The unsure gear was not the lowest: it gives its short address back and,
    // with every gear withdrawn but not addressed, comes back into the search
    // (INITIALISE of the gears without a short address).
    void giveBackUnsure()
    {
        if (!unsure_)
            return;
        const Unsure u = *std::exchange(unsure_, std::nullopt);
        setSearch(u.address);
        m_.sendOnce(special(SpecialCommand::ProgramShortAddress, Mask));
        m_.sendTwice(special(SpecialCommand::Initialise, InitialiseUnaddressed));
        taken_ &= ~(std::uint64_t{1} << u.shortAddress);
        --addressed_;
        closeTogether_ = true;
        std::erase(unconfirmed_, u.shortAddress);
    }

    bool aloneHere() { return m_.sendOnce(special(SpecialCommand::QueryShortAddress)).answer == Mask; }

    // Halves (lo, hi] down to the lowest address a COMPARE answers at.
    std::int64_t lowestAnswering(std::int64_t lo, std::int64_t hi)
    {
        while (lo + 1 < hi) {
            const std::int64_t probe = lo + (hi - lo) / 2;
            setSearch(probe);
            if (compare())
                hi = probe;
            else
                lo = probe;
        }
        return hi;
    }

    // The probe in (lo, hi) that learns most per millisecond: the median
    // halves the odds, but a probe a little off it that changes one byte of
    // the search address instead of three costs one SEARCHADDR frame
    // instead of three.
    std::int64_t splitting(std::int64_t lo, std::int64_t hi, double meanGap) const
    {
        const double below = std::max(1.0, meanGap);
        const auto likelyBelow = [&](std::int64_t at) { return -std::expm1(-static_cast<double>(at - lo) / below); };
        const double whole = likelyBelow(hi);
        const auto median = static_cast<std::int64_t>(-below * std::log1p(-whole / 2));
        const std::int64_t target = std::clamp<std::int64_t>(lo + median, lo + 1, hi - 1);
        const auto learnedPerMs = [&](std::int64_t probe) {
            const double p = likelyBelow(probe) / whole;
            if (p <= 0 || p >= 1)
                return 0.0;
            const double bits = -p * std::log2(p) - (1 - p) * std::log2(1 - p);
            return bits / (1.0 + timing_.queryFrameMs + timing_.commandFrameMs * changedBytes(probe));
        };
        std::int64_t best = target;
        double bestRate = learnedPerMs(target);
        for (const std::int64_t c : cheapNear(target)) {
            if (c <= lo || c >= hi)
                continue;
            const double rate = learnedPerMs(c);
            if (rate > bestRate) {
                best = c;
                bestRate = rate;
            }
        }
        return best;
    }

    // Addresses that keep some bytes of the search address: every value of
    // any one byte, and for each choice of bytes to change those bytes taken
    // from the target, the lowest of them also one up and one down.
    std::vector<std::int64_t> cheapNear(std::int64_t target) const
    {
        std::vector<std::int64_t> out;
        const std::uint32_t current = search_.value_or(0);
        for (const int shift : {16, 8, 0}) {
            for (std::uint32_t v = 0; v <= 0xFF; ++v)
                out.push_back((current & ~(0xFFu << shift)) | (v << shift));
        }
        for (std::uint32_t bytes = 1; bytes < 8; ++bytes) {
            std::uint32_t keep = RandomAddressMask;
            int lowest = 0;
            for (int i = 2; i >= 0; --i) {
                if (!(bytes & (1u << i)))
                    continue;
                keep &= ~(0xFFu << (8 * i));
                lowest = 8 * i;
            }
            const std::int64_t c = (current & keep) | (static_cast<std::uint32_t>(target) & ~keep);
            for (const std::int64_t d : {c - (std::int64_t{1} << lowest), c, c + (std::int64_t{1} << lowest)})
                if (d >= 0 && d <= Top)
                    out.push_back(d);
        }
        return out;
    }

    int changedBytes(std::int64_t address) const
    {
        if (!search_)
            return 3;
        const auto diff = static_cast<std::uint32_t>(address) ^ *search_;
        return ((diff & 0xFF0000) != 0) + ((diff & 0x00FF00) != 0) + ((diff & 0x0000FF) != 0);
    }

    // Programs the gear at the search address and keeps the short address
    // only when QUERY SHORT ADDRESS confirms it: two gears on one random
    // address answer together, which reads as no answer. On a line that
    // loses answers one lost answer could hide the second gear, so there
    // every one of several queries must confirm: for the first gears, and
    // for all once the line has shown it loses answers.
    // When nobody confirms, a gear below the address means the search was
    // misled by a lost answer; otherwise gears share the address.
    Programmed addressGear(std::uint32_t address, std::uint8_t shortAddress)
    {
        setSearch(address);
        const std::uint8_t data = shortAddressAsData(shortAddress);
        m_.sendOnce(special(SpecialCommand::ProgramShortAddress, data));
        const unsigned confirmations = lossSeen_ ? Tries : 1;
        for (unsigned i = 0; i < confirmations; ++i) {
            if (m_.sendOnce(special(SpecialCommand::QueryShortAddress)).answer == data)
                continue;
            m_.sendOnce(special(SpecialCommand::ProgramShortAddress, Mask));
            if (address > 0) {
                setSearch(address - 1);
                if (anyYes()) {
                    lossSeen_ = true;  // a lost answer misled the search
                    return Programmed::Misled;
                }
            }
            return Programmed::Shared;
        }
        return keep(shortAddress);
    }

    // The gear at the search address answered QUERY SHORT ADDRESS on its
    // own, without a short address: it is programmed without asking again.
    Programmed programAlone(std::uint8_t shortAddress, bool withdrawn)
    {
        m_.sendOnce(special(SpecialCommand::ProgramShortAddress, shortAddressAsData(shortAddress)));
        return keep(shortAddress, withdrawn);
    }

    Programmed keep(std::uint8_t shortAddress, bool withdrawn = false)
    {
        if (!withdrawn)
            m_.sendOnce(special(SpecialCommand::Withdraw));
        taken_ |= std::uint64_t{1} << shortAddress;
        if (!lossSeen_ && unconfirmed_.size() < CarefulGears)
            unconfirmed_.push_back(shortAddress);
        return Programmed::Addressed;
    }

    // Every COMPARE of a search lies above the gear found last, so a NO
    // shows that no gear is left below an unsure one.
    bool compare()
    {
        const bool yes = m_.sendOnce(special(SpecialCommand::Compare)).answer.has_value();
        if (!yes)
            unsure_.reset();
        return yes;
    }

    bool anyYes()
    {
        for (unsigned i = 0; i < Tries; ++i) {
            if (compare()) {
                if (i > 0)
                    lossSeen_ = true;  // a YES came late
                return true;
            }
        }
        return false;
    }

    // Only the bytes that change are sent.
    void setSearch(std::int64_t wide)
    {
        const auto address = static_cast<std::uint32_t>(wide);
        constexpr SpecialCommand byteCommands[] = {SpecialCommand::SearchAddrH, SpecialCommand::SearchAddrM,
                                                   SpecialCommand::SearchAddrL};
        for (int i = 0; i < 3; ++i) {
            const int shift = 16 - 8 * i;
            const auto value = static_cast<std::uint8_t>(address >> shift);
            if (search_ && static_cast<std::uint8_t>(*search_ >> shift) == value)
                continue;
            m_.sendOnce(special(byteCommands[i], value));
        }
        search_ = address;
    }

    // The lowest short address nobody holds: a pair found late gives its
    // address back.
    std::uint8_t nextShortAddress() const
    {
        std::uint8_t a = 0;
        while (taken_ & (std::uint64_t{1} << a))
            ++a;
        return a;
    }

    // Once the line has shown that it loses answers, the gears confirmed by
    // one query are asked again, at their short addresses (their random
    // addresses may have been drawn anew since): one lost answer could have
    // hidden the second gear of a pair, and two gears on one short address
    // answer together, which reads as no answer. A pair found so gives its
    // short address back, comes back into the search (INITIALISE of the
    // gears without a short address ends their withdrawal) and is told
    // apart by RANDOMISE. Answers whether a pair was found.
    bool confirmAgain()
    {
        bool pair = false;
        for (const std::uint8_t shortAddress : std::exchange(unconfirmed_, {})) {
            for (unsigned i = 0; i < Tries; ++i) {
                if (m_.sendOnce(toShort(shortAddress, Command::QueryControlGearPresent)).answer == Yes)
                    continue;
                m_.sendOnce(special(SpecialCommand::DataTransferRegister, Mask));
                m_.sendTwice(toShort(shortAddress, Command::StoreDtrAsShortAddress));
                taken_ &= ~(std::uint64_t{1} << shortAddress);
                --addressed_;
                pair = true;
                break;
            }
        }
        if (pair) {
            m_.sendTwice(special(SpecialCommand::Initialise, InitialiseUnaddressed));
            m_.sendTwice(special(SpecialCommand::Randomise));
        }
        return pair;
    }

    LineMaster& m_;
    Timing timing_;
    std::optional<std::uint32_t> search_;
    bool lossSeen_ = false;
    // The gear addressed last, when it is not yet sure to be the lowest.
    struct Unsure {
        std::int64_t address;
        std::uint8_t shortAddress;
    };
    std::optional<Unsure> unsure_;
    // An unsure gear proved not the lowest: from then on every gear is made
    // sure of before it is programmed.
    bool closeTogether_ = false;
    SearchPlan gearPlan_;
    std::optional<SearchPlan> unitPlan_;
    unsigned unitPlanLowByte_ = 0;
    unsigned addressed_ = 0;
    std::uint64_t taken_ = 0;
    std::vector<std::uint8_t> unconfirmed_;
};

}  // namespace

FastSearchResult runFastSearch(DaliLine& line, const Timing& timing, std::uint64_t startMs, const LineMaster::Log& log)
{
    ManualClock time(startMs);
    LineMaster master(line, timing, time);
    master.setLog(log);
    FastSearchResult result;
    result.addressed = Searcher(master, timing).run();
    result.endMs = time.nowMs();
    return result;
}

// ---- the search sharing the line with the gateway -----------------------------------

// Whose turn it is on the line, and the search's time. The search's master
// asks its clock for the time once before each frame: that is where the
// search waits until the owner's clock has reached the frame's start. A
// frame due at the very moment the owner wants the bus goes first.
class FastSearch::Turns final : public Clock {
public:
    Turns(DaliLine& line, const Timing& timing, std::uint64_t startMs, LineMaster::Log log) : cursor_(startMs)
    {
        thread_ = std::thread([this, &line, timing, log = std::move(log)] { search(line, timing, log); });
    }

    ~Turns() override
    {
        {
            std::lock_guard lock(mutex_);
            abandon_ = true;
            searchesTurn_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void runUntil(std::uint64_t ms)
    {
        std::unique_lock lock(mutex_);
        if (ended_ || cursor_ > ms)
            return;
        limit_ = ms;
        searchesTurn_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !searchesTurn_; });
    }

    void holdUntil(std::uint64_t ms)
    {
        std::lock_guard lock(mutex_);
        cursor_ = std::max(cursor_, ms);
    }

    std::uint64_t busFreeAt() const
    {
        std::lock_guard lock(mutex_);
        return cursor_;
    }

    bool ended() const
    {
        std::lock_guard lock(mutex_);
        return ended_;
    }

    unsigned addressed() const
    {
        std::lock_guard lock(mutex_);
        return addressed_;
    }

    // The search's side: called on its thread, before each frame.
    std::uint64_t nowMs() override
    {
        std::unique_lock lock(mutex_);
        while (cursor_ > limit_ && !abandon_)
            handBack(lock);
        if (abandon_)
            throw Abandoned{};
        return cursor_;
    }

    void sleepMs(unsigned ms) override
    {
        std::lock_guard lock(mutex_);
        cursor_ += ms;
    }

private:
    struct Abandoned {};

    void handBack(std::unique_lock<std::mutex>& lock)
    {
        searchesTurn_ = false;
        changed_.notify_all();
        changed_.wait(lock, [this] { return searchesTurn_; });
    }

    void search(DaliLine& line, const Timing& timing, const LineMaster::Log& log)
    {
        unsigned addressed = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return searchesTurn_; });
        }
        try {
            LineMaster master(line, timing, *this);
            master.setLog(log);
            addressed = Searcher(master, timing).run();
        } catch (const Abandoned&) {
        }
        std::lock_guard lock(mutex_);
        addressed_ = addressed;
        ended_ = true;
        searchesTurn_ = false;
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool searchesTurn_ = false;
    bool abandon_ = false;
    bool ended_ = false;
    unsigned addressed_ = 0;
    std::uint64_t cursor_;
    std::uint64_t limit_ = 0;
    std::thread thread_;
};

FastSearch::FastSearch(DaliLine& line, const Timing& timing, std::uint64_t startMs, LineMaster::Log log)
    : turns_(std::make_unique<Turns>(line, timing, startMs, std::move(log)))
{}

FastSearch::~FastSearch() = default;

void FastSearch::runUntil(std::uint64_t ms) { turns_->runUntil(ms); }
void FastSearch::holdUntil(std::uint64_t ms) { turns_->holdUntil(ms); }
std::uint64_t FastSearch::busFreeAt() const { return turns_->busFreeAt(); }
bool FastSearch::ended() const { return turns_->ended(); }
unsigned FastSearch::addressed() const { return turns_->addressed(); }

}  // namespace gateway
