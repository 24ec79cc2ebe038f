/*
 * Carries each exchange from a procedure to the gateway and back. send() hands the frame to the
 * transaction, which works through the transport's request() and answer(). These go in pairs,
 * since answer() depends on the block and write result that request() kept.
 */
#include "cli/DeviceLine.h"

#include "operations/DaliFrames.h"
#include "plugin/GatewayBlock.h"

#include <utility>

namespace lumar {

bool ConnectionTransport::request(const dali::Block& block)
{
    sent_ = block;
    written_ = SUCCEEDED(norvex::WriteTransactionBlock(connection_, block));
    // A write the connection did not take is still handed over: the answer
    // tells the transaction that the link is gone.
    return true;
}

dali::Transport::Outcome ConnectionTransport::answer(dali::Block& block)
{
    if (!written_)
        return Outcome::LinkLost;
    // The read starts from the block sent, whatever the caller's held before.
    block = sent_;
    return SUCCEEDED(norvex::ReadTransactionBlock(connection_, block)) ? Outcome::Answered : Outcome::Failed;
}

DeviceLine::DeviceLine(dali::Transport& transport, Clock& clock, ProgressSink progress, std::function<bool()> stop)
    : transport_(transport),
      clock_(clock),
      progress_(std::move(progress)),
      stop_(std::move(stop)),
      run_(clock, progress_)
{}

void DeviceLine::progress(unsigned done, unsigned all)
{
    // With 3 of 10 nodes done, this names step 4 and leaves 7; `done` above `all` would wrap the
    // unsigned difference.
    run_.step(commissioning::NodeStep(done + 1, all), done, all - done);
}

commissioning::Reply DeviceLine::send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2, std::uint8_t retry)
{
    dali::Vars v{DefaultD, c, d1, d2};
    const bool exchanged = dali::daliTransaction(transport_, clock_, *this, v, retry) != 0;
    // Reached after a failed exchange too, so the run's progress hears of both outcomes.
    run_.exchanged();
    return {v.D1, v.D2, exchanged};
}

}  // namespace lumar
