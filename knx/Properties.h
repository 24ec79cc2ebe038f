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

// The property service carries at most 15 elements in its 4-bit count.
inline constexpr std::uint8_t MaxPropertyElements = 15;

}  // namespace knx
