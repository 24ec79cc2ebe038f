// The interface objects' properties a management client reads from a
// device: the device object's identifiers, as the standard names and
// numbers them, and the types their values have.
//
// Declarations only; MemoryServer answers them, MemoryClient reads them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace knx {

// The device object is the first interface object of every device.
inline constexpr std::uint8_t DeviceObjectIndex = 0;
inline constexpr std::uint16_t OT_DEVICE = 0;

enum PropertyId : std::uint8_t {
    PID_OBJECT_TYPE = 1,
    PID_SERIAL_NUMBER = 11,
    PID_MANUFACTURER_ID = 12,
    PID_PROGMODE = 54,
    PID_MAX_APDULENGTH = 56,
    PID_HARDWARE_TYPE = 78,
};

// The sizes of their values (one element each).
inline constexpr std::size_t SerialNumberSize = 6;
inline constexpr std::size_t HardwareTypeSize = 6;

// Element 0 of a property holds its current number of elements, 2 bytes;
// a response of count 0 says the property (or the element) is not there.
inline constexpr std::uint16_t ElementCountIndex = 0;
inline constexpr std::uint8_t NoSuchProperty = 0;

// The types of their values, as a property description names them.
enum PropertyDataType : std::uint8_t {
    PDT_UNSIGNED_INT = 0x04,
    PDT_GENERIC_06 = 0x16,
    PDT_BITSET8 = 0x33,
};
// In a description: the type's bits, and the bit that says it can be written.
inline constexpr std::uint8_t PropertyTypeBits = 0x3F;
inline constexpr std::uint8_t WriteEnabledBit = 0x80;
// A description's access byte: read at every level (3), write at 0 only.
inline constexpr std::uint8_t ReadFreeWriteKeyOnly = 0x30;

// The property service carries at most 15 elements in its 4-bit count.
inline constexpr std::uint8_t MaxPropertyElements = 15;

}  // namespace knx
