/*
 * Implements the operations on the stored record that span several fields or slots, from finding
 * and moving items to writing the tail. Address and Kind together decide whether a slot is in use
 * and as what, so entering or removing a group sets both and the searches test both. Captions and
 * type names come from one table of device types.
 */
#include "installation/ProjectRecord.h"

#include "common/TextFormat.h"

#include <algorithm>
#include <cstring>

namespace record {

namespace {

// The device types by number: the tree's text (any type without one reads
// as a ballast there), and the short name of the IEC 62386-2xx standard that
// defines the type, for readers of a program's output. MASK (255) is what a
// gear of several types answers when it could not list them.
struct DeviceTypeNames {
    std::uint8_t type;
    const char* caption;  // none: the tree shows a ballast
    const char* name;
};
constexpr DeviceTypeNames DeviceTypes[] = {
    {0, "DALI Balast", "fluorescent"},
    {1, "DALI Emergency Balast", "emergency"},
    {2, "DALI Discharge Balast", "discharge"},
    {3, "DALI Low Voltage Halogen Lamp", "low-voltage halogen"},
    {4, "DALI Dimmer", "incandescent"},
    {5, "DALI 1-10V Converter", "1-10 V"},
    {6, "DALI Led Module", "LED"},
    {7, "DALI Switching", "switching"},
    {8, nullptr, "colour"},
    {9, nullptr, "sequencer"},
    {255, nullptr, "several"},
};
static_assert(DeviceTypes[NamedDeviceTypes].caption == nullptr && DeviceTypes[NamedDeviceTypes - 1].caption);

const DeviceTypeNames* FindDeviceType(std::uint8_t type)
{
    for (const DeviceTypeNames& t : DeviceTypes)
        if (t.type == type)
            return &t;
    return nullptr;
}

}  // namespace

void ProjectRecord::clear()
{
    bytes_.fill(0);
    for (std::size_t s = 0; s < SlotCount; ++s)
        view(s).address() = FreeAddress;
}

std::uint8_t ProjectRecord::findNodeSlot(std::size_t position) const
{
    // seen advances on used slots only, since && stops before it: with nodes in slots 2, 5 and 9,
    // position 1 gives 5.
    std::size_t seen = 0;
    for (std::size_t s = 0; s < SlotCount; ++s)
        if (isUsedNode(s) && seen++ == position)
            return static_cast<std::uint8_t>(s);
    return NoSlot;
}

std::uint8_t ProjectRecord::findGroupSlot(std::size_t position) const
{
    std::size_t seen = 0;
    for (std::size_t s = 0; s < SlotCount; ++s)
        if (isUsedGroup(s) && seen++ == position)
            return static_cast<std::uint8_t>(s);
    return NoSlot;
}

std::size_t ProjectRecord::countNodes() const
{
    std::size_t n = 0;
    for (std::size_t s = 0; s < NodeSlots; ++s)
        n += isUsedNode(s);
    return n;
}

std::size_t ProjectRecord::countGroups() const
{
    std::size_t n = 0;
    for (std::size_t s = FirstGroupSlot; s < SlotCount; ++s)
        n += isUsedGroup(s);
    return n;
}

// On slot 0 the installation-wide bytes 2 and 71 survive, as neither lies in the ranges zeroed
// here.
void ProjectRecord::clearSlot(std::size_t s)
{
    const SlotView v = view(s);
    v.address() = FreeAddress;
    v.changed() = 1;
    std::ranges::fill(v.groupMembers(), 0);
    std::ranges::fill(v.sceneLevels(), 0);
    std::ranges::fill(v.params(), 0);
}

void ProjectRecord::moveSlot(std::size_t from, std::size_t to)
{
    // The source is freed first, so the copy carries 255 too and the address must be set
    // afterwards. It becomes the slot index, as node slots use it, while ensureGroup stores g.
    // from and to must differ, because the copied ranges may not overlap.
    view(from).address() = FreeAddress;
    std::ranges::copy(view(from).bytes(), view(to).bytes().begin());
    view(to).address() = static_cast<std::uint8_t>(to);
}

ItemSlots ProjectRecord::itemSlots() const
{
    ItemSlots copy{};
    std::copy_n(bytes_.begin(), ItemSlotBytes, copy.begin());
    return copy;
}

void ProjectRecord::setItemSlots(const ItemSlots& slots) { std::ranges::copy(slots, bytes_.begin()); }

bool ProjectRecord::ensureGroup(std::size_t g)
{
    const std::size_t s = FirstGroupSlot + g;
    if (!isFree(s))
        return false;
    // Group 3 gets slot 67 with Address 3. Kind must be set as well: after clear() it is 0, which
    // would make this a node.
    view(s).address() = static_cast<std::uint8_t>(g);
    view(s).kind() = KindGroup;
    return true;
}

void ProjectRecord::removeGroup(std::size_t g)
{
    const std::size_t s = FirstGroupSlot + g;
    view(s).address() = FreeAddress;
    view(s).kind() = KindNone;
}

bool ProjectRecord::groupHasMembers(std::size_t g) const
{
    // Free slots are not skipped; clearSlot zeroes memberships, so a node deleted that way no
    // longer counts as a member.
    for (std::size_t s = 0; s < NodeSlots; ++s)
        if (view(s).groupMember(g) == 1)
            return true;
    return false;
}

void ProjectRecord::writeTail()
{
    // "Dali Balast " takes bytes 6192 to 6203 and its zero 6204; a text must be shorter than its
    // field to leave room for that zero.
    for (const auto& t : TailTexts) {
        const std::size_t n = std::strlen(t.text);
        std::memcpy(&bytes_[t.offset], t.text, n);
        bytes_[t.offset + n] = 0;
    }
    std::copy(TailValues.begin(), TailValues.end(), bytes_.begin() + TailValuesOffset);
}

std::string nodeCaption(std::uint8_t deviceType, unsigned address)
{
    const DeviceTypeNames* named = FindDeviceType(deviceType);
    // The fallback row is taken by index, so type 0 has to stay first in DeviceTypes. Type 6 at
    // address 12 gives "DALI Led Module (A12)", type 8 gives "DALI Balast (A12)".
    const char* caption = named && named->caption ? named->caption : DeviceTypes[DeviceTypeBallast].caption;
    return text::format("%s (A%u)", caption, address);
}

const char* deviceTypeName(std::uint8_t deviceType)
{
    const DeviceTypeNames* named = FindDeviceType(deviceType);
    return named ? named->name : nullptr;
}

std::string groupCaption(unsigned group) { return text::format("DALI Group  (G%u)", group); }

}  // namespace record
