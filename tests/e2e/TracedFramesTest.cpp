// The gateway's frame lines read back into frames: the lines written by hand
// as the gateway traces them, with the host's other lines around them.
#include "tests/e2e/TracedFrames.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

TEST(TracedFrames, EveryKindOfFrameLineGivesItsFields)
{
    // Three of the eight lines must be passed over, each for its own reason: the first lacks the
    // gateway's prefix, "fast search ended" lacks the "dali " part of it, and the last has the
    // whole prefix but "zz" is no hex byte.
    const std::string trace =
        "trace 4 Norvex.MyDeviceUi.1: DaliCommand request (3)\n"
        "trace 4 gateway: dali 07 99  QUERY DEVICE TYPE to 3 -> 06\n"
        "trace 4 gateway: dali 15 90  QUERY STATUS to 10 -> no answer\n"
        "trace 4 gateway: dali A9 00  COMPARE -> FF (collision)\n"
        "trace 4 gateway: dali 0B 80  STORE DTR AS SHORT ADDRESS to 5 (twice)\n"
        "trace 4 gateway: dali 06 64  DIRECT ARC POWER 100 to 3\n"
        "trace 4 gateway: fast search ended\n"
        "trace 4 gateway: dali zz 00  not a frame\n";
    const std::vector<TracedFrame> frames = FramesFromTrace(trace);
    // Has to stop the test, because the loop below indexes the five expected rows by the number of
    // frames found.
    ASSERT_EQ(frames.size(), 5u);

    struct Expected {
        std::uint8_t address, data;
        const char* meaning;
        bool twice, query;
        std::optional<std::uint8_t> answer;
        bool collision;
        const char* sent;
    };
    // QUERY STATUS sets query but has no answer, which keeps silence apart from a frame that asked
    // nothing. COMPARE loses " (collision)" first and then gives FF as its answer. In the twice
    // row the ending moves out of the meaning and comes back in Sent().
    const Expected expected[] = {
        {0x07, 0x99, "QUERY DEVICE TYPE to 3", false, true, 0x06, false, "dali 07 99"},
        {0x15, 0x90, "QUERY STATUS to 10", false, true, std::nullopt, false, "dali 15 90"},
        {0xA9, 0x00, "COMPARE", false, true, 0xFF, true, "dali A9 00"},
        {0x0B, 0x80, "STORE DTR AS SHORT ADDRESS to 5", true, false, std::nullopt, false, "dali 0B 80 twice"},
        {0x06, 0x64, "DIRECT ARC POWER 100 to 3", false, false, std::nullopt, false, "dali 06 64"},
    };
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(expected[i].sent);
        EXPECT_EQ(frames[i].address, expected[i].address);
        EXPECT_EQ(frames[i].data, expected[i].data);
        EXPECT_EQ(frames[i].meaning, expected[i].meaning);
        EXPECT_EQ(frames[i].twice, expected[i].twice);
        EXPECT_EQ(frames[i].query, expected[i].query);
        EXPECT_EQ(frames[i].answer, expected[i].answer);
        EXPECT_EQ(frames[i].collision, expected[i].collision);
        EXPECT_EQ(frames[i].Sent(), expected[i].sent);
    }
}

}  // namespace
}  // namespace e2e
