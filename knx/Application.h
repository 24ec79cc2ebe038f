// The application layer's telegrams (APDU) a management client and a device
// exchange: memory, descriptor, property, authorization, restart and the
// individual address services, and the names of the others a device may be
// sent.
//
// Each service has a 10-bit APCI. The older services use only the high four
// bits and carry a parameter in the low six (the byte count of a memory
// service, the descriptor type); the others use all ten bits, A_Restart one
// for its restart type. Bytes as in Transport.h: the first byte holds only
// the APCI's two high bits. Pure functions; the codes and the length each
// service has are in one table.
#pragma once

#include "knx/Address.h"
#include "knx/Properties.h"
#include "knx/Transport.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace knx {

enum class ApduType : std::uint8_t {
    A_GroupValue_Read,
    A_GroupValue_Response,
    A_GroupValue_Write,
    A_IndividualAddress_Write,
    A_IndividualAddress_Read,
    A_IndividualAddress_Response,
    A_ADC_Read,
    A_ADC_Response,
    A_Memory_Read,
    A_Memory_Response,
    A_Memory_Write,
    A_UserMemory_Read,
    A_UserMemory_Response,
    A_UserMemory_Write,
    A_UserMemoryBit_Write,
    A_UserManufacturerInfo_Read,
    A_UserManufacturerInfo_Response,
    A_DeviceDescriptor_Read,
    A_DeviceDescriptor_Response,
    A_Restart,
    A_Restart_Response,
    A_MemoryBit_Write,
    A_Authorize_Request,
    A_Authorize_Response,
    A_Key_Write,
    A_Key_Response,
    A_PropertyValue_Read,
    A_PropertyValue_Response,
    A_PropertyValue_Write,
    A_PropertyDescription_Read,
    A_PropertyDescription_Response,
    A_NetworkParameter_Read,
    A_NetworkParameter_Response,
    A_IndividualAddressSerialNumber_Read,
    A_IndividualAddressSerialNumber_Response,
    A_IndividualAddressSerialNumber_Write,
    A_DomainAddress_Write,
    A_DomainAddress_Read,
    A_DomainAddress_Response,
    A_DomainAddressSelective_Read,
    A_NetworkParameter_Write,
    A_Link_Read,
    A_Link_Response,
    A_Link_Write,
};

// A memory service names at most 63 bytes; a standard frame carries 12.
inline constexpr std::uint8_t MaxMemoryBytes = 12;
// A_DeviceDescriptor_Response with this type: the type asked for is unknown.
inline constexpr std::uint8_t UnknownDescriptorType = 0x3F;
// A_Restart's restart type (its APCI's lowest bit).
inline constexpr std::uint8_t BasicRestart = 0;
inline constexpr std::uint8_t MasterReset = 1;
// A_Key_Response with this level: the key was not written.
inline constexpr std::uint8_t KeyNotWritten = 0xFF;

struct Apdu {
    ApduType type = ApduType::A_Memory_Read;
    std::uint8_t parameter = 0;  // the APCI's parameter bits: memory byte count, descriptor or restart type
    Bytes data;                  // after the APCI

    bool operator==(const Apdu&) const = default;
};

Apdu MemoryRead(std::uint16_t address, std::uint8_t count);
Apdu MemoryWrite(std::uint16_t address, const Bytes& bytes);
Apdu MemoryResponse(std::uint16_t address, const Bytes& bytes);
Apdu DeviceDescriptorRead(std::uint8_t type);
Apdu DeviceDescriptorResponse(std::uint8_t type, const Bytes& descriptor);
Apdu IndividualAddressRead();
Apdu IndividualAddressResponse();
// Broadcast: the new address of the devices in programming mode.
Apdu IndividualAddressWrite(IndividualAddress address);
// Broadcast services that name a device by its serial number.
using SerialNumber = std::array<std::uint8_t, SerialNumberSize>;
Apdu IndividualAddressSerialNumberRead(const SerialNumber& serial);
Apdu IndividualAddressSerialNumberResponse(const SerialNumber& serial);
Apdu IndividualAddressSerialNumberWrite(const SerialNumber& serial, IndividualAddress address);
// The address A_IndividualAddress_Write or A_IndividualAddressSerialNumber_Write gives.
IndividualAddress NewIndividualAddress(const Apdu& apdu);
// The serial number the serial-number services name.
SerialNumber SerialNumberOf(const Apdu& apdu);
Apdu Restart();
Apdu RestartResponse(std::uint8_t errorCode, std::uint16_t processTime);
Apdu AuthorizeRequest(std::uint32_t key);
Apdu AuthorizeResponse(std::uint8_t level);
Apdu KeyResponse(std::uint8_t level);
Apdu PropertyValueRead(std::uint8_t objectIndex, std::uint8_t propertyId, std::uint8_t count, std::uint16_t start);
Apdu PropertyValueResponse(std::uint8_t objectIndex, std::uint8_t propertyId, std::uint8_t count, std::uint16_t start,
                           const Bytes& data);

Bytes EncodeApdu(const Apdu& apdu);
// Nothing for an APCI no service has, or data whose length does not fit the
// service (a memory read has the address only; a write or response the
// address and exactly `count` bytes; an authorization request its reserved
// byte and the key ...).
std::optional<Apdu> DecodeApdu(const Bytes& bytes);
// The 10-bit APCI of an APDU's bytes (0 when there are fewer than two).
std::uint16_t ApciOf(const Bytes& bytes);
// "A_Memory_Write": the standard's name; 0x280: its APCI without parameter bits.
const char* ApduName(ApduType type);
std::uint16_t ApciCodeOf(ApduType type);

// The memory service's fields, from a decoded memory APDU.
struct MemoryAccess {
    std::uint16_t address = 0;
    std::uint8_t count = 0;
    Bytes bytes;  // write and response only
};
MemoryAccess MemoryFields(const Apdu& apdu);

// The property service's fields: the object's index in the device, the
// property identifier, the element count (4 bits) and the first element
// (12 bits; element 0 is the current number of elements).
struct PropertyAccess {
    std::uint8_t objectIndex = 0;
    std::uint8_t propertyId = 0;
    std::uint8_t count = 0;
    std::uint16_t start = 0;
    Bytes data;  // response and write only
};
PropertyAccess PropertyFields(const Apdu& apdu);

// A property's description: where it is (object index, identifier, its
// index in the object), its type, whether it can be written, how many
// elements it can hold and the access levels (read in the high nibble,
// write in the low).
struct PropertyDescription {
    std::uint8_t objectIndex = 0;
    std::uint8_t propertyId = 0;
    std::uint8_t propertyIndex = 0;
    bool writeEnabled = false;
    std::uint8_t type = 0;  // PropertyDataType
    std::uint16_t maxElements = 0;
    std::uint8_t access = 0;
    bool operator==(const PropertyDescription&) const = default;
};
// A_PropertyDescription_Read: by identifier, or (identifier 0) by index.
Apdu PropertyDescriptionRead(std::uint8_t objectIndex, std::uint8_t propertyId, std::uint8_t propertyIndex);
Apdu PropertyDescriptionResponse(const PropertyDescription& description);
// The fields of a description read (objectIndex, propertyId, propertyIndex) or response.
PropertyDescription PropertyDescriptionFields(const Apdu& apdu);

// The key of A_Authorize_Request (after its reserved byte), the level of
// A_Authorize_Response or A_Key_Response.
std::uint32_t AuthorizeKey(const Apdu& apdu);
std::uint8_t AccessLevel(const Apdu& apdu);

// "A_Memory_Write 0xF123 8 bytes", "A_DeviceDescriptor_Read type 0",
// "A_PropertyValue_Read object 0 PID 12 count 1 start 1". A key is never
// shown: "A_Authorize_Request (key not shown)".
std::string DescribeApdu(const Apdu& apdu);

}  // namespace knx
