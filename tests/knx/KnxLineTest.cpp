// The TP1 line of several devices behind one interface: how long a
// telegram holds it, and who waits for whom. Times are passed in.
#include "gateway/tunnel/KnxLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tunnel {
namespace {

TEST(KnxLineTiming, ATelegramHoldsTheLineForItsCharactersGapsAndAcknowledgement)
{
    struct Case {
        std::size_t tpdu;
        std::uint64_t us;  // (50 + 11 n + 2 (n - 1) + 15 + 11) bit times at 9600 bit/s
    };
    const Case cases[] = {
        {1, 18542},   // T_ACK: 8 octets, 178 bits
        {4, 22605},   // A_Memory_Read: 11 octets, 217 bits
        {12, 33438},  // A_Memory_Write or A_Memory_Response of 8 bytes: 19 octets, 321 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tpdu);
        EXPECT_EQ(Tp1TelegramMicroseconds(Tp1FrameOctets(c.tpdu)), c.us);
    }
    // One exchange: the write, the read, the response, a T_ACK for each.
    const std::uint64_t exchange =
        2 * Tp1TelegramMicroseconds(19) + Tp1TelegramMicroseconds(11) + 3 * Tp1TelegramMicroseconds(8);
    EXPECT_NEAR(static_cast<double>(exchange), 145'104.0, 6.0);
}

TEST(KnxLine, ADevicesOwnTelegramsGoAtOnceAnothersWaitUntilTheLineIsFree)
{
    KnxLine line;
    const std::size_t write = Tp1FrameOctets(12);  // 33.4 ms
    EXPECT_EQ(line.book(0, write, 0), 0u);
    EXPECT_EQ(line.book(1'000, write, 0), 1'000u) << "its own: the figures of the device hold their time";
    // Device 0 booked 66.9 ms of the line: device 1's telegram waits.
    EXPECT_EQ(line.book(2'000, write, 1), 2 * 33'438u);
    // And device 0's next one waits for device 1's.
    EXPECT_EQ(line.book(3'000, 8, 0), 3 * 33'438u);
    // Once the line has been free long enough, nobody waits.
    EXPECT_EQ(line.book(1'000'000, write, 1), 1'000'000u);
    EXPECT_EQ(line.book(1'001'000, 8, 0), 1'000'000u + 33'438u);
}

TEST(KnxLine, GroupTelegramsWaitForEveryoneAndEveryoneForThem)
{
    KnxLine line;
    EXPECT_EQ(line.book(0, 8, 0), 0u);
    EXPECT_EQ(line.book(0, 8, KnxLine::Everyone), 18'542u);
    EXPECT_EQ(line.book(0, 8, KnxLine::Everyone), 2 * 18'542u);
    EXPECT_EQ(line.book(0, 8, 0), 3 * 18'542u);
}

TEST(KnxLine, DeliveriesRunAtTheirTimeInTheOrderGiven)
{
    KnxLine line;
    std::vector<std::string> done;
    const auto note = [&done](std::string what) {
        return [&done, what](std::uint64_t nowMs) { done.push_back(what + "@" + std::to_string(nowMs)); };
    };
    line.carry(0, Tp1FrameOctets(12), 0, note("a1"));
    line.carry(0, 8, 0, note("a2"));
    line.carry(0, 8, 1, [&](std::uint64_t nowMs) {
        done.push_back("b@" + std::to_string(nowMs));
        line.carry(nowMs, 8, 1, note("b-answer"));  // inside a delivery: waits for the loop
    });
    EXPECT_EQ(done, (std::vector<std::string>{"a1@0", "a2@0"}));
    ASSERT_EQ(line.nextDeadline(), std::optional<std::uint64_t>(52)) << "after a1 and a2: 52.0 ms";
    line.tick(51);
    EXPECT_EQ(done.size(), 2u);
    line.tick(52);
    EXPECT_EQ(done, (std::vector<std::string>{"a1@0", "a2@0", "b@52", "b-answer@52"}));
    EXPECT_EQ(line.nextDeadline(), std::nullopt);
}

}  // namespace
}  // namespace tunnel
