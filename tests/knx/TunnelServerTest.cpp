// lumar-gateway's tunnelling server against datagrams written by hand:
// discovery, several tunnels, who may reach a tunnel, sequence numbers,
// confirmations, our repeats and the heartbeat; and the pace of its device,
// whose line's time is a deadline. Time is passed in; nothing sleeps.
#include "tests/knx/Golden.h"
#include "gateway/tunnel/DevicePace.h"
#include "gateway/tunnel/GatewayProgram.h"
#include "gateway/tunnel/TunnelServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace tunnel {
namespace {

using knx::golden::Hex;
using knx::golden::Text;

// Port 3671 is 0x0E57, so 7F 00 00 01 0E 57 in the expected answers is this end point.
const knx::ip::Endpoint Server{0x7F000001, 3671};
const knx::ip::Endpoint Knxd{0x7F000001, 50000};      // C3 50
const knx::ip::Endpoint Other{0x7F000001, 50001};     // C3 51
const knx::ip::Endpoint Stranger{0x7F000001, 50002};  // C3 52

// CONNECT_REQUEST for a link-layer tunnel, control and data end point
// 127.0.0.1:5000x (x: the last hex digit of the port).
std::string Connect(char x)
{
    // The total length 00 1A is 26 octets: 6 of header, two end points of 8 and 4 of connection
    // request. Connect('1') names port C3 51, which is 50001, in both end points.
    return std::string("06 10 02 05 00 1A 08 01 7F 00 00 01 C3 5") + x + " 08 01 7F 00 00 01 C3 5" + x + " 04 04 02 00";
}
// CONNECTIONSTATE_REQUEST and DISCONNECT_REQUEST of channel 1, control end point 127.0.0.1:50000.
const char* const Heartbeat1 = "06 10 02 07 00 10 01 00 08 01 7F 00 00 01 C3 50";
const char* const Disconnect1 = "06 10 02 09 00 10 01 00 08 01 7F 00 00 01 C3 50";

// TUNNELLING_REQUEST with an L_Data.req of `addressing` (control 1, control
// 2, source, destination) and the TPDU T_Connect.
std::string Tunnelling(int channel, int sequence, const std::string& addressing = "BC 60 00 02 11 05")
{
    // Twelve octets in text take 36 characters and the terminator, so 40 is enough while channel
    // and sequence stay within two hex digits. With 6 octets of addressing and 2 of TPDU the
    // datagram has the 20 octets that 00 14 announces.
    char head[40];
    std::snprintf(head, sizeof head, "06 10 04 20 00 14 04 %02X %02X 00 11 00 ", channel, sequence);
    return head + addressing + " 00 80";
}
std::string Ack(int channel, int sequence)
{
    // The same text serves both ways: as the server's expected answer to a client's request, and
    // as the client's acknowledgement of the server's own request.
    char text[40];
    std::snprintf(text, sizeof text, "06 10 04 21 00 0A 04 %02X %02X 00", channel, sequence);
    return text;
}

// Runs one server with two tunnels and turns everything it emits into text, so that a test
// compares lists of strings. Each test gets a fresh server, which is why channels and sequence
// numbers can be written out as constants.
class TunnelServerTest : public ::testing::Test {
protected:
    // 0x1105 is the device 1.1.5; 0x11FC and 0x11FD are the tunnels 1.1.252 and 1.1.253. With just
    // two of them, a third client has to be refused.
    TunnelServer server{knx::ip::DeviceInfo{0x1105, false, {0x00, 0xFA, 0x00, 0x00, 0x00, 0x07}, {}, "test gateway"},
                        {0x11FC, 0x11FD},
                        [this](const knx::Bytes& datagram, const knx::ip::Endpoint& to, const knx::ip::Endpoint&) {
                            // The receiver is put in front of the octets, so a datagram sent to
                            // the wrong client fails the comparison even when its content is
                            // right.
                            sent.push_back(Label(to) + ": " + Text(datagram));
                        },
                        [this](const knx::LData& frame, std::uint64_t) {
                            // Only the source and the TPDU are kept; the source shows which
                            // address the server put on the line.
                            bus.push_back(knx::FormatIndividualAddress(frame.source) + " " + Text(frame.tpdu));
                        }};
    std::vector<std::string> sent;
    std::vector<std::string> bus;
    std::vector<std::string> logged;

    void SetUp() override
    {
        server.setLog([this](const std::string& line) { logged.push_back(line); });
    }
    static std::string Label(const knx::ip::Endpoint& to)
    {
        // An end point that is none of the three clients appears as its address, so an unexpected
        // receiver can be read in the failure message.
        return to == Knxd ? "knxd" : to == Other ? "other" : to == Stranger ? "stranger" : FormatEndpoint(to);
    }
    void hear(const std::string& bytes, const knx::ip::Endpoint& from = Knxd, std::uint64_t now = 0)
    {
        // Each datagram heard here arrives at Server; tests about the local end point call
        // server.handle themselves.
        server.handle(Hex(bytes), from, Server, now);
    }
    // Taking empties the list, so an expectation covers only what was sent since the last take().
    std::vector<std::string> take() { return std::exchange(sent, {}); }
    void connectKnxd()
    {
        // On a fresh server this opens channel 1 with the address 1.1.252; the response is thrown
        // away.
        hear(Connect('0'));
        take();
    }
};

TEST_F(TunnelServerTest, EachClientGetsATunnelOfItsOwnUntilAllAreTaken)
{
    // The order matters: the first client gets the first address and channel 1, the second the
    // next of both, and the third finds nothing left.
    hear(Connect('0'), Knxd);
    hear(Connect('1'), Other);
    hear(Connect('2'), Stranger);
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "knxd: 06 10 02 06 00 14 01 00 08 01 7F 00 00 01 0E 57 04 04 11 FC",   // channel 1, 1.1.252
                          "other: 06 10 02 06 00 14 02 00 08 01 7F 00 00 01 0E 57 04 04 11 FD",  // channel 2, 1.1.253
                          "stranger: 06 10 02 06 00 08 00 24",  // E_NO_MORE_CONNECTIONS
                      }));
    EXPECT_EQ(server.openTunnels(), 2u);

    hear(Disconnect1, Knxd);
    EXPECT_EQ(take(), (std::vector<std::string>{"knxd: 06 10 02 0A 00 08 01 00"}));
    hear(Connect('2'), Stranger);  // the freed tunnel, on a channel not used before
    // The address 1.1.252 is given out again, but the channel is 3 and not 1, so a late datagram
    // for channel 1 cannot hit the new client.
    EXPECT_EQ(take(),
              (std::vector<std::string>{"stranger: 06 10 02 06 00 14 03 00 08 01 7F 00 00 01 0E 57 04 04 11 FC"}));
}

TEST_F(TunnelServerTest, AClientConnectingAgainFromItsControlEndPointGetsItsTunnelOnAFreshChannel)
{
    hear(Connect('0'), Knxd);
    hear(Connect('1'), Other);
    take();
    hear(Connect('0'), Knxd);  // knxd restarted on the same port; its DISCONNECT never came
    // Both tunnels were taken, so a server that did not recognise the control end point would
    // answer 24 here. Instead the address stays 1.1.252 and the channel moves on to 3.
    EXPECT_EQ(take(), (std::vector<std::string>{"knxd: 06 10 02 06 00 14 03 00 08 01 7F 00 00 01 0E 57 04 04 11 FC"}));
    EXPECT_EQ(server.openTunnels(), 2u);

    hear(Heartbeat1, Knxd);  // the old channel is gone
    EXPECT_EQ(take(), (std::vector<std::string>{"knxd: 06 10 02 08 00 08 01 21"}));
    // Heartbeat1 names channel 1, so the heartbeat of the new channel 3 is written out.
    hear("06 10 02 07 00 10 03 00 08 01 7F 00 00 01 C3 50", Knxd);
    EXPECT_EQ(take(), (std::vector<std::string>{"knxd: 06 10 02 08 00 08 03 00"}));
}

TEST_F(TunnelServerTest, OnlyALinkLayerTunnelOverUdpIsOffered)
{
    // Differs from Connect('0') only in the layer, 80 in place of 02, so the refusal can come from
    // nothing else.
    hear("06 10 02 05 00 1A 08 01 7F 00 00 01 C3 50 08 01 7F 00 00 01 C3 50 04 04 80 00");  // bus monitor
    hear("06 10 02 05 00 18 08 01 7F 00 00 01 C3 50 08 01 7F 00 00 01 C3 50 02 03");        // device management
    // These end points hold no address to answer to, so the refusal has to go to the sender.
    hear("06 10 02 05 00 1A 08 02 00 00 00 00 00 00 08 02 00 00 00 00 00 00 04 04 02 00");  // TCP end points
    hear("06 10 02 05 00 1A 08 01 7F 00 00 01 C3 50 08 02 00 00 00 00 00 00 04 04 02 00");  // the data's TCP
    EXPECT_EQ(take(), (std::vector<std::string>{"knxd: 06 10 02 06 00 08 00 29", "knxd: 06 10 02 06 00 08 00 22",
                                                "knxd: 06 10 02 06 00 08 00 01", "knxd: 06 10 02 06 00 08 00 01"}))
        << "E_TUNNELLING_LAYER, E_CONNECTION_TYPE, E_HOST_PROTOCOL_TYPE to where the request came from";
    // None of the four refusals may leave a tunnel taken.
    EXPECT_FALSE(server.connected());
}

TEST_F(TunnelServerTest, FramesAreAcknowledgedConfirmedAndPassedOnOnce)
{
    connectKnxd();
    hear(Tunnelling(1, 0));
    // The order is part of the expectation: first the acknowledgement, then the confirmation,
    // which counts in the server's own sequence numbers from 0. The message code turns from 11 in
    // the request into 2E.
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "knxd: " + Ack(1, 0),
                          "knxd: 06 10 04 20 00 14 04 01 00 00 2E 00 BC 60 00 02 11 05 00 80",  // L_Data.con
                      }));
    // The client named 00 02 as its source, and it goes on the line unchanged as 0.0.2.
    EXPECT_EQ(bus, (std::vector<std::string>{"0.0.2 80"}));

    hear(Tunnelling(1, 0));  // our ack was lost: acknowledged again, not passed on
    EXPECT_EQ(take(), (std::vector<std::string>{"knxd: " + Ack(1, 0)}));
    // After frame 0 the server expects 1. A repeat of 0 is one behind and gets its ack; 5 is
    // neither, so it gets no answer at all.
    hear(Tunnelling(1, 5));  // out of order: dropped
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(bus.size(), 1u);

    // The device answers; it waits until the client has acknowledged the confirmation.
    server.indicate({knx::CemiCode::L_Data_ind, 0xB0, 0x60, 0x1105, 0x0002, {0xC2}}, 10);
    EXPECT_TRUE(take().empty());
    // Acknowledges the confirmation, the server's request 0. That releases the waiting indication,
    // which goes out as request 1.
    hear(Ack(1, 0));
    EXPECT_EQ(take(), (std::vector<std::string>{"knxd: 06 10 04 20 00 14 04 01 01 00 29 00 B0 60 11 05 00 02 00 C2"}));
}

TEST_F(TunnelServerTest, ASourceLeftOpenIsTheTunnelsAddress)
{
    connectKnxd();
    // Source 00 00 is the open one. The server fills in 11 FC, and both the confirmation and the
    // frame on the line must show it.
    hear(Tunnelling(1, 0, "BC 60 00 00 11 05"));
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "knxd: " + Ack(1, 0),
                          "knxd: 06 10 04 20 00 14 04 01 00 00 2E 00 BC 60 11 FC 11 05 00 80",
                      }));
    EXPECT_EQ(bus, (std::vector<std::string>{"1.1.252 80"}));
}

// Which destinations acknowledge on the line: the device, an open tunnel,
// a group (we cannot tell who listens); nobody else.
TEST_F(TunnelServerTest, TheConfirmationIsNegativeWhereNobodyAcknowledges)
{
    struct Case {
        const char* destination;
        const char* addressing;
        // BD is BC with the lowest bit set, which marks the confirmation as negative.
        const char* control1;  // of L_Data.con
    };
    // The order counts: the last case repeats the addressing of the second and differs only
    // because the client of 1.1.253 has left by then. The group has E0 where the others have 60,
    // as the top bit of control 2 says that the destination is a group; 1/1/1 is 09 01.
    const Case cases[] = {
        {"the device 1.1.5", "BC 60 00 02 11 05", "BC"},
        {"the other tunnel 1.1.253", "BC 60 00 02 11 FD", "BC"},
        {"group 1/1/1", "BC E0 00 02 09 01", "BC"},
        {"nobody at 1.1.99", "BC 60 00 02 11 63", "BD"},
        {"1.1.253 once its client has left", "BC 60 00 02 11 FD", "BD"},
    };
    hear(Connect('0'), Knxd);   // 1.1.252
    hear(Connect('1'), Other);  // 1.1.253
    take();
    int sequence = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        // Compares pointers, not texts: c refers to an element of cases, so this holds for the
        // last case alone. Channel 2 is closed just before the frame to its address is sent.
        if (c.destination == cases[4].destination)
            hear("06 10 02 09 00 10 02 00 08 01 7F 00 00 01 C3 51", Other);
        // One number serves both directions, since the client's requests and the server's
        // confirmations both start at 0 and advance by one per case.
        hear(Tunnelling(1, sequence, c.addressing));
        const std::vector<std::string> got = take();
        const std::string confirmation =
            "knxd: 06 10 04 20 00 14 04 01 " + Text({std::uint8_t(sequence)}) + " 00 2E 00 " + c.control1 + " ";
        // The list also holds the ack and, depending on the case, datagrams to the other client,
        // so the confirmation is searched for. The comparison ends after control 1, the octet in
        // question.
        EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const std::string& d) {
            return d.starts_with(confirmation);
        })) << testing::PrintToString(got);
        // Without this ack the next confirmation would wait behind this one and the next case
        // would not find it.
        hear(Ack(1, sequence));
        ++sequence;
    }
    EXPECT_EQ(bus.size(), std::size(cases)) << "each frame went on the line";
}

TEST_F(TunnelServerTest, AFrameOfOneTunnelReachesTheOthersAsIndication)
{
    hear(Connect('0'), Knxd);
    hear(Connect('1'), Other);
    take();
    hear(Tunnelling(1, 0, "BC E0 11 FC 09 01"));
    // The sender gets a confirmation, 2E, and the other client an indication, 29, on its own
    // channel 2 and with its own sequence number 0. The sender gets no indication of its own
    // frame.
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "knxd: " + Ack(1, 0),
                          "knxd: 06 10 04 20 00 14 04 01 00 00 2E 00 BC E0 11 FC 09 01 00 80",
                          "other: 06 10 04 20 00 14 04 02 00 00 29 00 BC E0 11 FC 09 01 00 80",
                      }));
}

TEST_F(TunnelServerTest, AnUnacknowledgedRequestIsRepeatedOnceAfterASecondThenTheTunnelIsClosed)
{
    connectKnxd();
    hear(Tunnelling(1, 0), Knxd, 0);
    const std::string confirmation = "knxd: 06 10 04 20 00 14 04 01 00 00 2E 00 BC 60 00 02 11 05 00 80";
    EXPECT_EQ(take().back(), confirmation);
    // The confirmation went out at 0 and may wait one second for its ack; the end of the heartbeat
    // time lies much later.
    EXPECT_EQ(server.nextDeadline(), 1000u);
    server.tick(999);
    EXPECT_TRUE(take().empty());
    server.tick(1000);
    EXPECT_EQ(take(), (std::vector<std::string>{confirmation})) << "the same sequence number again";
    server.tick(1999);
    EXPECT_TRUE(take().empty());
    // The repeat at 1000 gets a second of its own, so the tunnel ends at 2000 and not before.
    server.tick(2000);
    EXPECT_EQ(take(), (std::vector<std::string>{"knxd: 06 10 02 09 00 10 01 00 08 01 7F 00 00 01 0E 57"}))
        << "DISCONNECT_REQUEST from our control end point";
    EXPECT_FALSE(server.connected());
}

TEST_F(TunnelServerTest, AnAckForTheRepeatKeepsTheTunnel)
{
    connectKnxd();
    hear(Tunnelling(1, 0), Knxd, 0);
    server.tick(1000);
    // The server waits for number 0. If this ack counted, the tunnel would survive for the wrong
    // reason, so the right one follows, still before 2000.
    hear(Ack(1, 1), Knxd, 1500);  // another sequence number: not ours
    hear(Ack(1, 0), Knxd, 1600);
    take();
    // Well past 2000, when an unacknowledged repeat would have closed the tunnel.
    server.tick(5000);
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(server.connected());
    // Goes out at once and as number 1, which shows that nothing is waiting any more and that the
    // repeat used up no number.
    server.indicate({knx::CemiCode::L_Data_ind, 0xB0, 0x60, 0x1105, 0x0002, {0xC2}}, 5000);
    EXPECT_EQ(take(), (std::vector<std::string>{"knxd: 06 10 04 20 00 14 04 01 01 00 29 00 B0 60 11 05 00 02 00 C2"}));
}

TEST_F(TunnelServerTest, AClientWithoutHeartbeatLosesTheTunnel)
{
    hear(Connect('0'), Knxd, 0);
    take();
    // Restarts the client's 120 seconds: the tunnel now ends at 100'000 + 120'000 = 220'000
    // instead of 120'000. The ticks check the last millisecond before and the moment itself.
    hear(Heartbeat1, Knxd, 100'000);
    EXPECT_EQ(take(), (std::vector<std::string>{"knxd: 06 10 02 08 00 08 01 00"}));
    server.tick(219'999);
    EXPECT_TRUE(server.connected());
    server.tick(220'000);
    EXPECT_FALSE(server.connected());
    hear(Heartbeat1, Knxd, 220'001);
    EXPECT_EQ(take(), (std::vector<std::string>{"knxd: 06 10 02 08 00 08 01 21"})) << "E_CONNECTION_ID";
}

TEST_F(TunnelServerTest, NoOtherSenderCanEndTakeOrFeedATunnelAndEachRefusalIsLoggedOnce)
{
    connectKnxd();
    // Three rounds send each kind of datagram again, so a refusal logged every time would show in
    // the count at the end.
    for (int round = 0; round < 3; ++round) {
        hear(Disconnect1, Stranger);
        hear(Heartbeat1, Stranger);
        hear(Connect('0'), Stranger);  // naming knxd's control end point
        // Trying all 256 numbers is sure to include the one the server expects, so only the sender
        // can be the reason for the refusal.
        for (int sequence = 0; sequence < 256; ++sequence)
            hear(Tunnelling(1, sequence, "BC 60 00 02 11 05"), Stranger);
        hear(Ack(1, 0), Stranger);
    }
    // Connect('0') names knxd's end point, yet its answer too must go to the stranger; knxd must
    // hear nothing of all this.
    for (const std::string& datagram : take())
        EXPECT_TRUE(datagram.starts_with("stranger: ")) << datagram;
    EXPECT_TRUE(bus.empty());

    hear(Heartbeat1, Knxd);  // still knxd's, on its channel
    EXPECT_EQ(take(), (std::vector<std::string>{"knxd: 06 10 02 08 00 08 01 00"}));
    hear(Tunnelling(1, 0), Knxd);  // its sequence numbers untouched
    // An ack for number 0 and one frame on the line show that none of the stranger's frames moved
    // the expected number.
    EXPECT_EQ(take().front(), "knxd: " + Ack(1, 0));
    EXPECT_EQ(bus.size(), 1u);

    // The log also holds other lines, such as the one for the opened tunnel, so only those with
    // this prefix count. The five kinds are disconnect, heartbeat, connect, tunnelling request and
    // ack.
    const auto refusals = std::count_if(logged.begin(), logged.end(),
                                        [](const std::string& line) { return line.starts_with("refused: "); });
    EXPECT_EQ(refusals, 5) << "one line for each kind of datagram the stranger sent";
}

TEST_F(TunnelServerTest, RefusalsOfManySendersStopBeingLogged)
{
    connectKnxd();
    // Each port is a sender of its own, so the limit per sender does not apply and the one over
    // all senders is reached. The upper bound must fit in 16 bits, or the loop would not end.
    for (std::uint16_t port = 1000; port < 1000 + 2 * TunnelServer::MaxRefusalsLogged; ++port)
        server.handle(Hex(Disconnect1), {0x7F000001, port}, Server, 0);
    EXPECT_EQ(logged.size(), 1 + TunnelServer::MaxRefusalsLogged + 1) << "opened, the refusals, the last word";
    EXPECT_TRUE(server.connected());
}

TEST_F(TunnelServerTest, DiscoveryNamesTheDeviceAndTheEndPointTheRequestReached)
{
    // Two blocks, 36 (54 octets) for the device and 06 for the services, 60 octets together. The
    // description response is therefore 6 + 60 = 66, or 00 42, and the search response, with an
    // end point of 8 more, 74, or 00 4A. The name is filled up with zeros to 30 octets.
    const std::string device =
        "36 01 02 00 11 05 00 00 00 FA 00 00 00 07 E0 00 17 0C 00 00 00 00 00 00 "
        "74 65 73 74 20 67 61 74 65 77 61 79 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
        "06 02 02 01 04 01";                        // core and tunnelling: no device management connection is served
    const knx::ip::Endpoint lan{0xC0A80114, 3671};  // 192.168.1.20, a socket bound to 0.0.0.0
    server.handle(Hex("06 10 02 01 00 0E 08 01 7F 00 00 01 C3 50"), Knxd, lan, 0);   // SEARCH_REQUEST
    server.handle(Hex("06 10 02 03 00 0E 08 01 00 00 00 00 00 00"), Other, lan, 0);  // DESCRIPTION_REQUEST, NAT
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "knxd: 06 10 02 02 00 4A 08 01 C0 A8 01 14 0E 57 " + device,
                          "other: 06 10 02 04 00 42 " + device,
                      }));

    server.setProgrammingMode(true);
    server.handle(Hex("06 10 02 03 00 0E 08 01 7F 00 00 01 C3 50"), Knxd, Server, 0);
    EXPECT_TRUE(take().front().starts_with("knxd: 06 10 02 04 00 42 36 01 02 01 11 05 ")) << "programming mode";
    // Programming mode is still on, so the octet before the address stays 01 while the address
    // becomes 11 14.
    server.setDeviceAddress(0x1114);
    server.handle(Hex("06 10 02 03 00 0E 08 01 7F 00 00 01 C3 50"), Knxd, Server, 0);
    EXPECT_TRUE(take().front().starts_with("knxd: 06 10 02 04 00 42 36 01 02 01 11 14 ")) << "a new address";
}

TEST_F(TunnelServerTest, TheConnectResponseNamesTheEndPointTheRequestReached)
{
    // The client must be told C0 A8 01 14, the address its request reached.
    server.handle(Hex(Connect('0')), Knxd, {0xC0A80114, 3671}, 0);
    EXPECT_EQ(take(), (std::vector<std::string>{"knxd: 06 10 02 06 00 14 01 00 08 01 C0 A8 01 14 0E 57 04 04 11 FC"}));
}

// Which addresses the tunnels get, by default and from --tunnel-address.
TEST(TunnelAddresses, FollowTheRuleAndStayInTheLine)
{
    struct Case {
        const char* args;
        std::vector<std::string> addresses;  // empty: refused
    };
    // By default the tunnels take the highest free addresses of the device's line; with
    // --tunnel-address they count up from there. Addresses of devices are skipped: from 1.1.4
    // three tunnels get 4, 6 and 7, since 1.1.5 is the gateway's device. Four tunnels from 1.1.254
    // would leave the line, so that is refused, as are devices on different lines or sharing an
    // address.
    const Case cases[] = {
        {"", {"1.1.252", "1.1.253", "1.1.254", "1.1.255"}},
        {"--tunnels 1", {"1.1.255"}},
        {"--address 1.1.254", {"1.1.251", "1.1.252", "1.1.253", "1.1.255"}},
        {"--address 2.3.4 --tunnels 2", {"2.3.254", "2.3.255"}},
        {"--tunnels 3 --tunnel-address 1.1.4", {"1.1.4", "1.1.6", "1.1.7"}},
        {"--tunnels 2 --tunnel-address 1.1.250", {"1.1.250", "1.1.251"}},
        {"--tunnel-address 1.1.254", {}},
        {"--tunnel-address 1.1.0", {}},
        {"--tunnels 0", {}},
        {"--tunnels 33", {}},
        {"--tunnels x", {}},
        {"--device b.json@1.1.255", {"1.1.251", "1.1.252", "1.1.253", "1.1.254"}},
        {"--device b.json@1.1.254 --device c.json@1.1.252 --tunnels 2", {"1.1.253", "1.1.255"}},
        {"--device b.json@1.1.6 --tunnels 2 --tunnel-address 1.1.5", {"1.1.7", "1.1.8"}},
        {"--address 1.1.5 --device b.json@1.2.6", {}},
        {"--address 1.1.6 --device b.json@1.1.6", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::vector<std::string> args{"--line", "line.json"};
        std::istringstream words(c.args);
        for (std::string word; words >> word;)
            args.push_back(word);
        const GatewayCommandLine parsed = ParseGatewayCommandLine(args);
        // An expected refusal must be refused and an expected success parsed; the parser's error
        // is printed when the two disagree.
        ASSERT_EQ(parsed.options.has_value(), !c.addresses.empty()) << parsed.error;
        if (!parsed.options)
            continue;
        std::vector<std::string> got;
        for (knx::IndividualAddress address : TunnelAddresses(*parsed.options))
            got.push_back(knx::FormatIndividualAddress(address));
        EXPECT_EQ(got, c.addresses);
    }
}

}  // namespace
}  // namespace tunnel

namespace tunnel {
namespace {

// The device spends the line's time on the pace's clock; the real clock
// only moves when the test says so.
TEST(DevicePace, TheDevicesTelegramsLeaveAtItsTimeAndTelegramsForItWaitUntilItIsFree)
{
    ManualClock real(1000);
    DevicePace pace(real);
    std::vector<std::string> happened;
    // The text is captured by copy because the callback may run long after note() has returned;
    // the list outlives them all.
    const auto note = [&](const std::string& what) {
        return [&, what](std::uint64_t nowMs) { happened.push_back(what + " at " + std::to_string(nowMs)); };
    };

    // The device is free, so this runs at once. The sleep moves only the pace's clock, from 1000
    // to 1095, and the response given after it is held until the real clock gets there.
    pace.toDevice([&](std::uint64_t nowMs) {  // a read: acknowledged at once, answered after 95 ms
        note("T_ACK")(nowMs);
        pace.clock().sleepMs(95);
        pace.fromDevice(note("response"));
    });
    // Comes while the device is ahead of the real time, so it has to wait.
    pace.toDevice(note("second telegram served"));
    EXPECT_EQ(happened, (std::vector<std::string>{"T_ACK at 1000"})) << "nothing slept";
    EXPECT_TRUE(pace.working());
    EXPECT_EQ(pace.clock().nowMs(), 1095u) << "the device's time ran ahead";
    EXPECT_EQ(pace.nextDeadline(), 1095u);

    // Stops at 1094, one millisecond short: nothing may leave yet.
    real.advance(94);
    pace.tick();
    EXPECT_EQ(happened.size(), 1u);
    real.advance(1);
    pace.tick();
    // One tick releases both, and the response goes before the telegram that waited for the
    // device.
    EXPECT_EQ(happened,
              (std::vector<std::string>{"T_ACK at 1000", "response at 1095", "second telegram served at 1095"}));
    EXPECT_FALSE(pace.working());
    EXPECT_EQ(pace.nextDeadline(), std::nullopt);
    real.advance(10);
    EXPECT_EQ(pace.clock().nowMs(), 1105u) << "free again: the real time";
}

}  // namespace
}  // namespace tunnel
