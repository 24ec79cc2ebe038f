#include "knx/MemoryServer.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace knx {

namespace {

// The device object's properties, in the order of their indexes: one
// element each, read at every level, none written.
struct DeviceProperty {
    PropertyId id;
    const char* name;
    PropertyDataType type;
};

constexpr DeviceProperty DeviceProperties[] = {
    {PID_OBJECT_TYPE, "PID_OBJECT_TYPE", PDT_UNSIGNED_INT},
    {PID_SERIAL_NUMBER, "PID_SERIAL_NUMBER", PDT_GENERIC_06},
    {PID_MANUFACTURER_ID, "PID_MANUFACTURER_ID", PDT_UNSIGNED_INT},
    {PID_PROGMODE, "PID_PROGMODE", PDT_BITSET8},
    {PID_MAX_APDULENGTH, "PID_MAX_APDULENGTH", PDT_UNSIGNED_INT},
    {PID_HARDWARE_TYPE, "PID_HARDWARE_TYPE", PDT_GENERIC_06},
};
constexpr std::uint16_t ElementsPerProperty = 1;

// Services without a connection are told apart from the same ones over a
// connection in the set of services already logged.
constexpr std::uint16_t ConnectionlessKey = 0x8000;

// A_Restart_Response's error code for a master reset we do not do.
constexpr std::uint8_t UnsupportedEraseCode = 0x02;

Bytes TwoBytes(std::uint16_t value)
{
    // High byte first: 0x0705 becomes 07 05.
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

}  // namespace

// The transport's callbacks capture `this`, so the server has to stay at the address where it was
// constructed. They run inside calls to transport_, and the closed one drops responses meant for
// the client that has gone.
MemoryServer::MemoryServer(IndividualAddress own, DeviceIdentity identity, Memory memory, Send send,
                           TransportTimes times)
    : own_(own),
      identity_(std::move(identity)),
      memory_(std::move(memory)),
      send_(std::move(send)),
      transport_(TransportConnection::Role::Server,
                 {[this](IndividualAddress to, const Tpdu& tpdu) { send_(to, tpdu); },
                  [this](const Bytes& apdu) { serve(apdu); }, [this] { sendNext(); },
                  [this](CloseCause cause) {
                      responses_.clear();
                      log(std::string("connection closed: ") + DescribeCloseCause(cause));
                  }},
                 times)
{}

void MemoryServer::received(IndividualAddress source, IndividualAddress destination, const Tpdu& tpdu,
                            std::uint64_t nowMs)
{
    if (destination != own_)
        return;
    // serve() and sendNext() are called back without a time, so this telegram's time is kept for
    // the sendData() they lead to.
    nowMs_ = nowMs;
    if (tpdu.type == TpduType::T_Data_Individual) {
        serveConnectionless(source, tpdu.apdu);
        return;
    }
    const bool wasOpen = transport_.open();
    transport_.received(source, tpdu, nowMs);
    // A new connection, or the partner starting afresh: the level is the
    // one every connection starts with.
    if (tpdu.type == TpduType::T_Connect && transport_.open() && transport_.partner() == source) {
        // The source check above keeps a second client's T_Connect, which the transport refuses,
        // from resetting the connected client's level. A partner that connects again loses a level
        // it gained by authorizing.
        accessLevel_ = protectedDevice() ? FreeAccessLevel : KeyAccessLevel;
        // The transport reopens for the same partner without running the closed callback, so
        // answers to requests from before are dropped here.
        responses_.clear();
    }
    if (!wasOpen && transport_.open())
        log("connection from " + FormatIndividualAddress(source));
    if (!transport_.open())
        responses_.clear();
}

void MemoryServer::receivedBroadcast(IndividualAddress source, const Tpdu& tpdu)
{
    if (tpdu.type != TpduType::T_Data_Individual || source == own_)
        return;
    const std::optional<Apdu> request = DecodeApdu(tpdu.apdu);
    if (!request) {
        unsupported(ApciOf(tpdu.apdu), "", "ignored");
        return;
    }
    const std::string from = " from " + FormatIndividualAddress(source);
    const bool ours = SerialNumberOf(*request) == identity_.serialNumber;
    switch (request->type) {
    // Only a device in programming mode answers or takes an address: that
    // is how a tool finds, and addresses, the one whose button was pressed.
    case ApduType::A_IndividualAddress_Read:
        if (!inProgrammingMode())
            return;
        log("A_IndividualAddress_Read" + from + ": in programming mode, answered");
        broadcast(IndividualAddressResponse());
        return;
    case ApduType::A_IndividualAddress_Write:
        if (inProgrammingMode())
            readdress(NewIndividualAddress(*request), DescribeApdu(*request) + from + ": in programming mode");
        return;
    // By serial number a tool reaches one device without its button.
    case ApduType::A_IndividualAddressSerialNumber_Read:
        if (!ours)
            return;
        log(DescribeApdu(*request) + from + ": ours, answered");
        broadcast(IndividualAddressSerialNumberResponse(identity_.serialNumber));
        return;
    case ApduType::A_IndividualAddressSerialNumber_Write:
        if (ours)
            readdress(NewIndividualAddress(*request), DescribeApdu(*request) + from + ": ours");
        return;
    default: unsupported(ApciCodeOf(request->type), ApduName(request->type), "ignored"); return;
    }
}

void MemoryServer::readdress(IndividualAddress address, const std::string& why)
{
    // A coupler's number is no device's; the broadcast addresses nobody.
    if ((address & 0xFF) == 0) {
        log(why + ": " + FormatIndividualAddress(address) + " is no device's address, not taken");
        return;
    }
    log(why + ": the device is now " + FormatIndividualAddress(address));
    own_ = address;
    if (readdressed_)
        readdressed_(address);
}

void MemoryServer::broadcast(const Apdu& apdu)
{
    if (broadcast_)
        broadcast_({TpduType::T_Data_Individual, 0, EncodeApdu(apdu)});
}

// What a device answers without a connection: who it is. Memory and keys
// want a connection.
void MemoryServer::serveConnectionless(IndividualAddress source, const Bytes& bytes)
{
    const std::optional<Apdu> request = DecodeApdu(bytes);
    std::optional<Apdu> response;
    if (request && request->type == ApduType::A_DeviceDescriptor_Read)
        response = descriptorRead(*request);
    else if (request && request->type == ApduType::A_PropertyValue_Read)
        response = propertyRead(PropertyFields(*request));
    else if (request && request->type == ApduType::A_PropertyDescription_Read)
        response = propertyDescription(PropertyDescriptionFields(*request));
    if (!response) {
        const std::string name = request ? std::string(ApduName(request->type)) + " without a connection" : "";
        unsupported(ConnectionlessKey | (request ? ApciCodeOf(request->type) : ApciOf(bytes)), name, "ignored");
        return;
    }
    log(DescribeApdu(*request) + " without a connection from " + FormatIndividualAddress(source));
    send_(source, {TpduType::T_Data_Individual, 0, EncodeApdu(*response)});
}

void MemoryServer::serve(const Bytes& bytes)
{
    const std::optional<Apdu> request = DecodeApdu(bytes);
    if (!request) {
        unsupported(ApciOf(bytes), "", "acknowledged, not answered");
        return;
    }
    switch (request->type) {
    case ApduType::A_Memory_Write: writeMemory(*request); break;
    case ApduType::A_Memory_Read:
        log(DescribeApdu(*request));
        respond(memoryRead(MemoryFields(*request)));
        break;
    case ApduType::A_DeviceDescriptor_Read:
        log(DescribeApdu(*request));
        respond(descriptorRead(*request));
        break;
    case ApduType::A_PropertyValue_Read: {
        const Apdu response = propertyRead(PropertyFields(*request));
        log(DescribeApdu(*request) +
            (PropertyFields(response).count == NoSuchProperty ? ": not there, answered with count 0" : ""));
        respond(response);
        break;
    }
    case ApduType::A_PropertyDescription_Read: {
        const Apdu response = propertyDescription(PropertyDescriptionFields(*request));
        log(DescribeApdu(*request) +
            (PropertyDescriptionFields(response).type == 0 ? ": not there, answered with no type" : ""));
        respond(response);
        break;
    }
    case ApduType::A_PropertyValue_Write: {
        const PropertyAccess p = PropertyFields(*request);
        unsupported(ApciCodeOf(request->type), ApduName(request->type), "answered with count 0");
        respond(PropertyValueResponse(p.objectIndex, p.propertyId, NoSuchProperty, p.start, {}));
        break;
    }
    case ApduType::A_Authorize_Request: authorize(*request); break;
    case ApduType::A_Key_Write:
        unsupported(ApciCodeOf(request->type), ApduName(request->type), "answered: key not written");
        respond(KeyResponse(KeyNotWritten));
        break;
    case ApduType::A_Restart: restart(*request); break;
    default: unsupported(ApciCodeOf(request->type), ApduName(request->type), "acknowledged, not answered"); break;
    }
}

void MemoryServer::writeMemory(const Apdu& request)
{
    // A higher number means fewer rights: level 0 may write, level 3 may not.
    if (accessLevel_ >= FreeAccessLevel) {
        log(DescribeApdu(request) + ": refused at access level " + std::to_string(accessLevel_));
        return;
    }
    log(DescribeApdu(request));
    const MemoryAccess access = MemoryFields(request);
    memory_.write(access.address, access.bytes.data(), access.bytes.size());
}

Apdu MemoryServer::memoryRead(const MemoryAccess& access)
{
    Bytes bytes(access.count);
    if (!memory_.read(access.address, bytes.data(), bytes.size()))
        bytes.clear();
    return MemoryResponse(access.address, bytes);
}

Apdu MemoryServer::descriptorRead(const Apdu& request) const
{
    if (request.parameter != 0)
        return DeviceDescriptorResponse(UnknownDescriptorType, {});
    return DeviceDescriptorResponse(0, TwoBytes(identity_.maskVersion));
}

Apdu MemoryServer::propertyRead(const PropertyAccess& access) const
{
    const std::optional<Bytes> value = propertyValue(access.objectIndex, access.propertyId);
    const auto none = [&] {
        return PropertyValueResponse(access.objectIndex, access.propertyId, NoSuchProperty, access.start, {});
    };
    // One element each: element 0 (how many there are) or element 1.
    if (!value || access.count != 1 || access.start > ElementsPerProperty)
        return none();
    // For the manufacturer id, start 0 gives 00 01, the number of elements, and start 1 gives the
    // two id bytes. Start 2, or a count of 2, was turned away above.
    const Bytes data = access.start == ElementCountIndex ? TwoBytes(ElementsPerProperty) : *value;
    return PropertyValueResponse(access.objectIndex, access.propertyId, 1, access.start, data);
}

std::optional<Bytes> MemoryServer::propertyValue(std::uint8_t objectIndex, std::uint8_t propertyId) const
{
    const bool known = std::any_of(std::begin(DeviceProperties), std::end(DeviceProperties),
                                   [propertyId](const DeviceProperty& p) { return p.id == propertyId; });
    if (objectIndex != DeviceObjectIndex || !known)
        return std::nullopt;
    switch (static_cast<PropertyId>(propertyId)) {
    case PID_OBJECT_TYPE: return TwoBytes(OT_DEVICE);
    case PID_SERIAL_NUMBER: return Bytes(identity_.serialNumber.begin(), identity_.serialNumber.end());
    case PID_MANUFACTURER_ID: return TwoBytes(identity_.manufacturerId);
    case PID_PROGMODE: return Bytes{static_cast<std::uint8_t>(inProgrammingMode() ? 1 : 0)};
    case PID_MAX_APDULENGTH: return TwoBytes(identity_.maxApduLength);
    case PID_HARDWARE_TYPE: return Bytes(identity_.hardwareType.begin(), identity_.hardwareType.end());
    }
    return std::nullopt;
}

// By identifier, or (identifier 0) by its index in the object. One that is
// not there is answered with its place and no type, no elements, no access.
Apdu MemoryServer::propertyDescription(const PropertyDescription& asked) const
{
    PropertyDescription answer{asked.objectIndex, asked.propertyId, asked.propertyIndex};
    const auto* found =
        std::find_if(std::begin(DeviceProperties), std::end(DeviceProperties), [&](const DeviceProperty& p) {
            return asked.propertyId == 0 ? &p - DeviceProperties == asked.propertyIndex : p.id == asked.propertyId;
        });
    if (asked.objectIndex != DeviceObjectIndex || found == std::end(DeviceProperties))
        return PropertyDescriptionResponse(answer);
    answer.propertyId = found->id;
    answer.propertyIndex = static_cast<std::uint8_t>(found - DeviceProperties);
    answer.type = found->type;
    answer.maxElements = ElementsPerProperty;
    answer.access = ReadFreeWriteKeyOnly;
    return PropertyDescriptionResponse(answer);
}

void MemoryServer::authorize(const Apdu& request)
{
    // Without a configured key the comparison is with DefaultKey, so even on an unprotected device
    // a client sending 00000001 ends up at level 3.
    const bool right = AuthorizeKey(request) == identity_.key.value_or(DefaultKey);
    // Set on failure too: a wrong key takes away the level an earlier right key granted on this
    // connection.
    accessLevel_ = right ? KeyAccessLevel : FreeAccessLevel;
    log(DescribeApdu(request) + ": " + (right ? "the device's key" : "not the device's key") + ", level " +
        std::to_string(accessLevel_));
    respond(AuthorizeResponse(accessLevel_));
}

void MemoryServer::restart(const Apdu& request)
{
    if (request.parameter == MasterReset) {
        unsupported(ApciOf(EncodeApdu(request)), "A_Restart (master reset)", "answered: unsupported erase code");
        respond(RestartResponse(UnsupportedEraseCode, 0));
        return;
    }
    log("A_Restart: the device starts again; the connection ends");
    // Inside the transport's delivery: its T_ACK is out, and it is left
    // closed when the delivery returns.
    transport_.forget();
    // forget() does not run the closed callback, which empties the queue in the other ways a
    // connection closes.
    responses_.clear();
    if (memory_.restart)
        memory_.restart();
}

// Logs a service the first time its key turns up and does nothing more. Any answer is sent by the
// caller, so repeated requests are treated alike while the log stays quiet.
void MemoryServer::unsupported(std::uint16_t key, const std::string& name, const char* answer)
{
    if (!reported_.insert(key).second)
        return;
    char code[16];
    // ConnectionlessKey is only a marker and is masked out of the text: key 0x8300 prints as APCI
    // 0x300.
    std::snprintf(code, sizeof code, "APCI 0x%03X", static_cast<unsigned>(key & ~ConnectionlessKey));
    log((name.empty() ? std::string(code) : name + " (" + code + ")") + " is not supported: " + answer +
        " (said once)");
}

bool MemoryServer::protectedDevice() const { return identity_.key.value_or(DefaultKey) != DefaultKey; }

bool MemoryServer::inProgrammingMode() const { return memory_.programmingMode && memory_.programmingMode(); }

// Queues first and sends second, so responses leave in the order of their requests. In OpenWait
// the queue is left alone until the matching T_ACK brings the confirmed callback, which calls
// sendNext().
void MemoryServer::respond(const Apdu& response)
{
    responses_.push_back(EncodeApdu(response));
    if (transport_.state() == TransportState::OpenIdle)
        sendNext();
}

void MemoryServer::sendNext()
{
    if (responses_.empty() || transport_.state() != TransportState::OpenIdle)
        return;
    const Bytes next = responses_.front();
    responses_.pop_front();
    transport_.sendData(next, now_ ? now_() : nowMs_);
}

void MemoryServer::log(const std::string& line) const
{
    if (log_)
        log_(line);
}

}  // namespace knx
