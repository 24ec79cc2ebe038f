// The node editor's lists and the record bytes behind them.
#include "operations/device/NodeParameters.h"

#include <gtest/gtest.h>

namespace {

using namespace record;
using node_parameters::List;

// Fade time and switch-on time are the two halves of one byte, with the fade time in the high
// half. Starting from 0x03, fade index 7 gives 0x73 and the low 3 survives; switch-on index 9 then
// gives 0x79 and the high 7 survives.
TEST(NodeParameters, EachListWritesItsByteAndTheTimesKeepEachOthersHalf)
{
    struct Step {
        List list;
        std::uint8_t index;
        std::size_t offset;  // within the slot, or in the record for the installation-wide list
        std::uint8_t expected;
    };
    struct Case {
        const char* name;
        std::size_t slot;
        std::vector<Step> steps;
    } const cases[] = {
        {"the two times share byte 33",
         5,
         {{List::FadeTime, 7, param::OnAndFadeTime, 0x73}, {List::SwitchOnTime, 9, param::OnAndFadeTime, 0x79}}},
        {"the single-byte lists",
         5,
         {{List::SwitchOnBehaviour, 42, param::SwitchOnBehaviour, 42},
          {List::AllowNewBrightness, 1, param::AllowNewBrightness, 1},
          {List::SwitchOffTime, 15, param::SwitchOffTime, 15}}},
        {"a group's slot has the same bytes",
         FirstGroupSlot + 2,
         {{List::SwitchOnBehaviour, 3, param::SwitchOnBehaviour, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh record, but its steps share it, so a step sees what the
        // one before it stored.
        ProjectRecord rec;
        rec.view(c.slot).onAndFadeTime() = 0x03;
        for (const Step& s : c.steps) {
            node_parameters::Store(rec, c.slot, s.list, s.index);
            EXPECT_EQ(rec.view(c.slot).bytes()[s.offset], s.expected);
        }
    }
}

TEST(NodeParameters, CyclicFeedbackIsInstallationWide)
{
    ProjectRecord rec;
    node_parameters::Store(rec, 9, List::CyclicFeedback, 1);
    EXPECT_EQ(rec.cyclicFeedback(), 1);
    // Slot 9 was only the slot on show: its own byte at the same offset has to stay 0.
    EXPECT_EQ(rec.view(9).bytes()[CyclicFeedback], 0);
}

TEST(NodeParameters, ListsShowTheStoredIndexesAndPutBackWhatTheyDoNotOffer)
{
    ProjectRecord rec;
    rec.view(4).switchOnBehaviour() = 100;
    rec.view(4).allowNewBrightness() = 2;
    rec.view(4).onAndFadeTime() = 0xA5;
    rec.view(4).switchOffTime() = 16;
    // Shown also writes to the record, so it has to run before the checks on rec below. It splits
    // 0xA5 into 5 for the switch-on time and 10 for the fade time; the 2 and the 16 come back as
    // 0.
    const auto shown = node_parameters::Shown(rec, 4);
    // ComboPar1..5: behaviour, allow, switch-on time, switch-off time, fade time.
    EXPECT_EQ(shown, (std::array<std::uint8_t, 5>{100, 0, 5, 0, 10}));
    EXPECT_EQ(rec.view(4).allowNewBrightness(), 0) << "written back as 0";
    EXPECT_EQ(rec.view(4).switchOffTime(), 0) << "written back as 0";
    EXPECT_EQ(rec.view(4).onAndFadeTime(), 0xA5);
}

}  // namespace
