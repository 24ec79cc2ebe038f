// lumar-gateway: the simulated gateway and its line as a KNX device behind a
// KNXnet/IP tunnelling server on UDP.
//
//   lumar-gateway --line FILE [--address ADDR] [--listen HOST:PORT]
//
// Contract:
// - ParseGatewayCommandLine only reads its arguments.
// - RunGateway loads (or creates) the line file, binds the UDP socket, prints
//   one line "lumar-gateway: listening on HOST:PORT as ADDR" to `log` and
//   serves until SIGTERM or SIGINT, then saves the line and answers 0. A line
//   file it cannot use, or a socket it cannot bind, ends it at once with one
//   line and status 1; nothing is saved then.
// - Every service the device serves and every DALI frame of the line is a
//   line on `log`. One thread; the gateway spends the line's bus time on the
//   real clock while it serves a telegram.
#pragma once

#include "knx/Address.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lumar {

inline constexpr int GatewayExitSuccess = 0;
inline constexpr int GatewayExitFailure = 1;
inline constexpr int GatewayExitUsage = 2;

inline constexpr const char* GatewayUsage = "usage: lumar-gateway --line FILE [--address ADDR] [--listen HOST:PORT]";

struct GatewayOptions {
    std::string line;
    knx::IndividualAddress address = 0x1105;  // 1.1.5
    std::string host = "127.0.0.1";
    std::uint16_t port = 3671;
    bool help = false;
    bool version = false;
};

struct GatewayCommandLine {
    std::optional<GatewayOptions> options;
    std::string error;
};

GatewayCommandLine ParseGatewayCommandLine(const std::vector<std::string>& args);

int RunGateway(const GatewayOptions& options, std::ostream& log);

int GatewayMain(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace lumar
