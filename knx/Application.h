// The application layer's telegrams (APDU) a management client and a device
// exchange over a transport connection: memory read, write and response,
// device descriptor read and response.
//
// Each service is a 4-bit APCI code (bits 9..6 of the 10-bit APCI) whose low
// six bits carry a parameter: the byte count of a memory service, the
// descriptor type of a descriptor service. Bytes as in Transport.h: the
// first byte holds only the APCI's two high bits. Pure functions; the codes
// are in one table.
#pragma once

#include "knx/Transport.h"

#include <cstdint>
#include <optional>
#include <string>

namespace knx {

enum class ApduType : std::uint8_t {
    A_Memory_Read,
    A_Memory_Response,
    A_Memory_Write,
    A_DeviceDescriptor_Read,
    A_DeviceDescriptor_Response,
};

// A memory service names at most 63 bytes; a standard frame carries 12.
inline constexpr std::uint8_t MaxMemoryBytes = 12;
// A_DeviceDescriptor_Response with this type: the type asked for is unknown.
inline constexpr std::uint8_t UnknownDescriptorType = 0x3F;

struct Apdu {
    ApduType type = ApduType::A_Memory_Read;
    std::uint8_t parameter = 0;  // 6 bits: memory byte count, or descriptor type
    Bytes data;                  // after the APCI: memory address and bytes, or descriptor

    bool operator==(const Apdu&) const = default;
};

Apdu MemoryRead(std::uint16_t address, std::uint8_t count);
Apdu MemoryWrite(std::uint16_t address, const Bytes& bytes);
Apdu MemoryResponse(std::uint16_t address, const Bytes& bytes);
Apdu DeviceDescriptorRead(std::uint8_t type);
Apdu DeviceDescriptorResponse(std::uint8_t type, const Bytes& descriptor);

Bytes EncodeApdu(const Apdu& apdu);
// Nothing for an unknown APCI or a memory service whose length does not
// match its count (a read has the address only; a write or response the
// address and exactly `count` bytes).
std::optional<Apdu> DecodeApdu(const Bytes& bytes);

// The memory service's fields, from a decoded memory APDU.
struct MemoryAccess {
    std::uint16_t address = 0;
    std::uint8_t count = 0;
    Bytes bytes;  // write and response only
};
MemoryAccess MemoryFields(const Apdu& apdu);

// "A_Memory_Write 0xF123 8 bytes", "A_DeviceDescriptor_Read type 0".
std::string DescribeApdu(const Apdu& apdu);

}  // namespace knx
