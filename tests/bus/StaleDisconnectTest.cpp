// Which T_Disconnect of the device ends the connection the host just opened,
// on the host's clock as the test sets it.
#include "bus/StaleDisconnect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace knxbus {
namespace {

using knx::TpduType;

// One step of a run: the host connects, or a telegram comes from the device.
struct Step {
    enum Kind { Connect, FromDevice } kind;
    std::uint64_t atMs;
    TpduType type = TpduType::T_Disconnect;
    bool dropped = false;  // what stale() must answer for a telegram
};

struct Case {
    const char* what;
    std::vector<Step> steps;
};

const Case Cases[] = {
    {"the first connection of a link: a T_Disconnect is the device's refusal",
     {{Step::Connect, 0}, {Step::FromDevice, 10, TpduType::T_Disconnect, false}}},
    {"the device's idle T_Disconnect crossed the host's reconnection",
     {{Step::Connect, 0},
      {Step::FromDevice, 20, TpduType::T_ACK},
      {Step::Connect, 6000},
      {Step::FromDevice, 6005, TpduType::T_Disconnect, true},
      {Step::FromDevice, 6010, TpduType::T_ACK}}},
    {"a second T_Disconnect ends the new connection",
     {{Step::Connect, 0},
      {Step::Connect, 6000},
      {Step::FromDevice, 6005, TpduType::T_Disconnect, true},
      {Step::FromDevice, 6100, TpduType::T_Disconnect, false}}},
    {"after the device answered the new connection, its T_Disconnect is the new one's",
     {{Step::Connect, 0},
      {Step::Connect, 6000},
      {Step::FromDevice, 6010, TpduType::T_ACK},
      {Step::FromDevice, 6020, TpduType::T_Disconnect, false}}},
    {"a T_Disconnect long after the T_Connect is no crossing",
     {{Step::Connect, 0}, {Step::Connect, 6000}, {Step::FromDevice, 7000, TpduType::T_Disconnect, false}}},
    {"the device's T_Disconnect was read before the reconnection: the next one is real",
     {{Step::Connect, 0},
      {Step::FromDevice, 6000, TpduType::T_Disconnect, false},
      {Step::Connect, 9000},
      {Step::FromDevice, 9005, TpduType::T_Disconnect, false}}},
};

TEST(StaleDisconnect, TellsAnEarlierConnectionsTDisconnectFromTheEndOfTheNewOne)
{
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.what);
        StaleDisconnect filter;
        for (const Step& step : c.steps) {
            if (step.kind == Step::Connect) {
                filter.connecting(step.atMs);
                continue;
            }
            knx::Tpdu tpdu;
            tpdu.type = step.type;
            EXPECT_EQ(filter.stale(tpdu, step.atMs), step.dropped) << "at " << step.atMs << " ms";
        }
    }
}

}  // namespace
}  // namespace knxbus
