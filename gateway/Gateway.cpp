#include "gateway/Gateway.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <thread>

namespace gateway {

// ---- clocks -------------------------------------------------------------------

namespace {

class SystemClock final : public Clock {
public:
    std::uint64_t nowMs() override { return steadyClock().nowMs(); }
    void sleepMs(unsigned ms) override
    {
        if (ms == 0)
            return;
        const auto wait = pace_.wait(std::chrono::milliseconds(ms));
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(wait);
        pace_.slept(wait,
                    std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
    }

private:
    SleepPace pace_;
};

bool isRegion(std::uint16_t address, std::size_t length, std::uint16_t start, std::size_t size)
{
    return address == start && length == size;
}

std::string blockText(const std::array<std::uint8_t, memory::TransactionBlockSize>& block)
{
    std::string text;
    char byte[4];
    for (std::uint8_t b : block) {
        std::snprintf(byte, sizeof byte, "%02X ", b);
        text += byte;
    }
    text.pop_back();
    return text;
}

}  // namespace

std::chrono::microseconds SleepPace::wait(std::chrono::microseconds planned)
{
    const std::chrono::microseconds pay = std::min(debt_, planned / 2);
    debt_ -= pay;
    return planned - pay;
}

void SleepPace::slept(std::chrono::microseconds asked, std::chrono::microseconds took)
{
    if (took > asked)
        debt_ = std::min(debt_ + (took - asked), MaxDebt);
}

Clock& realClock()
{
    static SystemClock clock;
    return clock;
}

// ---- memory services --------------------------------------------------------------

Gateway::Gateway(DaliLine& line, Timing timing, Clock& clock)
    : line_(line), timing_(timing), clock_(clock), master_(line, timing, clock)
{}

void Gateway::setLog(Log log)
{
    log_ = log;
    master_.setLog(std::move(log));
}

bool Gateway::writeMemory(std::uint16_t address, const std::uint8_t* bytes, std::size_t length)
{
    catchUpWithSearch();
    clock_.sleepMs(timing_.writeMs);
    catchUpWithSearch();
    line_.advanceTo(clock_.nowMs());
    if (!bytes)
        return false;
    if (isRegion(address, length, memory::ProgrammingModeAddress, memory::ProgrammingModeSize))
        return writeProgrammingMode(bytes[0]);
    if (!isRegion(address, length, memory::TransactionBlockAddress, memory::TransactionBlockSize))
        return false;
    std::copy(bytes, bytes + length, block_.begin());
    runExchange();
    return true;
}

bool Gateway::readMemory(std::uint16_t address, std::uint8_t* bytes, std::size_t length)
{
    catchUpWithSearch();
    clock_.sleepMs(timing_.readMs);
    catchUpWithSearch();
    line_.advanceTo(clock_.nowMs());
    if (!bytes)
        return false;
    if (isRegion(address, length, memory::ProgrammingModeAddress, memory::ProgrammingModeSize)) {
        bytes[0] = programmingMode_;
        return true;
    }
    if (!isRegion(address, length, memory::TransactionBlockAddress, memory::TransactionBlockSize))
        return false;
    std::copy(block_.begin(), block_.end(), bytes);
    return true;
}

// A byte whose parity bit is wrong is not a programming-mode command.
bool Gateway::writeProgrammingMode(std::uint8_t value)
{
    if (std::popcount(value) % 2 != 0)
        return false;
    programmingMode_ = value;
    log(std::string("programming LED ") + (programmingLedOn() ? "on" : "off"));
    return true;
}

void Gateway::restart()
{
    const bool wasOn = programmingLedOn();
    programmingMode_ = 0;
    log(std::string("restart") + (wasOn ? ": programming LED off" : ""));
}

// ---- one exchange -------------------------------------------------------------------
// What the block holds afterwards: bytes 0..4 and 7 as written; D1 0xFF when
// the exchange completed (for a query: when an answer came), D2 the answer.
// Anything the gateway does not do leaves the block as written, so D1 still
// holds the request's address byte and reads as "no answer".

void Gateway::runExchange()
{
    const auto op = static_cast<OpCode>(block_[block::OpCode]);
    // A gateway that gives its whole attention to its own search still
    // answers the poll that asks for its end; anything else it leaves as
    // written, unanswered, and sends nothing.
    if (op != OpCode::FastSearchPoll && line_.busyDuringSearch() && searching()) {
        log("busy with its own search: " + blockText(block_));
        return;
    }
    // Without bus power nothing goes on the line, the gateway's own search
    // included; only what it answers of itself is answered.
    if (op != OpCode::FastSearchQuery && !line_.hasBusPower()) {
        log("no bus power on the DALI line: " + blockText(block_));
        return;
    }
    switch (op) {
    case OpCode::FastSearchPoll: return pollFastSearch();
    case OpCode::SendOnce: return sendOnce();
    case OpCode::SendTwice: return sendTwice();
    case OpCode::FastSearchQuery: return answerFastSearchQuery();
    default: log("unknown operation: " + blockText(block_)); return;
    }
}

void Gateway::sendOnce()
{
    takeBus();
    const MasterReply reply = master_.sendOnce({block_[block::D1], block_[block::D2]});
    releaseBus();
    if (!reply.query) {
        block_[block::D1] = Completed;
        return;
    }
    if (!reply.answer)
        return;
    block_[block::D1] = Completed;
    block_[block::D2] = *reply.answer;
}

void Gateway::sendTwice()
{
    takeBus();
    master_.sendTwice({block_[block::D1], block_[block::D2]});
    releaseBus();
    block_[block::D1] = Completed;
}

void Gateway::answerFastSearchQuery()
{
    clock_.sleepMs(timing_.gatewayOpMs);
    if (line_.offersFastSearch())
        setAnswer(FastSearchOffered);
    log(std::string("fast search ") + (line_.offersFastSearch() ? "offered" : "not offered"));
}

// The first poll starts the search; later polls report "ended" once its last
// frame has gone out, and the search is over once that has been reported.
void Gateway::pollFastSearch()
{
    clock_.sleepMs(timing_.gatewayOpMs);
    if (!line_.offersFastSearch())
        return;
    if (!fastSearch_) {
        log("fast search started");
        fastSearch_ = std::make_unique<FastSearch>(line_, timing_, clock_.nowMs(), log_);
        searchReportedUntil_ = clock_.nowMs();
        return;
    }
    catchUpWithSearch();
    if (!fastSearch_->ended() || fastSearch_->busFreeAt() > clock_.nowMs())
        return;
    log("fast search addressed " + std::to_string(fastSearch_->addressed()) + " gears");
    fastSearch_.reset();
    setAnswer(FastSearchEnded);
    log("fast search ended");
}

bool Gateway::searching()
{
    if (!fastSearch_)
        return false;
    catchUpWithSearch();
    return !fastSearch_->ended() || fastSearch_->busFreeAt() > clock_.nowMs();
}

// The search's frames due by now go out, and the clock hears of the time
// they kept the bus busy, before the gateway spends any time of its own: so
// the busy time is reported in time order.
void Gateway::catchUpWithSearch()
{
    if (!fastSearch_)
        return;
    fastSearch_->runUntil(clock_.nowMs());
    const std::uint64_t until = fastSearch_->busFreeAt();
    if (until > searchReportedUntil_)
        clock_.busy(searchReportedUntil_, until);
    searchReportedUntil_ = std::max(searchReportedUntil_, until);
}

void Gateway::takeBus()
{
    if (!fastSearch_)
        return;
    catchUpWithSearch();
    const std::uint64_t free = fastSearch_->busFreeAt();
    if (free > clock_.nowMs())
        clock_.sleepMs(free - clock_.nowMs());
}

void Gateway::releaseBus()
{
    if (fastSearch_)
        fastSearch_->holdUntil(clock_.nowMs());
}

void Gateway::setAnswer(AnswerPair answer)
{
    block_[block::D1] = answer.d1;
    block_[block::D2] = answer.d2;
}

void Gateway::log(const std::string& text) const
{
    if (log_)
        log_("gateway " + text);
}

}  // namespace gateway
