/*
 * Takes each forward frame through a fixed order: interpret it under the device type still
 * enabled, transmit it, spend its time on the clock, then update that device type. The enabled
 * type carries over from frame to frame, so the order in which callers send decides how a frame is
 * read.
 */
#include "gateway/LineMaster.h"

#include <cstdio>

namespace gateway {

using namespace commands;

namespace {

std::string hex2(std::uint8_t value)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

}  // namespace

LineMaster::LineMaster(DaliLine& line, const Timing& timing, Clock& clock) : line_(line), timing_(timing), clock_(clock)
{}

MasterReply LineMaster::sendOnce(ForwardFrame frame)
{
    MasterReply reply;
    // Must come before noteDeviceType(), which replaces or clears the type this frame is read
    // under.
    reply.query = expectsAnswer(frame, enabledDeviceType_);
    const std::string meaning = describe(frame, enabledDeviceType_);
    const BackwardFrame backward = line_.transmit(frame, clock_.nowMs());
    clock_.sleepMs(reply.query ? timing_.queryFrameMs : timing_.commandFrameMs);
    noteDeviceType(frame);
    if (reply.query)
        reply.answer = read(frame, backward);
    if (!log_)
        return reply;
    std::string outcome;
    if (reply.query)
        outcome = reply.answer ? " -> " + hex2(*reply.answer) : " -> no answer";
    // Marked without a query too; a garbled query other than COMPARE logs " -> no answer
    // (collision)".
    if (backward.kind == BackwardFrame::Kind::Collision)
        outcome += " (collision)";
    logFrame(meaning + outcome);
    return reply;
}

// The repeat goes out half-way through the time the pair takes.
void LineMaster::sendTwice(ForwardFrame frame)
{
    const std::string meaning = describe(frame, enabledDeviceType_);
    // One clock reading stamps both frames: with twiceFrameMs at 50, the repeat goes out at start
    // + 25.
    const std::uint64_t start = clock_.nowMs();
    line_.transmit(frame, start);
    line_.transmit(frame, start + timing_.twiceFrameMs / 2);
    clock_.sleepMs(timing_.twiceFrameMs);
    noteDeviceType(frame);
    if (log_)
        logFrame(meaning + " (twice)");
}

// Several gears answering at once garble the backward frame. After COMPARE
// only "someone answered" matters, so that is a YES.
std::optional<std::uint8_t> LineMaster::read(ForwardFrame frame, const BackwardFrame& backward) const
{
    switch (backward.kind) {
    case BackwardFrame::Kind::Answer: return backward.value;
    case BackwardFrame::Kind::Collision:
        if (frame.address == static_cast<std::uint8_t>(SpecialCommand::Compare))
            return Yes;
        return std::nullopt;
    case BackwardFrame::Kind::None: break;
    }
    return std::nullopt;
}

void LineMaster::noteDeviceType(ForwardFrame frame)
{
    // An enabled type lasts for one following frame; any frame but another ENABLE DEVICE TYPE
    // clears it.
    if (frame.address == static_cast<std::uint8_t>(SpecialCommand::EnableDeviceType))
        enabledDeviceType_ = frame.data;
    else
        enabledDeviceType_.reset();
}

// Callers check log_ first, since calling an empty std::function throws.
void LineMaster::logFrame(const std::string& text) const { log_("dali " + text); }

}  // namespace gateway
