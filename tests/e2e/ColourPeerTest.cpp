// An independent peer for the simulated colour gear: a client on the pipe,
// in the configurator's place, drives it through the plug-in, the host and
// the gateway with the device type 8 commands as python-dali describes them
// (sde1000/python-dali, dali/gear/colour.py and dali/gear/general.py), not
// with this system's tables. Each command below is written out by hand from
// those classes: its _cmdval, devicetype 8 (so ENABLE DEVICE TYPE 8, C1 08,
// goes right before it), sendtwice, and the DTRs it uses (DTR0 A3, DTR1 C3,
// DTR2 C5). python-dali itself cannot run here (no package of it), so its
// frames are carried by hand; what answers them is the simulated gear.
#include "tests/e2e/HostHarness.h"
#include "tests/e2e/PipeStandIn.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>

namespace e2e {
namespace {

// One of python-dali's command classes, as data.
struct PeerCommand {
    const char* pythonClass;
    std::uint8_t cmdval;
    std::optional<std::uint8_t> devicetype;
    bool sendtwice;
};

// dali/gear/colour.py
constexpr PeerCommand SetTemporaryColourTemperature{"SetTemporaryColourTemperature", 231, 8, false};
constexpr PeerCommand Activate{"Activate", 226, 8, false};
constexpr PeerCommand QueryColourTypeFeatures{"QueryColourTypeFeatures", 249, 8, false};
constexpr PeerCommand QueryColourValue{"QueryColourValue", 250, 8, false};
constexpr PeerCommand QueryColourStatus{"QueryColourStatus", 248, 8, false};
// dali/gear/general.py
constexpr PeerCommand QueryActualLevel{"QueryActualLevel", 0xA0, std::nullopt, false};
constexpr PeerCommand QueryContentDTR0{"QueryContentDTR0", 0x98, std::nullopt, false};
constexpr PeerCommand IdentifyDevice{"IdentifyDevice", 0x25, std::nullopt, true};

// QueryColourValueDTR and the response bits, from colour.py.
constexpr std::uint8_t ColourTemperatureTC = 2;
constexpr std::uint8_t TcCapableBit = 1 << 1;                         // "Tc capable"
constexpr std::uint8_t ColourTypeColourTemperatureTcActive = 1 << 5;  // colour status

// The special commands' address bytes (general.py: DTR0, DTR1, EnableDeviceType).
constexpr std::uint8_t DTR0 = 0xA3;
constexpr std::uint8_t DTR1 = 0xC3;
constexpr std::uint8_t EnableDeviceType = 0xC1;

constexpr std::uint8_t Address = 6;  // short address: 2A+1 = 0x0D

class Peer {
public:
    explicit Peer(HostOnPipe& run) : run_(run) {}
    void Dtr0(std::uint8_t v) { run_.Dali(0xAA, DTR0, v); }
    void Dtr1(std::uint8_t v) { run_.Dali(0xAA, DTR1, v); }
    // The command to the gear; the answer when one came.
    std::optional<std::uint8_t> Send(const PeerCommand& c)
    {
        if (c.devicetype)
            run_.Dali(0xAA, EnableDeviceType, *c.devicetype);
        const DaliExchange e = run_.Dali(c.sendtwice ? 0xAB : 0xAA, 2 * Address + 1, c.cmdval);
        return e.d1 == 0xFF ? std::optional<std::uint8_t>(e.d2) : std::nullopt;
    }

private:
    HostOnPipe& run_;
};

TEST(ColourPeer, PythonDalisColourFramesSetATemperatureActivateItAndReadItBack)
{
    HostOnPipe run(R"({ "seed": 4, "gears": [ { "device_types": [6, 8], "short_address": 6,
                        "colour": { "tc_coolest_mirek": 153, "tc_warmest_mirek": 370 } } ] })");
    ASSERT_TRUE(run.Started());
    ASSERT_EQ(run.Connect(), 0) << run.host->Errors();
    Peer peer(run);

    const std::optional<std::uint8_t> features = peer.Send(QueryColourTypeFeatures);
    ASSERT_TRUE(features);
    EXPECT_EQ(*features, TcCapableBit) << "Tc capable, no xy, no primaries, no RGBWAF channels";

    // 3500 K is 286 mirek (0x011E): the value in DTR1:DTR0, then the command.
    peer.Dtr0(0x1E);
    peer.Dtr1(0x01);
    peer.Send(SetTemporaryColourTemperature);
    peer.Send(Activate);

    // As colour.py advises: QueryActualLevel first brings the report up to date.
    peer.Send(QueryActualLevel);
    peer.Dtr0(ColourTemperatureTC);
    const std::optional<std::uint8_t> high = peer.Send(QueryColourValue);
    const std::optional<std::uint8_t> low = peer.Send(QueryContentDTR0);
    ASSERT_TRUE(high && low);
    EXPECT_EQ(*high << 8 | *low, 286);
    const std::optional<std::uint8_t> status = peer.Send(QueryColourStatus);
    ASSERT_TRUE(status);
    EXPECT_NE(*status & ColourTypeColourTemperatureTcActive, 0);

    // IdentifyDevice once is refused (a configuration command), twice taken.
    peer.Send({"IdentifyDevice sent once", IdentifyDevice.cmdval, std::nullopt, false});
    run.Dali(0xAA, DTR0, 0);  // any frame between ends a pair
    ASSERT_EQ(run.Close(), 0) << run.host->Errors();
    std::ifstream saved(run.lineFile);
    const nlohmann::json gear = nlohmann::json::parse(saved)["gears"][0];
    EXPECT_FALSE(gear.contains("identify_until_ms"));
    EXPECT_EQ(gear["colour"]["shown"], nlohmann::json::parse(R"({"tc_mirek": 286})")) << "kept by the gateway";
}

TEST(ColourPeer, PythonDalisIdentifyDeviceSentTwiceReachesTheGear)
{
    HostOnPipe run(R"({ "seed": 4, "gears": [ { "device_type": 6, "short_address": 6 } ] })");
    ASSERT_TRUE(run.Started());
    ASSERT_EQ(run.Connect(), 0) << run.host->Errors();
    Peer(run).Send(IdentifyDevice);
    ASSERT_EQ(run.Close(), 0) << run.host->Errors();
    std::ifstream in(run.lineFile);
    const nlohmann::json gear = nlohmann::json::parse(in)["gears"][0];
    EXPECT_TRUE(gear.contains("identify_until_ms")) << gear.dump();
}

}  // namespace
}  // namespace e2e
