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
#include <span>

namespace record {

inline constexpr std::size_t SlotSize = 73;
inline constexpr std::size_t SlotCount = 80;
inline constexpr std::size_t NodeSlots = 64;       // slots 0..63
inline constexpr std::size_t FirstGroupSlot = 64;  // slots 64..79
inline constexpr std::size_t GroupCount = 16;
inline constexpr std::size_t SceneCount = 16;
inline constexpr std::size_t ParamCount = 16;  // the gateway's parameter bytes of a slot
// The item slots, nodes and groups, as one area: what a commissioning run
// copies aside and merges back.
inline constexpr std::size_t ItemSlotBytes = SlotCount * SlotSize;
inline constexpr std::size_t TailOffset = ItemSlotBytes;
inline constexpr std::size_t TailSize = 538;
inline constexpr std::size_t RecordSize = TailOffset + TailSize;
static_assert(ItemSlotBytes == 5840 && RecordSize == 6378, "the stored format");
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
inline constexpr std::size_t Param = 31;        // ParamCount bytes
inline constexpr std::size_t GroupMember = 47;  // 16 bytes
inline constexpr std::size_t Changed = 68;
inline constexpr std::size_t TreePosition = 72;
}  // namespace field

// The gateway's per-node parameters inside Param.
namespace param {
inline constexpr std::size_t SwitchOnBehaviour = 31;   // 0 = last value, n = n %
inline constexpr std::size_t AllowNewBrightness = 32;  // 0 = Yes, 1 = No
inline constexpr std::size_t OnAndFadeTime = 33;       // low nibble switch-on time, high nibble fade time
inline constexpr std::size_t SwitchOffTime = 34;       // 0..15

// The two times share byte 33, four bits each.
inline constexpr std::uint8_t TimeMask = 0x0F;
inline constexpr unsigned FadeTimeShift = 4;
constexpr std::uint8_t switchOnTime(std::uint8_t onAndFade) { return onAndFade & TimeMask; }
constexpr std::uint8_t fadeTime(std::uint8_t onAndFade)
{
    return static_cast<std::uint8_t>(onAndFade >> FadeTimeShift);
}
constexpr std::uint8_t withSwitchOnTime(std::uint8_t onAndFade, std::uint8_t seconds)
{
    return static_cast<std::uint8_t>((onAndFade & ~TimeMask & 0xFF) | (seconds & TimeMask));
}
constexpr std::uint8_t withFadeTime(std::uint8_t onAndFade, std::uint8_t seconds)
{
    return static_cast<std::uint8_t>((onAndFade & TimeMask) | ((seconds & TimeMask) << FadeTimeShift));
}

// A stored value the editor's list does not offer reads as its first entry.
inline constexpr std::uint8_t MaxAllowNewBrightness = 1;
inline constexpr std::uint8_t MaxSwitchOffTime = 15;
constexpr std::uint8_t shownAllowNewBrightness(std::uint8_t v) { return v > MaxAllowNewBrightness ? 0 : v; }
constexpr std::uint8_t shownSwitchOffTime(std::uint8_t v) { return v > MaxSwitchOffTime ? 0 : v; }
}  // namespace param

// Where field `f` of slot `s` lies, in the record and in any copy of its
// item slots: the one place a slot's bytes are found by arithmetic.
constexpr std::size_t offsetOf(std::size_t s, std::size_t f = 0) { return s * SlotSize + f; }

// The tree position commissioning writes: the item's index under "DALI
// Lights", counted from 64.
inline constexpr std::size_t TreePositionBase = 64;
constexpr std::uint8_t treePosition(int index)
{
    return static_cast<std::uint8_t>(index + static_cast<int>(TreePositionBase));
}

inline constexpr std::uint8_t KindNode = 0;
inline constexpr std::uint8_t KindGroup = 1;
inline constexpr std::uint8_t KindNone = 255;  // a removed group's slot

// Installation-wide values kept in otherwise unused bytes of slot 0.
inline constexpr std::size_t ClearParametersFlag = 2;
inline constexpr std::size_t CyclicFeedback = 71;

// DALI device types the tree names (IEC 62386 part 2xx numbering).
inline constexpr std::uint8_t DeviceTypeBallast = 0;
inline constexpr std::uint8_t DeviceTypeEmergency = 1;
// The tree has a caption for the types below this one; any other reads as a ballast.
inline constexpr std::uint8_t NamedDeviceTypes = 8;

// A copy of the item slots (the record's first ItemSlotBytes bytes).
using ItemSlots = std::array<std::uint8_t, ItemSlotBytes>;

// One slot of the record or of a copy of its item slots, by field: every
// field the layout names has its accessor here, so no caller counts bytes.
// `Byte` is std::uint8_t or const std::uint8_t; the view does not own the
// bytes. bytes() is the slot as stored, for code that copies or compares it
// whole.
template <typename Byte>
class BasicSlotView {
public:
    explicit constexpr BasicSlotView(Byte* slotStart) : p_(slotStart) {}
    constexpr Byte& address() const { return p_[field::Address]; }
    constexpr Byte& kind() const { return p_[field::Kind]; }
    constexpr Byte& reserved13() const { return p_[field::Reserved13]; }
    constexpr Byte& deviceType() const { return p_[field::DeviceType]; }
    constexpr Byte& changed() const { return p_[field::Changed]; }
    constexpr Byte& treePosition() const { return p_[field::TreePosition]; }
    constexpr bool isFree() const { return address() == FreeAddress; }
    constexpr bool isUsedNode() const { return !isFree() && kind() == KindNode; }
    constexpr bool isUsedGroup() const { return !isFree() && kind() == KindGroup; }

    constexpr Byte& sceneLevel(std::size_t scene) const { return sceneLevels()[scene]; }
    constexpr Byte& groupMember(std::size_t group) const { return groupMembers()[group]; }
    constexpr std::span<Byte, SceneCount> sceneLevels() const
    {
        return std::span<Byte, SceneCount>(p_ + field::SceneLevel, SceneCount);
    }
    constexpr std::span<Byte, GroupCount> groupMembers() const
    {
        return std::span<Byte, GroupCount>(p_ + field::GroupMember, GroupCount);
    }

    // The gateway's parameters of a node (param:: above), and all of them.
    constexpr Byte& switchOnBehaviour() const { return p_[param::SwitchOnBehaviour]; }
    constexpr Byte& allowNewBrightness() const { return p_[param::AllowNewBrightness]; }
    constexpr Byte& onAndFadeTime() const { return p_[param::OnAndFadeTime]; }
    constexpr Byte& switchOffTime() const { return p_[param::SwitchOffTime]; }
    constexpr std::span<Byte, ParamCount> params() const
    {
        return std::span<Byte, ParamCount>(p_ + field::Param, ParamCount);
    }

    constexpr std::span<Byte, SlotSize> bytes() const { return std::span<Byte, SlotSize>(p_, SlotSize); }

private:
    Byte* p_;
};
using SlotView = BasicSlotView<std::uint8_t>;
using ConstSlotView = BasicSlotView<const std::uint8_t>;

// Slot s of a buffer that begins with the item slots: the record's bytes or
// an ItemSlots copy.
template <std::size_t N>
constexpr SlotView slotIn(std::array<std::uint8_t, N>& bytes, std::size_t s)
{
    static_assert(N >= ItemSlotBytes);
    return SlotView(bytes.data() + offsetOf(s));
}
template <std::size_t N>
constexpr ConstSlotView slotIn(const std::array<std::uint8_t, N>& bytes, std::size_t s)
{
    static_assert(N >= ItemSlotBytes);
    return ConstSlotView(bytes.data() + offsetOf(s));
}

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
