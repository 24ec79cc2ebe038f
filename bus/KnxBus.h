// The device connection to a real gateway: the host reaches the device at
// an individual address through knxd, over a transport connection of its
// own (knx/MemoryClient.h) on raw telegrams (KnxdLink.h).
//
// Contract:
// - open() makes the link to knxd, opens the transport connection and makes
//   sure of the device before anything is written (DeviceCheck.h): its
//   device descriptor must be the gateway's mask version, the key (setKey,
//   default FFFFFFFF) must grant a level that allows memory writes, and its
//   manufacturer ID and serial number are read (a device that does not tell
//   them is named "unknown", not refused). True when all of that holds; one
//   line "trace 4 knx: device 1.1.5: manufacturer 0x..., serial ..." names
//   it, and device() keeps what it told. A device refused is a failed open:
//   one line "trace 2 knx: <why>", and refusal() keeps the why. It is cheap
//   when all of that stands. close() disconnects and drops the link.
// - A new transport connection (after the device's idle time-out) is
//   authorized again before its first memory service.
// - writeMemory/readMemory run one memory service and return when it is
//   done or failed (a device that never acknowledges takes the 3 s time-out
//   and its repetitions). After a link or connection failure they fail at
//   once until the next open(), so that the plug-in answers fast and the
//   configurator sees a lost link. A connection the device closed for
//   idleness is opened again by the next service, after any pause: what
//   knxd holds is read before each service, and a T_Disconnect of the
//   connection before is not taken for the end of the new one
//   (StaleDisconnect.h). When knxd ended, open() opens it anew, so a knxd
//   started again is used by the next "Connect"; a service knxd's end
//   broke off, and the connection it ran on, are dropped with the old link
//   and never refuse the new one.
// - Each failure writes one line "trace 2 knx: <what>: <cause>" to `trace`;
//   each telegram a line "trace 4 knx: ..." with its bytes and meaning. The
//   key's bytes are never traced.
// - One thread; waits on the real clock (`clock` gives the time).
#pragma once

#include "bus/DeviceBus.h"
#include "bus/DeviceCheck.h"
// The gateway's clock seam; through Gateway.h, since the configurator has a
// Clock.h of its own and a program may see both folders.
#include "gateway/Gateway.h"
#include "bus/KnxdLink.h"
#include "bus/StaleDisconnect.h"
#include "knx/MemoryClient.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace knxbus {

class KnxBus final : public DeviceBus {
public:
    KnxBus(std::string url, knx::IndividualAddress device, std::ostream& trace,
           gateway::Clock& clock = gateway::realClock());
    ~KnxBus() override;

    bool open() override;
    void close() override;
    bool writeMemory(std::uint16_t address, const std::uint8_t* bytes, std::size_t length) override;
    bool readMemory(std::uint16_t address, std::uint8_t* bytes, std::size_t length) override;

    // The key for A_Authorize_Request (default DefaultKey).
    void setKey(std::uint32_t key) { key_ = key; }
    // What knxdProblem() tells to do when knxd is not running (default: the
    // window's "start it, then press Connect"); a program without the
    // window says what to run instead.
    void setKnxdRemedy(std::string remedy) { knxdRemedy_ = std::move(remedy); }
    // The device of the last open that passed the checks.
    const std::optional<ConnectedDevice>& device() const { return found_; }
    // Why the last refused open refused the device; cleared by one that passes.
    const std::optional<std::string>& refusal() const { return refusal_; }
    // Why knxd could not be used the last time it was needed (not running,
    // ended during the run), with what to do; nothing once a link stands.
    std::optional<std::string> knxdProblem() const;

private:
    bool checkDevice();
    bool authorize(const std::string& what);
    std::optional<knx::Bytes> readDeviceProperty(std::uint8_t propertyId, const char* name);
    bool refuse(const std::string& why);
    bool ensureAuthorized(const std::string& what);
    bool ensureLink();
    bool usable(const std::string& what);
    bool run();
    bool finish(const std::string& what);
    void pump(int waitMs);
    void send(knx::IndividualAddress destination, const knx::Tpdu& tpdu);
    void traceTelegram(const char* direction, knx::IndividualAddress partner, const knx::Tpdu& tpdu);
    void fail(const std::string& what, const std::string& cause);

    std::string url_;
    knx::IndividualAddress device_;
    std::ostream& trace_;
    gateway::Clock& clock_;
    std::unique_ptr<KnxdLink> link_;
    knx::MemoryClient client_;
    StaleDisconnect stale_;
    bool lost_ = true;  // no working connection until open() made one
    std::uint32_t key_ = DefaultKey;
    std::optional<ConnectedDevice> found_;
    std::optional<std::string> refusal_;
    std::uint64_t authorizedConnection_ = 0;  // the client's connection the key was given on
    std::string knxdProblem_;
    std::string knxdRemedy_ = StartKnxdThenConnect;
};

}  // namespace knxbus
