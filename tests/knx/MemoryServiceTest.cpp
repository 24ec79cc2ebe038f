// Memory and descriptor services of both ends over a transport connection,
// telegram by telegram against telegrams written by hand.
#include "tests/knx/Golden.h"
#include "knx/MemoryClient.h"
#include "knx/MemoryServer.h"

#include <gtest/gtest.h>

#include <map>

namespace knx {
namespace {

using golden::Hex;
using golden::Text;

constexpr IndividualAddress Device = 0x1105;
constexpr IndividualAddress Client = 0x0002;

std::optional<Tpdu> Telegram(const std::string& bytes) { return DecodeTpdu(Hex(bytes)); }

class ClientEnd : public ::testing::Test {
protected:
    MemoryClient client{Device, [this](IndividualAddress to, const Tpdu& t) {
                            sent.push_back(FormatIndividualAddress(to) + ": " + Text(EncodeTpdu(t)));
                        }};
    std::vector<std::string> sent;

    void hear(const std::string& bytes, std::uint64_t now)
    {
        const auto tpdu = Telegram(bytes);
        ASSERT_TRUE(tpdu) << bytes;
        client.received(Device, *tpdu, now);
    }
    std::vector<std::string> take() { return std::exchange(sent, {}); }

    // Connected, the descriptor read and answered (client seq 1, device seq 1).
    void connect()
    {
        client.connect(0);
        hear("C2", 10);
        hear("43 40 07 05", 20);
        ASSERT_EQ(client.status(), MemoryClient::Status::Done);
        take();
    }
};

TEST_F(ClientEnd, ConnectAsksForTheDescriptorAndTheAnswerShowsTheDevice)
{
    client.connect(0);
    EXPECT_EQ(take(), (std::vector<std::string>{"1.1.5: 80", "1.1.5: 43 00"}));
    EXPECT_TRUE(client.busy());
    hear("C2", 10);
    EXPECT_TRUE(client.busy()) << "acknowledged, but the response is still due";
    hear("43 40 07 05", 20);
    EXPECT_EQ(take(), (std::vector<std::string>{"1.1.5: C2"}));
    EXPECT_EQ(client.status(), MemoryClient::Status::Done);
    EXPECT_EQ(Text(client.answer()), "07 05");
}

TEST_F(ClientEnd, WriteIsDoneAtTheAcknowledgementAndReadAtTheMatchingResponse)
{
    connect();
    client.write(0xF123, {0x00, 0x0A, 0xFF, 0xFE, 0xAA, 0x0B, 0x90, 0x00}, 100);
    EXPECT_EQ(take(), (std::vector<std::string>{"1.1.5: 46 88 F1 23 00 0A FF FE AA 0B 90 00"}));
    hear("C6", 150);
    EXPECT_EQ(client.status(), MemoryClient::Status::Done);

    client.read(0xF123, 8, 200);
    EXPECT_EQ(take(), (std::vector<std::string>{"1.1.5: 4A 08 F1 23"}));
    // The response may come before the acknowledgement.
    hear("46 48 F1 23 00 0A FF FE AA FF 06 00", 300);
    EXPECT_TRUE(client.busy());
    hear("CA", 310);
    EXPECT_EQ(client.status(), MemoryClient::Status::Done);
    EXPECT_EQ(Text(client.answer()), "00 0A FF FE AA FF 06 00");
    EXPECT_EQ(take(), (std::vector<std::string>{"1.1.5: C6"}));
}

TEST_F(ClientEnd, AResponseThatDoesNotAnswerTheReadFailsIt)
{
    struct Case {
        const char* response;
        const char* failure;
    };
    const Case cases[] = {
        {"46 41 00 60 9F", "a memory response of 0x0060, 1 bytes to a read of 0xF123, 8 bytes"},
        {"46 44 F1 23 00 0A FF FE", "a memory response of 0xF123, 4 bytes to a read of 0xF123, 8 bytes"},
        {"46 40 F1 23", "the device refused to read 0xF123, 8 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.response);
        sent.clear();
        client.disconnect(0);
        connect();
        client.read(0xF123, 8, 100);
        hear("C6", 110);
        hear(c.response, 120);
        EXPECT_EQ(client.status(), MemoryClient::Status::Failed);
        EXPECT_EQ(client.failure(), c.failure);
    }
}

TEST_F(ClientEnd, ADeviceThatNeverAcknowledgesFailsTheConnectAfterThreeRepetitions)
{
    client.connect(0);
    for (std::uint64_t at : {3000u, 6000u, 9000u, 12000u}) {
        EXPECT_TRUE(client.busy());
        EXPECT_EQ(client.nextDeadline(), at);
        client.tick(at);
    }
    EXPECT_EQ(take(), (std::vector<std::string>{"1.1.5: 80", "1.1.5: 43 00", "1.1.5: 43 00", "1.1.5: 43 00",
                                                "1.1.5: 43 00", "1.1.5: 81"}));
    EXPECT_EQ(client.status(), MemoryClient::Status::Failed);
    EXPECT_EQ(client.failure(), "no T_ACK after the repetitions");
    EXPECT_FALSE(client.connected());
}

TEST_F(ClientEnd, AMissingResponseFailsTheReadInTime)
{
    connect();
    client.read(0xF123, 8, 100);
    hear("C6", 200);
    EXPECT_EQ(client.nextDeadline(), 3200u);
    client.tick(3199);
    EXPECT_TRUE(client.busy());
    client.tick(3200);
    EXPECT_EQ(client.status(), MemoryClient::Status::Failed);
    EXPECT_EQ(client.failure(), "no A_Memory_Response in time");
}

TEST_F(ClientEnd, ADisconnectFromTheDeviceFailsTheServiceAndTheNextOneConnectsAgain)
{
    connect();
    client.write(0x0060, {0x9F}, 100);
    hear("81", 150);
    EXPECT_EQ(client.status(), MemoryClient::Status::Failed);
    EXPECT_EQ(client.failure(), "the other end closed the connection (T_Disconnect)");
    take();
    client.write(0x0060, {0x9F}, 200);
    EXPECT_EQ(take(), (std::vector<std::string>{"1.1.5: 80", "1.1.5: 42 81 00 60 9F"}));
}

TEST_F(ClientEnd, AfterTheIdleTimeOutTheNextServiceReconnects)
{
    connect();
    client.tick(6020);
    EXPECT_EQ(take(), (std::vector<std::string>{"1.1.5: 81"}));
    EXPECT_EQ(client.status(), MemoryClient::Status::Done) << "nothing was running";
    client.read(0x0060, 1, 7000);
    EXPECT_EQ(take(), (std::vector<std::string>{"1.1.5: 80", "1.1.5: 42 01 00 60"}));
}

// The device end: a memory of two places, as the gateway has.
class ServerEnd : public ::testing::Test {
protected:
    std::map<std::uint16_t, Bytes> memory{{0xF123, Bytes(8, 0)}, {0x0060, Bytes(1, 0)}};
    std::vector<std::string> writes;
    MemoryServer server{Device,
                        0x0705,
                        {[this](std::uint16_t address, const std::uint8_t* bytes, std::size_t length) {
                             writes.push_back(Text(Bytes(bytes, bytes + length)));
                             auto place = memory.find(address);
                             if (place == memory.end() || place->second.size() != length)
                                 return false;
                             place->second.assign(bytes, bytes + length);
                             return true;
                         },
                         [this](std::uint16_t address, std::uint8_t* bytes, std::size_t length) {
                             auto place = memory.find(address);
                             if (place == memory.end() || place->second.size() != length)
                                 return false;
                             std::copy(place->second.begin(), place->second.end(), bytes);
                             return true;
                         }},
                        [this](IndividualAddress to, const Tpdu& t) {
                            sent.push_back(FormatIndividualAddress(to) + ": " + Text(EncodeTpdu(t)));
                        }};
    std::vector<std::string> sent;

    void hear(const std::string& bytes, std::uint64_t now, IndividualAddress to = Device)
    {
        const auto tpdu = Telegram(bytes);
        ASSERT_TRUE(tpdu) << bytes;
        server.received(Client, to, *tpdu, now);
    }
    std::vector<std::string> take() { return std::exchange(sent, {}); }
};

TEST_F(ServerEnd, AnswersTheDescriptorTheBlockAndTheProgrammingByte)
{
    hear("80", 0);
    hear("43 00", 10);
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: C2", "0.0.2: 43 40 07 05"}));
    hear("C2", 20);
    hear("46 88 F1 23 00 0A FF FE AA 0B 90 00", 30);
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: C6"}));
    EXPECT_EQ(writes, (std::vector<std::string>{"00 0A FF FE AA 0B 90 00"}));
    hear("4A 08 F1 23", 40);
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: CA", "0.0.2: 46 48 F1 23 00 0A FF FE AA 0B 90 00"}));
    hear("C6", 50);
    hear("4E 81 00 60 9F", 60);
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: CE"}));
    EXPECT_EQ(Text(memory[0x0060]), "9F");
}

TEST_F(ServerEnd, ARefusedReadAnswersNoBytesAndAnUnknownDescriptorTypeSaysSo)
{
    hear("80", 0);
    hear("42 02 12 34", 10);
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: C2", "0.0.2: 42 40 12 34"}));
    hear("C2", 20);
    hear("47 01", 30);  // descriptor type 1
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: C6", "0.0.2: 47 7F"}));
}

TEST_F(ServerEnd, AResponseWaitsForTheAcknowledgementOfTheOneBefore)
{
    hear("80", 0);
    hear("42 01 00 60", 10);
    hear("46 01 00 60", 20);  // the client did not wait
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: C2", "0.0.2: 42 41 00 60 00", "0.0.2: C6"}));
    hear("C2", 30);
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: 46 41 00 60 00"}));
}

TEST_F(ServerEnd, TelegramsForAnotherDeviceAreNotItsBusiness)
{
    hear("80", 0, 0x1106);
    hear("43 00", 10, 0x1106);
    EXPECT_TRUE(take().empty());
    EXPECT_FALSE(server.connection().open());
}

}  // namespace
}  // namespace knx
