// lumar-gateway: the simulated gateway and its line as a KNX device behind a
// KNXnet/IP tunnelling server on UDP.
//
//   lumar-gateway --line FILE [--address ADDR] [--listen HOST:PORT]
//                 [--tunnels N] [--tunnel-address ADDR]
//   lumar-gateway --device FILE[@ADDR] --device FILE[@ADDR] ... [--listen ...]
//
// Several devices, each with its line file and address, sit on one KNX line
// behind the one interface; their telegrams share the line's time
// (KnxLine.h). `--line FILE --address ADDR` is `--device FILE@ADDR` first.
//
// Contract:
// - ParseGatewayCommandLine only reads its arguments.
// - RunGateway binds the UDP socket (and, where it can, joins the discovery
//   multicast group), then loads (or creates) the line file, prints one line
//   "lumar-gateway: listening on HOST:PORT as ADDR" to `log` and serves until
//   SIGTERM or SIGINT, then saves the line and answers 0. A socket it cannot
//   bind, or a line file it cannot use, ends it at once with one line and
//   status 1; nothing is created or saved then.
// - While it serves, the line file is written (atomically) within a second of
//   each change of the gears' state, or of the device's address (a tool's
//   A_IndividualAddress_Write), so a killed gateway loses nothing sent.
// - Every service the device serves and every DALI frame of the line is a
//   line on `log`. One thread; the gateway's bus time is a deadline of the
//   loop (DevicePace.h), so the tunnels are answered while the device works.
#pragma once

#include "knx/Address.h"

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tunnel {

inline constexpr int GatewayExitSuccess = 0;
inline constexpr int GatewayExitFailure = 1;
inline constexpr int GatewayExitUsage = 2;

inline constexpr const char* GatewayUsage =
    "usage: lumar-gateway --line FILE [--address ADDR] | --device FILE[@ADDR] ... "
    "[--listen HOST:PORT] [--tunnels N] [--tunnel-address ADDR]";

// How the interface names itself to discovery (KNXnet/IP device information).
inline constexpr const char* GatewayDeviceName = "lumar-gateway";

inline constexpr unsigned DefaultTunnels = 4;
inline constexpr unsigned MaxTunnels = 32;
// After a change of the gears' state the line file is written this soon.
inline constexpr std::uint64_t LineSaveDelayMs = 500;

inline constexpr unsigned MaxDevices = 16;

// One device on the line: its line file and address.
struct DeviceOptions {
    std::string line;
    knx::IndividualAddress address = 0x1105;
    bool addressGiven = false;
};

struct GatewayOptions {
    // The first device: --line and --address, or the first --device.
    std::string line;
    knx::IndividualAddress address = 0x1105;  // 1.1.5
    // --address was given: the device gets it, as a tool would give it. Not
    // given: the address the line file's device keeps (1.1.5 by default).
    bool addressGiven = false;
    // The devices after the first (--device), on the first one's line.
    std::vector<DeviceOptions> more;
    std::string host = "127.0.0.1";
    std::uint16_t port = 3671;
    unsigned tunnels = DefaultTunnels;
    // The first tunnel's address; none: the last device numbers of the line.
    std::optional<knx::IndividualAddress> tunnelAddress;
    bool help = false;
    bool version = false;
};

struct GatewayCommandLine {
    std::optional<GatewayOptions> options;
    std::string error;
};

GatewayCommandLine ParseGatewayCommandLine(const std::vector<std::string>& args);

// Every device, the first one first.
std::vector<DeviceOptions> DevicesOf(const GatewayOptions& options);
// Why these devices cannot share one line (addresses on two lines, one
// address twice); empty when they can.
std::string WhyNotOneLine(const std::vector<DeviceOptions>& devices);

// The tunnels' individual addresses: from the first tunnel address up, or by
// default the last `tunnels` device numbers of the gateway's line (with 1.1.5
// and 4 tunnels: 1.1.252 to 1.1.255), passing over the devices' own addresses.
// Empty when they do not fit into the line.
std::vector<knx::IndividualAddress> TunnelAddresses(const GatewayOptions& options);

int RunGateway(const GatewayOptions& options, std::ostream& log);

int GatewayMain(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace tunnel
