// The transaction over the host's device connection, as lumar runs it: the
// block written to 0xF123 and read back, the attempts, and the lost link.
// A real DeviceConnection over a bus that misbehaves as the test plans it.
#include "cli/DeviceLine.h"
#include "common/Clock.h"
#include "ets3/DeviceConnection.h"
#include "platform/winuser.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

// The gateway's memory as a script: each write is taken or refused, each
// read answers D1/D2 or fails.
class ScriptedBus final : public knxbus::DeviceBus {
public:
    bool writeMemory(std::uint16_t address, const std::uint8_t* bytes, std::size_t length) override
    {
        writes.push_back(address);
        std::copy(bytes, bytes + length, block.begin());
        return writeTaken;
    }
    bool readMemory(std::uint16_t address, std::uint8_t* bytes, std::size_t length) override
    {
        reads.push_back(address);
        if (answers.empty())
            return false;
        block[5] = answers.front().first;
        block[6] = answers.front().second;
        answers.pop_front();
        std::copy(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(length), bytes);
        return true;
    }
    bool writeTaken = true;
    std::deque<std::pair<std::uint8_t, std::uint8_t>> answers;  // D1, D2 read back
    std::vector<std::uint16_t> writes;
    std::vector<std::uint16_t> reads;
    std::array<std::uint8_t, 8> block{};
};

class StillClock final : public Clock {
public:
    std::uint64_t nowMs() override { return now; }
    void sleepMs(unsigned ms) override
    {
        sleeps.push_back(ms);
        now += ms;
    }
    std::unique_ptr<WindowTimer> makeTimer(unsigned, TimerMode, std::function<void()>) override { return nullptr; }
    std::uint64_t now = 0;
    std::vector<unsigned> sleeps;
};

struct Rig {
    std::shared_ptr<ScriptedBus> bus = std::make_shared<ScriptedBus>();
    ComPtr<ets3::IEts3DeviceConnection> connection = ets3host::MakeDeviceConnection(bus);
    StillClock clock;
    std::vector<std::string> lines;
    lumar::ConnectionTransport transport{*connection.Get()};
    lumar::DeviceLine line{transport, clock, [this](const std::string& l) { lines.push_back(l); }};
    Rig() { connection->Open(); }
};

TEST(DeviceLine, AQueryWritesTheBlockAndReadsTheAnswerBack)
{
    Rig rig;
    rig.bus->answers = {{0xFF, 0x06}};
    const commissioning::Reply r = rig.line.send(0xAA, 0x07, 0x99, 1);
    EXPECT_TRUE(r.exchanged);
    EXPECT_EQ(r.d1, 0xFF);
    EXPECT_EQ(r.d2, 0x06);
    EXPECT_EQ(rig.bus->writes, std::vector<std::uint16_t>{0xF123});
    EXPECT_EQ(rig.bus->reads, std::vector<std::uint16_t>{0xF123});
    // The block as written: D (0, 255), the markers, C, D1, D2.
    EXPECT_EQ(rig.bus->block[0], 0);
    EXPECT_EQ(rig.bus->block[1], 255);
    EXPECT_EQ(rig.bus->block[2], 0xFF);
    EXPECT_EQ(rig.bus->block[3], 0xFE);
    EXPECT_EQ(rig.bus->block[4], 0xAA);
    EXPECT_TRUE(rig.lines.empty());
}

TEST(DeviceLine, AnExchangeWithoutAnswerIsTriedThreeTimesWithTheTransactionsPauses)
{
    Rig rig;
    rig.bus->answers = {{0x07, 0x99}, {0x07, 0x99}, {0x07, 0x99}};  // the block as sent: no answer
    const commissioning::Reply r = rig.line.send(0xAA, 0x07, 0x99, 1);
    EXPECT_TRUE(r.exchanged);
    EXPECT_FALSE(r.answered());
    EXPECT_EQ(rig.bus->writes.size(), 3u);
    EXPECT_EQ(rig.clock.sleeps, (std::vector<unsigned>{50, 100}));
    EXPECT_FALSE(rig.line.linkLost());
}

// The pauses between attempts pass on the one clock (common/Clock.h), the
// same the plug-in's ticks read when a test installs it as the message
// clock: the test moves it and nothing sleeps.
TEST(DeviceLine, ThePausesBetweenAttemptsPassOnTheClockTheTestMoves)
{
    Rig rig;
    ManualClock clock{1000};
    SetMessageClock(&clock);
    lumar::DeviceLine line{rig.transport, clock, [](const std::string&) {}};
    rig.bus->answers = {{0x07, 0x99}, {0x07, 0x99}, {0x07, 0x99}};  // the block as sent: no answer
    EXPECT_FALSE(line.send(0xAA, 0x07, 0x99, 1).answered());
    const DWORD ticks = GetTickCount();
    SetMessageClock(nullptr);
    EXPECT_EQ(clock.nowMs(), 1000u + 50 + 100);
    EXPECT_EQ(ticks, 1150u) << "the plug-in's ticks are the same clock's";
}

TEST(DeviceLine, AWriteTheConnectionRefusesIsALostLinkAndNothingMoreGoesOut)
{
    Rig rig;
    rig.bus->writeTaken = false;
    const commissioning::Reply r = rig.line.send(0xAA, 0x07, 0x99, 1);
    EXPECT_FALSE(r.exchanged);
    EXPECT_TRUE(rig.line.linkLost());
    EXPECT_TRUE(rig.line.cancelled());
    // lumar does not reconnect, and says what it does instead of the window's
    // "Re-Connecting".
    EXPECT_EQ(rig.lines, std::vector<std::string>{"The link to the gateway is lost: lumar does not reconnect, "
                                                  "nothing more is sent"});
    EXPECT_EQ(rig.bus->writes.size(), 1u) << "no second attempt on a lost link";
    EXPECT_TRUE(rig.bus->reads.empty());
    rig.line.send(0xAA, 0x07, 0x99, 1);
    EXPECT_EQ(rig.bus->writes.size(), 1u) << "nothing is sent once the link is lost";
}

TEST(DeviceLine, AFailedReadIsAnExchangeWithoutAnswerNotALostLink)
{
    Rig rig;  // no answers scripted: every read fails
    const commissioning::Reply r = rig.line.send(0xAA, 0x07, 0x99, 0);
    EXPECT_TRUE(r.exchanged);
    EXPECT_FALSE(r.answered());
    EXPECT_FALSE(rig.line.linkLost());
    EXPECT_EQ(rig.bus->writes.size(), 1u) << "retry 0: one attempt";
}

TEST(DeviceLine, AStopRequestedWindsTheProceduresDown)
{
    Rig rig;
    bool stop = false;
    lumar::DeviceLine line{rig.transport, rig.clock, [](const std::string&) {}, [&stop] { return stop; }};
    EXPECT_FALSE(line.cancelled());
    stop = true;
    EXPECT_TRUE(line.cancelled());
    EXPECT_FALSE(line.send(0xAA, 0x07, 0x99, 1).exchanged) << "a pending cancel refuses the exchange";
    EXPECT_TRUE(rig.bus->writes.empty());
}

}  // namespace
