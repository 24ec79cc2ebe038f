// What ets3-host tells the configurator it starts (through the plug-in, by
// the environment the configurator inherits): the plug-in's pipe has no
// message that names the project or the gateway. Read by the window's title
// and status line, the session logs and the report.
#pragma once

namespace run_environment {

// The project file's absolute path.
inline constexpr const char* ProjectFile = "LUMAR_PROJECT_FILE";
// The gateway in words: "1.1.5 via local:/run/knx" for a real gateway
// through knxd, "simulated line /path/project.db.line.json" for the
// simulated one.
inline constexpr const char* Gateway = "LUMAR_GATEWAY";
// For the report: the gateway's individual address, and the bus it is
// reached on ("none (simulated gateway)" and the line file for the
// simulated one).
inline constexpr const char* GatewayAddress = "LUMAR_GATEWAY_ADDRESS";
inline constexpr const char* GatewayBus = "LUMAR_GATEWAY_BUS";
// Which device the gateway is, known only once the host connected to it: the
// file in the run's own folder that the host writes then
// (common/DeviceIdentity.h).
inline constexpr const char* DeviceFile = "LUMAR_DEVICE_FILE";
// Why the device connection could not be opened, in the host's words, while
// it cannot: the file beside it that the host writes then
// (common/LinkProblem.h).
inline constexpr const char* LinkFile = "LUMAR_LINK_FILE";

}  // namespace run_environment
