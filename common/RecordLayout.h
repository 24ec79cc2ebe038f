// The layout of the installation record, to the byte.
//
// 80 item slots of 73 bytes (node slots 0..63 indexed by DALI short address,
// group slots 64..79 indexed by 64 + group number), then a 538-byte tail. The
// configurator writes it, the plug-in decodes it when it sets up the
// gateway's KNX side, and the engineering project stores it as hex text, so
// both deliverables take the offsets from here: change nothing without
// changing both and every stored project.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace record {


inline constexpr std::size_t SlotSize = 73;
inline constexpr std::size_t SlotCount = 80;
inline constexpr std::size_t NodeSlots = 64;        // slots 0..63
inline constexpr std::size_t FirstGroupSlot = 64;   // slots 64..79
inline constexpr std::size_t GroupCount = 16;
inline constexpr std::size_t SceneCount = 16;
inline constexpr std::size_t TailOffset = SlotCount * SlotSize;  // 5840
inline constexpr std::size_t RecordSize = 6378;
inline constexpr std::size_t ScriptSize = 6144;

inline constexpr std::uint8_t FreeAddress = 255;
inline constexpr std::uint8_t NoSlot = 255;  // answer of the find operations

// Field offsets inside a slot.
namespace field {
inline constexpr std::size_t Address = 0;
inline constexpr std::size_t Kind = 1;
inline constexpr std::size_t Reserved13 = 13;
inline constexpr std::size_t DeviceType = 14;
inline constexpr std::size_t SceneLevel = 15;   // 16 bytes
inline constexpr std::size_t Param = 31;        // 16 bytes
inline constexpr std::size_t GroupMember = 47;  // 16 bytes
inline constexpr std::size_t Changed = 68;
inline constexpr std::size_t TreePosition = 72;
}  // namespace field

// The gateway's per-node parameters inside Param.
namespace param {
inline constexpr std::size_t SwitchOnBehaviour = 31;  // 0 = last value, n = n %
inline constexpr std::size_t AllowNewBrightness = 32; // 0 = Yes, 1 = No
inline constexpr std::size_t OnAndFadeTime = 33;      // low nibble switch-on time, high nibble fade time
inline constexpr std::size_t SwitchOffTime = 34;      // 0..15
}  // namespace param

inline constexpr std::uint8_t KindNode = 0;
inline constexpr std::uint8_t KindGroup = 1;

// Installation-wide values kept in otherwise unused bytes of slot 0.
inline constexpr std::size_t ClearParametersFlag = 2;
inline constexpr std::size_t CyclicFeedback = 71;

// DALI device types the tree names (IEC 62386 part 2xx numbering).
inline constexpr std::uint8_t DeviceTypeBallast = 0;
inline constexpr std::uint8_t DeviceTypeEmergency = 1;

// Tail layout: name prefixes the plug-in uses for the KNX objects, and the
// object values it writes.
struct TailText {
    std::size_t offset;
    std::size_t length;
    const char* text;
};
inline constexpr std::array<TailText, 8> TailTexts{{
    {6192, 15, "Dali Balast "},
    {6207, 15, "Dali group "},
    {6222, 25, "Dali Emergency "},
    {6247, 25, " "},
    {6272, 25, " "},
    {6297, 25, " "},
    {6322, 25, " "},
    {6347, 25, " "},
}};
inline constexpr std::size_t TailValuesOffset = 6372;
inline constexpr std::array<std::uint8_t, 6> TailValues{0xB7, 0x4F, 0xB7, 0x4F, 0xB7, 0x4F};

}  // namespace record
