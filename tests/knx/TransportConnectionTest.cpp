// The transport connection of both ends, telegram by telegram, against
// telegrams written by hand. Time is what the test passes in.
#include "knx/Application.h"
#include "tests/knx/Golden.h"
#include "knx/TransportConnection.h"

#include <gtest/gtest.h>

namespace knx {
namespace {

using golden::Hex;
using golden::Text;

// Drives one TransportConnection at a time, as client or as server, and checks what it sends,
// delivers, confirms and reports as closed. End wires the connection's callbacks to plain lists;
// hear decodes a hex telegram and feeds it in, and take empties the list of sent telegrams, so a
// check sees what came since the last one. The partner is played by hand-written bytes. No clock
// runs: repetitions and idle time-outs happen when a test calls tick with a later time in
// milliseconds.
constexpr IndividualAddress Device = 0x1105;  // 1.1.5
constexpr IndividualAddress Client = 0x0002;  // 0.0.2
constexpr IndividualAddress Other = 0x0003;   // 0.0.3

// One end of a connection with what it sent ("1.1.5: 80"), delivered and
// how it closed.
class End {
public:
    // The callbacks capture this, so an End must stay where it was constructed. They stand in the
    // order send, deliver, confirmed, closed, and each just records its call for the test to
    // compare.
    explicit End(TransportConnection::Role role)
        : connection(role, {[this](IndividualAddress to, const Tpdu& t) {
                                sent.push_back(FormatIndividualAddress(to) + ": " + Text(EncodeTpdu(t)));
                            },
                            [this](const Bytes& apdu) { delivered.push_back(Text(apdu)); }, [this] { ++confirmed; },
                            [this](CloseCause cause) { closedBy.push_back(cause); }})
    {}

    void hear(IndividualAddress from, const std::string& bytes, std::uint64_t now)
    {
        const std::optional<Tpdu> tpdu = DecodeTpdu(Hex(bytes));
        // ASSERT_TRUE returns from hear alone: bytes that do not decode fail the test and do not
        // reach the connection, but the test body runs on.
        ASSERT_TRUE(tpdu) << bytes;
        connection.received(from, *tpdu, now);
    }

    // What was sent since the last look.
    std::vector<std::string> take() { return std::exchange(sent, {}); }

    TransportConnection connection;
    std::vector<std::string> sent;
    std::vector<std::string> delivered;
    int confirmed = 0;
    std::vector<CloseCause> closedBy;
};

// Sent as numbered data, the first byte also carries the sequence number: 02 | 40 | seq << 2, so
// this block starts with 42 as seq 0 and with 46 as seq 1.
const Bytes ReadBlock = EncodeApdu(MemoryRead(0xF123, 8));  // "02 08 F1 23"

TEST(TransportClient, ConnectsSendsNumberedDataAndTakesTheAcknowledgement)
{
    End client(TransportConnection::Role::Client);
    client.connection.connect(Device, 0);
    EXPECT_EQ(client.connection.state(), TransportState::OpenIdle) << "T_Connect has no answer";
    EXPECT_TRUE(client.connection.sendData(EncodeApdu(DeviceDescriptorRead(0)), 0));
    EXPECT_EQ(client.take(), (std::vector<std::string>{"1.1.5: 80", "1.1.5: 43 00"}));
    EXPECT_FALSE(client.connection.sendData(ReadBlock, 10)) << "one numbered telegram at a time";

    client.hear(Device, "C2", 40);  // T_ACK seq 0
    EXPECT_EQ(client.confirmed, 1);
    EXPECT_EQ(client.connection.state(), TransportState::OpenIdle);
    EXPECT_TRUE(client.connection.sendData(ReadBlock, 50));
    EXPECT_EQ(client.take(), (std::vector<std::string>{"1.1.5: 46 08 F1 23"})) << "seq 1";

    client.connection.disconnect(60);
    EXPECT_EQ(client.take(), (std::vector<std::string>{"1.1.5: 81"}));
    EXPECT_TRUE(client.closedBy.empty()) << "a disconnect of our own is no news";
}

// One sending and three repetitions, 3000 ms apart, all under seq 0. When the fourth wait ends at
// 12000 without a T_ACK, the client sends T_Disconnect and reports the cause.
TEST(TransportClient, RepeatsAfterALostAcknowledgementThenGivesUp)
{
    End client(TransportConnection::Role::Client);
    client.connection.connect(Device, 0);
    client.connection.sendData(ReadBlock, 0);
    client.take();

    client.connection.tick(2999);
    EXPECT_TRUE(client.take().empty());
    EXPECT_EQ(client.connection.nextDeadline(), 3000u);
    for (std::uint64_t at : {3000u, 6000u, 9000u}) {
        client.connection.tick(at);
        EXPECT_EQ(client.take(), (std::vector<std::string>{"1.1.5: 42 08 F1 23"})) << "repetition at " << at;
    }
    client.connection.tick(12000);
    EXPECT_EQ(client.take(), (std::vector<std::string>{"1.1.5: 81"}));
    EXPECT_EQ(client.closedBy, (std::vector<CloseCause>{CloseCause::NoAcknowledgement}));
    EXPECT_EQ(client.connection.state(), TransportState::Closed);
}

// The T_ACK at 3050 answers the repetition as it would the first sending: one confirmation, and
// the next block goes out as seq 1, so a repetition uses up no number.
TEST(TransportClient, ARepetitionThatIsAcknowledgedGoesOn)
{
    End client(TransportConnection::Role::Client);
    client.connection.connect(Device, 0);
    client.connection.sendData(ReadBlock, 0);
    client.connection.tick(3000);
    client.take();
    client.hear(Device, "C2", 3050);
    EXPECT_EQ(client.confirmed, 1);
    client.connection.sendData(ReadBlock, 3100);
    EXPECT_EQ(client.take(), (std::vector<std::string>{"1.1.5: 46 08 F1 23"}));
}

TEST(TransportClient, ANakOfOurNumberRepeatsAtOnceAndAWrongNumberEndsTheConnection)
{
    End client(TransportConnection::Role::Client);
    client.connection.connect(Device, 0);
    client.connection.sendData(ReadBlock, 0);
    client.take();
    client.hear(Device, "C3", 100);  // T_NAK seq 0
    EXPECT_EQ(client.take(), (std::vector<std::string>{"1.1.5: 42 08 F1 23"}));
    // Seq 0 is still unconfirmed after its repetition, so this number fits nothing that was sent:
    // 0xC2 | 1 << 2 = C6.
    client.hear(Device, "C6", 200);  // T_ACK seq 1: never sent
    EXPECT_EQ(client.take(), (std::vector<std::string>{"1.1.5: 81"}));
    EXPECT_EQ(client.closedBy, (std::vector<CloseCause>{CloseCause::ProtocolError}));
}

TEST(TransportClient, SequenceNumbersWrapFrom15To0)
{
    End client(TransportConnection::Role::Client);
    client.connection.connect(Device, 0);
    client.take();
    std::vector<std::string> firstBytes;
    for (int i = 0; i < 17; ++i) {
        client.connection.sendData(ReadBlock, i);
        // Skips the seven characters of "1.1.5: " and keeps the two hex digits of the first byte.
        // at(0) throws if the block was refused and nothing was sent.
        firstBytes.push_back(client.take().at(0).substr(7, 2));
        // The shift binds tighter than |, so i = 1 gives 0xC2 | 0x04 = C6 and i = 16 gives C2
        // again. Without this T_ACK the next sendData would be refused.
        const std::uint8_t ack = static_cast<std::uint8_t>(0xC2 | (i % 16) << 2);
        client.hear(Device, Text({ack}), i);
    }
    EXPECT_EQ(firstBytes[14], "7A");
    EXPECT_EQ(firstBytes[15], "7E") << "seq 15";
    EXPECT_EQ(firstBytes[16], "42") << "seq 0 again";
    EXPECT_EQ(client.confirmed, 17);
}

// Seq 0 is delivered and acknowledged. Its repeat gets the same C2 but is not delivered again. Seq
// 2 is answered with a T_NAK carrying the refused number, 0xC3 | 2 << 2 = CB, and the expected
// number stays 1.
TEST(TransportEnds, IncomingDataIsAcknowledgedOnceDeliveredOnceAndOutOfOrderRefused)
{
    End client(TransportConnection::Role::Client);
    client.connection.connect(Device, 0);
    client.take();
    client.hear(Device, "42 40 00 60", 10);  // A_Memory_Response seq 0, no bytes
    client.hear(Device, "42 40 00 60", 20);  // the same again: our T_ACK was lost
    client.hear(Device, "4A 40 00 60", 30);  // seq 2 where 1 is due
    EXPECT_EQ(client.take(), (std::vector<std::string>{"1.1.5: C2", "1.1.5: C2", "1.1.5: CB"}));
    EXPECT_EQ(client.delivered, (std::vector<std::string>{"02 40 00 60"}));
    EXPECT_EQ(client.connection.receiveSequence(), 1);
}

TEST(TransportEnds, TelegramsOfOthersAndUnopenedConnectionsAreIgnored)
{
    End client(TransportConnection::Role::Client);
    client.hear(Device, "42 40 00 60", 0);
    client.hear(Device, "80", 0);
    EXPECT_TRUE(client.take().empty()) << "a client takes no T_Connect";
    client.connection.connect(Device, 0);
    client.take();
    client.hear(Other, "42 40 00 60", 5);
    client.hear(Other, "81", 5);
    EXPECT_TRUE(client.take().empty());
    EXPECT_TRUE(client.delivered.empty());
    EXPECT_TRUE(client.connection.open());
}

// The telegram at 4000 puts the deadline at 4000 + 6000 = 10000: still open at 9999, closed at
// 10000. A closed connection has no deadline.
TEST(TransportEnds, IdleTimeOutClosesAndEveryTelegramPutsItOff)
{
    End client(TransportConnection::Role::Client);
    client.connection.connect(Device, 0);
    client.take();
    client.hear(Device, "42 40 00 60", 4000);
    client.take();
    client.connection.tick(9999);
    EXPECT_TRUE(client.connection.open()) << "6 s count from the last telegram";
    EXPECT_EQ(client.connection.nextDeadline(), 10000u);
    client.connection.tick(10000);
    EXPECT_EQ(client.take(), (std::vector<std::string>{"1.1.5: 81"}));
    EXPECT_EQ(client.closedBy, (std::vector<CloseCause>{CloseCause::Idle}));
    EXPECT_FALSE(client.connection.nextDeadline());
}

TEST(TransportServer, TakesOneClientAndTurnsAwayOthers)
{
    End server(TransportConnection::Role::Server);
    server.hear(Client, "80", 0);
    EXPECT_EQ(server.connection.state(), TransportState::OpenIdle);
    EXPECT_EQ(server.connection.partner(), Client);
    // A T_Connect from someone else is answered with T_Disconnect to the newcomer; the existing
    // connection keeps its partner and its numbers, as seq 0 from Client shows next.
    server.hear(Other, "80", 10);
    EXPECT_EQ(server.take(), (std::vector<std::string>{"0.0.3: 81"}));
    EXPECT_EQ(server.connection.partner(), Client);

    server.hear(Client, "43 00", 20);
    EXPECT_EQ(server.take(), (std::vector<std::string>{"0.0.2: C2"}));
    EXPECT_EQ(server.delivered, (std::vector<std::string>{"03 00"}));
    // The two directions count separately: the server has just received seq 0, and its own first
    // data telegram is seq 0 as well, 43 40.
    EXPECT_TRUE(server.connection.sendData(EncodeApdu(DeviceDescriptorResponse(0, {0x07, 0x05})), 30));
    EXPECT_EQ(server.take(), (std::vector<std::string>{"0.0.2: 43 40 07 05"}));
    server.hear(Client, "C2", 40);
    EXPECT_EQ(server.confirmed, 1);

    server.hear(Client, "81", 50);
    EXPECT_EQ(server.closedBy, (std::vector<CloseCause>{CloseCause::PartnerDisconnected}));
    server.hear(Other, "80", 60);
    EXPECT_EQ(server.connection.partner(), Other) << "free again";
}

TEST(TransportServer, AClientThatConnectsAgainStartsAfresh)
{
    End server(TransportConnection::Role::Server);
    server.hear(Client, "80", 0);
    server.hear(Client, "42 08 F1 23", 10);
    ASSERT_EQ(server.connection.receiveSequence(), 1);
    // Had this second T_Connect left the expected number at 1, the seq 0 telegram after it would
    // pass for a repeat and be acknowledged without delivery.
    server.hear(Client, "80", 20);
    EXPECT_EQ(server.connection.receiveSequence(), 0);
    server.hear(Client, "42 08 F1 23", 30);
    EXPECT_EQ(server.delivered.size(), 2u);
}

TEST(TransportServer, ReceiveSequenceWrapsToo)
{
    End server(TransportConnection::Role::Server);
    server.hear(Client, "80", 0);
    for (int i = 0; i < 17; ++i) {
        const std::uint8_t first = static_cast<std::uint8_t>(0x42 | (i % 16) << 2);
        server.hear(Client, Text({first, 0x08, 0xF1, 0x23}), i);
    }
    EXPECT_EQ(server.delivered.size(), 17u);
    const std::vector<std::string> sent = server.take();
    // Entry i is the T_ACK of telegram i, since the accepted T_Connect sent nothing: 0xC2 | 15 <<
    // 2 = FE.
    EXPECT_EQ(sent[15], "0.0.2: FE");
    EXPECT_EQ(sent[16], "0.0.2: C2");
}

}  // namespace
}  // namespace knx
