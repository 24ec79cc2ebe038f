// The installation as one fixed 6378-byte record.
//
// 80 item slots of 73 bytes (node slots 0..63 indexed by DALI short address,
// group slots 64..79 indexed by 64 + group number), then a 538-byte tail. The
// plug-in decodes the same bytes and the ETS project stores them, so the
// layout is fixed to the byte: change nothing here without changing both
// deliverables and every stored project.
//
// The record is plain data; it never fails. Callers reach a slot's fields
// through the typed view(s) of RecordLayout.h and the installation-wide
// values through their accessors; bytes() is the record as stored, for the
// hex text, the transfer and whole-record copies and comparisons.
#pragma once

#include "installation/RecordLayout.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace record {

class ProjectRecord {
public:
    ProjectRecord() { clear(); }

    // All bytes 0, then every slot free.
    void clear();

    // The stored byte at `offset` of the record, read only.
    std::uint8_t at(std::size_t offset) const { return bytes_[offset]; }
    SlotView view(std::size_t s) { return slotIn(bytes_, s); }
    ConstSlotView view(std::size_t s) const { return slotIn(bytes_, s); }

    // Installation-wide values, kept in otherwise unused bytes of slot 0.
    std::uint8_t& clearParametersFlag() { return bytes_[ClearParametersFlag]; }
    std::uint8_t clearParametersFlag() const { return bytes_[ClearParametersFlag]; }
    std::uint8_t& cyclicFeedback() { return bytes_[CyclicFeedback]; }
    std::uint8_t cyclicFeedback() const { return bytes_[CyclicFeedback]; }

    // Whether the record holds nothing ever saved: slots 0 and 1 both have
    // Address 0, which no saved record has (a free slot is 255, and address 0
    // can live only in slot 0).
    bool looksNeverSaved() const { return view(0).address() == 0 && view(1).address() == 0; }

    bool isFree(std::size_t s) const { return view(s).isFree(); }
    bool isUsedNode(std::size_t s) const { return view(s).isUsedNode(); }
    bool isUsedGroup(std::size_t s) const { return view(s).isUsedGroup(); }

    // Slot of the (position+1)-th used node (resp. group) slot, counting all 80
    // slots upwards; NoSlot when there are not that many.
    std::uint8_t findNodeSlot(std::size_t position) const;
    std::uint8_t findGroupSlot(std::size_t position) const;

    std::size_t countNodes() const;   // used Kind-0 slots among 0..63
    std::size_t countGroups() const;  // used Kind-1 slots among 64..79

    // Delete an item: free the slot, mark it changed and zero its scenes,
    // parameters and memberships. Kind and DeviceType stay.
    void clearSlot(std::size_t s);

    // Slot `to` takes all bytes of slot `from`, which is left free, and
    // holds its own index as the address.
    void moveSlot(std::size_t from, std::size_t to);

    // Enter group g into the project if its slot is free. True when it was added.
    bool ensureGroup(std::size_t g);
    // Remove group g's slot (Address and Kind 255).
    void removeGroup(std::size_t g);
    // Whether any node slot 0..63 has membership in group g.
    bool groupHasMembers(std::size_t g) const;

    // Write the tail's texts (zero-terminated) and values; the rest of each
    // text field stays as it is.
    void writeTail();

    // The item slots as a copy, and that copy written back over them.
    ItemSlots itemSlots() const;
    void setItemSlots(const ItemSlots& slots);

    std::array<std::uint8_t, RecordSize>& bytes() { return bytes_; }
    const std::array<std::uint8_t, RecordSize>& bytes() const { return bytes_; }

private:
    std::array<std::uint8_t, RecordSize> bytes_{};
};

// Tree text of a node: the device type's pattern with the address filled in.
std::string nodeCaption(std::uint8_t deviceType, unsigned address);
// The device type's short name ("LED" for 6, "emergency" for 1, "several"
// for the MASK a gear of several types answers); none for a type without.
const char* deviceTypeName(std::uint8_t deviceType);
// Tree text of a group: "DALI Group  (G%d)".
std::string groupCaption(unsigned group);

}  // namespace record
