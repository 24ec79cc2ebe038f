// The device's side of device management, as a mask 0705 device answers a
// management tool: one client's transport connection with the memory,
// descriptor, property, authorization and restart services over it, and the
// broadcast A_IndividualAddress_Read while the device is in programming mode.
//
// - A_Memory_Write goes to the memory and has no response; at an access
//   level that does not allow it (FreeAccessLevel) it is acknowledged by the
//   transport layer, not written, and has no response either, as any write
//   outside verify mode. A_Memory_Read answers A_Memory_Response with the
//   bytes, or with no bytes when the memory refuses the address or length.
//   Reads are allowed at every level.
// - A_DeviceDescriptor_Read type 0 answers the mask version; any other type
//   answers the "unknown type" response.
// - A_PropertyValue_Read of the device object (index 0) answers
//   PID_OBJECT_TYPE, PID_SERIAL_NUMBER, PID_MANUFACTURER_ID, PID_PROGMODE,
//   PID_MAX_APDULENGTH and PID_HARDWARE_TYPE (element 1, or element 0: the
//   number of elements); any other object, property or element answers
//   A_PropertyValue_Response with count 0. A_PropertyValue_Write answers
//   count 0 too: nothing here can be written.
// - A_Authorize_Request: the key given at construction (none: the default
//   key FFFFFFFF, an unprotected device) grants KeyAccessLevel, any other key
//   FreeAccessLevel; the level holds for the rest of the connection and is
//   answered in A_Authorize_Response. A new connection starts at
//   KeyAccessLevel on an unprotected device, FreeAccessLevel on a protected
//   one. A_Key_Write answers KeyNotWritten: the key is the device's setting.
// - A_Restart (basic): the transport connection ends at once, without
//   T_Disconnect, as for a device that starts again; `restart` runs. A master
//   reset answers A_Restart_Response with "unsupported erase code".
// - Without a connection (T_Data_Individual to the device), the descriptor
//   and property reads are answered the same way, without a connection;
//   anything else is not (logged once).
// - A_PropertyDescription_Read of those properties (by identifier, or by
//   index with identifier 0) answers their type, one element, read at every
//   level and not written; any other answers no type (0) and no elements.
// - A_IndividualAddress_Read (broadcast) answers A_IndividualAddress_Response
//   (broadcast) while `programmingMode` says so; otherwise nothing. While it
//   does, A_IndividualAddress_Write gives the device its new address.
// - A_IndividualAddressSerialNumber_Read naming the device's serial number
//   answers A_IndividualAddressSerialNumber_Response (broadcast), and
//   A_IndividualAddressSerialNumber_Write naming it gives the device its new
//   address, in or out of programming mode. A new address (never a
//   coupler's, x.y.0) holds at once: `address()` answers it, and the
//   function set with setReaddressed() hears of it, to keep it.
// - Any other service is logged once (per service, for the server's life)
//   and answered as the standard has it for one a device does not support:
//   the transport layer's T_ACK and nothing more.
// Responses wait their turn: one numbered telegram at a time.
//
// Contract: as TransportConnection: synchronous, time passed in by the
// caller, tick() at nextDeadline(). Telegrams addressed to another device are
// ignored. The memory calls run inside received() and may take their time.
#pragma once

#include "knx/Application.h"
#include "knx/Properties.h"
#include "knx/TransportConnection.h"

#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace knx {

// What the device tells a management client about itself, and the key that
// guards its memory.
struct DeviceIdentity {
    std::uint16_t maskVersion = 0x0705;
    std::uint16_t manufacturerId = 0;
    std::array<std::uint8_t, SerialNumberSize> serialNumber{};
    std::array<std::uint8_t, HardwareTypeSize> hardwareType{};
    // A standard frame's APDU.
    std::uint16_t maxApduLength = 15;
    // None, or the default key: the device is not protected.
    std::optional<std::uint32_t> key;

    bool operator==(const DeviceIdentity&) const = default;
};

inline constexpr std::uint32_t DefaultKey = 0xFFFFFFFF;
// The level the key grants, and the level of a client without it: the
// conventional "free" level, at which the memory is not written.
inline constexpr std::uint8_t KeyAccessLevel = 0;
inline constexpr std::uint8_t FreeAccessLevel = 3;

class MemoryServer {
public:
    struct Memory {
        std::function<bool(std::uint16_t address, const std::uint8_t* bytes, std::size_t length)> write;
        std::function<bool(std::uint16_t address, std::uint8_t* bytes, std::size_t length)> read;
        // Whether the device is in programming mode now.
        std::function<bool()> programmingMode;
        // What the device does when it starts again, besides ending the connection.
        std::function<void()> restart;
    };
    using Send = std::function<void(IndividualAddress destination, const Tpdu& tpdu)>;
    using Broadcast = std::function<void(const Tpdu& tpdu)>;
    using Log = std::function<void(const std::string& line)>;
    using Readdressed = std::function<void(IndividualAddress address)>;

    MemoryServer(IndividualAddress own, DeviceIdentity identity, Memory memory, Send send, TransportTimes times = {});

    void received(IndividualAddress source, IndividualAddress destination, const Tpdu& tpdu, std::uint64_t nowMs);
    // A broadcast telegram (group address 0) from `source`.
    void receivedBroadcast(IndividualAddress source, const Tpdu& tpdu);
    void tick(std::uint64_t nowMs) { transport_.tick(nowMs); }
    std::optional<std::uint64_t> nextDeadline() const { return transport_.nextDeadline(); }

    // Where broadcast answers go; without it the device answers none.
    void setBroadcast(Broadcast broadcast) { broadcast_ = std::move(broadcast); }
    // The device's time, which its memory calls may move on (a read that
    // takes the line's time): a response starts its wait for the T_ACK when
    // it goes out. Without it, the time of the telegram that asked.
    void setClock(std::function<std::uint64_t()> now) { now_ = std::move(now); }
    // Who hears of a new individual address.
    void setReaddressed(Readdressed readdressed) { readdressed_ = std::move(readdressed); }
    // One line per service served and per connection opened or closed.
    void setLog(Log log) { log_ = std::move(log); }

    IndividualAddress address() const { return own_; }
    const DeviceIdentity& identity() const { return identity_; }
    const TransportConnection& connection() const { return transport_; }
    // The access level of the open connection.
    std::uint8_t accessLevel() const { return accessLevel_; }

private:
    void serveConnectionless(IndividualAddress source, const Bytes& bytes);
    void serve(const Bytes& bytes);
    void writeMemory(const Apdu& request);
    Apdu memoryRead(const MemoryAccess& access);
    Apdu descriptorRead(const Apdu& request) const;
    Apdu propertyRead(const PropertyAccess& access) const;
    Apdu propertyDescription(const PropertyDescription& asked) const;
    void readdress(IndividualAddress address, const std::string& why);
    void broadcast(const Apdu& apdu);
    std::optional<Bytes> propertyValue(std::uint8_t objectIndex, std::uint8_t propertyId) const;
    void authorize(const Apdu& request);
    void restart(const Apdu& request);
    // `key`: the APCI, with ConnectionlessKey for a service without a connection.
    void unsupported(std::uint16_t key, const std::string& name, const char* answer);
    bool protectedDevice() const;
    bool inProgrammingMode() const;
    void respond(const Apdu& response);
    void sendNext();
    void log(const std::string& line) const;

    IndividualAddress own_;
    DeviceIdentity identity_;
    Memory memory_;
    Send send_;
    TransportConnection transport_;
    std::deque<Bytes> responses_;
    std::uint64_t nowMs_ = 0;
    std::uint8_t accessLevel_ = KeyAccessLevel;
    std::set<std::uint16_t> reported_;  // unsupported services already logged
    Broadcast broadcast_;
    Readdressed readdressed_;
    std::function<std::uint64_t()> now_;
    Log log_;
};

}  // namespace knx
