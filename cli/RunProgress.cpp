#include "cli/RunProgress.h"

#include "operations/commissioning/LineSearch.h"

#include <utility>

namespace lumar {

RunProgress::RunProgress(Clock& clock, Sink say) : clock_(clock), say_(std::move(say)), meter_(clock.nowMs()) {}

void RunProgress::restart()
{
    meter_ = commissioning::ProgressMeter(clock_.nowMs());
    saidPercent_ = -1;
    pass_ = passExchanges_ = found_ = 0;
    lastRandom_.reset();
}

void RunProgress::step(const std::string& words, unsigned done, unsigned toCome, const std::string& left,
                       std::optional<int> percent)
{
    if (done == 0)
        return;
    const std::uint64_t now = clock_.nowMs();
    const int share = percent ? *percent : commissioning::PercentDone(done, toCome);
    const bool due = saidPercent_ < 0 || share >= saidPercent_ + ProgressShareStep ||
                     (share == 100 && saidPercent_ != 100) || now - saidMs_ >= ProgressQuietMs;
    if (!due)
        return;
    saidPercent_ = share;
    saidMs_ = now;
    say_("Progress: " + commissioning::ProgressLine(words + " - " + std::to_string(share) + "% done",
                                                    meter_.elapsedMs(now), meter_.remainingMs(now, done, toCome),
                                                    left));
}

void RunProgress::exchanged()
{
    meter_.exchanged();
    if (pass_ > 0)
        searchStep();
}

void RunProgress::passBegins()
{
    ++pass_;
    passExchanges_ = meter_.exchanges();
}

// Before the first gear nothing tells how many the line holds: the estimate
// runs to the end of the pass. From then on the random addresses found
// judge the whole line, and the time a gear has taken so far the rest.
void RunProgress::searchStep()
{
    if (found_ == 0 || !lastRandom_) {
        const unsigned inPass = meter_.exchanges() - passExchanges_;
        const unsigned toCome = inPass < commissioning::ExchangesPerPass ? commissioning::ExchangesPerPass - inPass : 0;
        step(commissioning::SearchStep(found_, pass_), meter_.exchanges(), toCome, "left in this pass", 0);
        return;
    }
    const unsigned estimated = commissioning::EstimatedGears(found_, *lastRandom_);
    step(commissioning::SearchStepOfEstimate(found_, estimated, pass_), found_, estimated - found_, "left in all");
}

}  // namespace lumar
