// lumar-gateway's tunnelling server against datagrams written by hand: one
// client, its sequence numbers, confirmations and heartbeat.
#include "tests/knx/Golden.h"
#include "gateway/tunnel/TunnelServer.h"

#include <gtest/gtest.h>

namespace lumar {
namespace {

using knx::golden::Hex;
using knx::golden::Text;

const knx::ip::Endpoint Server{0x7F000001, 3671};
const knx::ip::Endpoint Knxd{0x7F000001, 50000};
const knx::ip::Endpoint Other{0x7F000001, 50001};

// CONNECT_REQUEST for a link-layer tunnel, control and data end point 127.0.0.1:50000.
const char* const Connect = "06 10 02 05 00 1A 08 01 7F 00 00 01 C3 50 08 01 7F 00 00 01 C3 50 04 04 02 00";
// TUNNELLING_REQUEST channel 1 with L_Data.req 0.0.2 -> 1.1.5, T_Connect.
std::string TunnelConnect(int sequence)
{
    char text[80];
    std::snprintf(text, sizeof text, "06 10 04 20 00 14 04 01 %02X 00 11 00 BC 60 00 02 11 05 00 80", sequence);
    return text;
}

class TunnelServerTest : public ::testing::Test {
protected:
    TunnelServer server{Server, 0x11FF,
                        [this](const knx::Bytes& datagram, const knx::ip::Endpoint& to) {
                            sent.push_back((to == Knxd ? "knxd: " : "other: ") + Text(datagram));
                        },
                        [this](const knx::LData& frame, std::uint64_t) { bus.push_back(Text(frame.tpdu)); }};
    std::vector<std::string> sent;
    std::vector<std::string> bus;

    void hear(const std::string& bytes, const knx::ip::Endpoint& from = Knxd, std::uint64_t now = 0)
    {
        server.handle(Hex(bytes), from, now);
    }
    std::vector<std::string> take() { return std::exchange(sent, {}); }
};

TEST_F(TunnelServerTest, OneClientGetsTheTunnelAndASecondIsRefused)
{
    hear(Connect);
    EXPECT_EQ(take(), (std::vector<std::string>{"knxd: 06 10 02 06 00 14 01 00 08 01 7F 00 00 01 0E 57 04 04 11 FF"}));
    EXPECT_TRUE(server.connected());

    hear("06 10 02 05 00 1A 08 01 7F 00 00 01 C3 51 08 01 7F 00 00 01 C3 51 04 04 02 00", Other);
    EXPECT_EQ(take(), (std::vector<std::string>{"other: 06 10 02 06 00 08 00 24"})) << "E_NO_MORE_CONNECTIONS";

    hear(Connect);  // the client itself starts again
    EXPECT_EQ(take().size(), 1u);
    EXPECT_TRUE(server.connected());

    hear("06 10 02 09 00 10 01 00 08 01 7F 00 00 01 C3 50");  // DISCONNECT_REQUEST
    EXPECT_EQ(take(), (std::vector<std::string>{"knxd: 06 10 02 0A 00 08 01 00"}));
    EXPECT_FALSE(server.connected());
}

TEST_F(TunnelServerTest, OnlyALinkLayerTunnelIsOffered)
{
    hear("06 10 02 05 00 1A 08 01 7F 00 00 01 C3 50 08 01 7F 00 00 01 C3 50 04 04 80 00");  // bus monitor
    hear("06 10 02 05 00 18 08 01 7F 00 00 01 C3 50 08 01 7F 00 00 01 C3 50 02 03");        // device management
    EXPECT_EQ(take(), (std::vector<std::string>{"knxd: 06 10 02 06 00 08 00 29", "knxd: 06 10 02 06 00 08 00 22"}));
    EXPECT_FALSE(server.connected());
}

TEST_F(TunnelServerTest, FramesAreAcknowledgedConfirmedAndPassedOnOnce)
{
    hear(Connect);
    take();
    hear(TunnelConnect(0));
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "knxd: 06 10 04 21 00 0A 04 01 00 00",
                          "knxd: 06 10 04 20 00 14 04 01 00 00 2E 00 BC 60 00 02 11 05 00 80",  // L_Data.con
                      }));
    EXPECT_EQ(bus, (std::vector<std::string>{"80"}));

    hear(TunnelConnect(0));  // our ack was lost: acknowledged again, not passed on
    EXPECT_EQ(take(), (std::vector<std::string>{"knxd: 06 10 04 21 00 0A 04 01 00 00"}));
    hear(TunnelConnect(5));  // out of order: dropped
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(bus.size(), 1u);

    server.indicate({knx::CemiCode::L_Data_ind, 0xB0, 0x60, 0x1105, 0x0002, {0xC2}});
    EXPECT_EQ(take(), (std::vector<std::string>{"knxd: 06 10 04 20 00 14 04 01 01 00 29 00 B0 60 11 05 00 02 00 C2"}));
}

TEST_F(TunnelServerTest, AClientWithoutHeartbeatLosesTheTunnel)
{
    hear(Connect, Knxd, 0);
    take();
    hear("06 10 02 07 00 10 01 00 08 01 7F 00 00 01 C3 50", Knxd, 100'000);  // CONNECTIONSTATE_REQUEST
    EXPECT_EQ(take(), (std::vector<std::string>{"knxd: 06 10 02 08 00 08 01 00"}));
    server.tick(219'999);
    EXPECT_TRUE(server.connected());
    server.tick(220'000);
    EXPECT_FALSE(server.connected());
    hear("06 10 02 07 00 10 01 00 08 01 7F 00 00 01 C3 50", Knxd, 220'001);
    EXPECT_EQ(take(), (std::vector<std::string>{"knxd: 06 10 02 08 00 08 01 21"})) << "E_CONNECTION_ID";
}

}  // namespace
}  // namespace lumar
