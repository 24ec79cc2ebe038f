/*
 * Builds the gateway's default device from number ranges and checks whether a device can hold the
 * text blocks. One number decides everything about an entry: the range tests classify it, the item
 * helpers split it into slot and item, and the text functions word the result. NewGatewayDevice
 * runs this over both range tables, and MissingTextBlock later reads the numbers back out of the
 * parameter texts.
 */
#include "ets3/GatewayDevice.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace ets3host::gateway_device {

namespace {

// "Node 5" or "Group 3" for a slot index.
std::string SlotName(int slot)
{
    return slot < NodeSlotCount ? "Node " + std::to_string(slot) : "Group " + std::to_string(slot - NodeSlotCount);
}

constexpr int PerSlotCount = SlotCount * ObjectsPerSlot;  // numbers 1..480
constexpr int EmergencyCount = NodeSlotCount * EmergencyObjectsPerNode;

// The three ranges are 1..480, 490..1129 and 1130..1209; they do not overlap, so the order of the
// tests does not matter.
bool IsPerSlot(int n) { return n >= 1 && n <= PerSlotCount; }
bool IsEmergency(int n) { return n >= FirstEmergencyNumber && n < FirstEmergencyNumber + EmergencyCount; }
bool IsSlotEnable(int n) { return n >= FirstSlotEnableNumber && n < FirstSlotEnableNumber + SlotCount; }

// For the per-slot and emergency ranges: the slot and the item within it (from 1).
struct SlotItem {
    int slot;
    int item;
};
// Numbers start at 1, so one is taken off before dividing: 7 gives slot 1 item 1, 480 gives slot
// 79 item 6.
SlotItem PerSlotItem(int n) { return {(n - 1) / ObjectsPerSlot, (n - 1) % ObjectsPerSlot + 1}; }
// 490 gives node 0 item 1, 1129 gives node 63 item 10. Call it only after IsEmergency.
SlotItem EmergencyItem(int n)
{
    const int offset = n - FirstEmergencyNumber;
    return {offset / EmergencyObjectsPerNode, offset % EmergencyObjectsPerNode + 1};
}

// Both ends of a range are included, and the visiting order becomes the collection order.
template <class Visit>
void ForEachNumber(const std::array<NumberRange, 2>& ranges, Visit visit)
{
    for (const auto& range : ranges)
        for (int n = range.first; n <= range.last; ++n)
            visit(n);
}

}  // namespace

bool IsTextBlock(int number)
{
    return std::any_of(TextBlocks.begin(), TextBlocks.end(), [&](const TextBlock& b) { return b.number == number; });
}

std::string ParameterDescription(int number)
{
    for (const auto& block : TextBlocks)
        if (block.number == number)
            return std::string(block.description);
    if (IsPerSlot(number)) {
        const auto [slot, item] = PerSlotItem(number);
        return SlotName(slot) + " object " + std::to_string(item) + " enabled";
    }
    if (number == SceneNumber)
        return "Scene object enabled";
    if (IsEmergency(number)) {
        const auto [node, item] = EmergencyItem(number);
        return SlotName(node) + " emergency object " + std::to_string(item) + " enabled";
    }
    if (IsSlotEnable(number))
        return SlotName(number - FirstSlotEnableNumber) + " enabled";
    // No number in ParameterNumbers ends here; 486..489 would.
    return "Reserved";
}

std::string DefaultObjectName(int key)
{
    if (IsPerSlot(key)) {
        const auto [slot, item] = PerSlotItem(key);
        return SlotName(slot) + " object " + std::to_string(item);
    }
    if (key == SceneNumber)
        return "Scene";
    if (IsEmergency(key)) {
        const auto [node, item] = EmergencyItem(key);
        return SlotName(node) + " emergency object " + std::to_string(item);
    }
    if (IsSlotEnable(key))
        return SlotName(key - FirstSlotEnableNumber) + " status";
    return "Object " + std::to_string(key);
}

std::string ObjectFunctionText(int key)
{
    // Items count from 1, the array from 0: key 9 is item 3, "Brightness value".
    if (IsPerSlot(key))
        return std::string(SlotObjectFunctions[PerSlotItem(key).item - 1]);
    if (key == SceneNumber)
        return "Scene number";
    if (IsEmergency(key))
        return "Emergency function " + std::to_string(EmergencyItem(key).item);
    if (IsSlotEnable(key))
        return "Slot status";
    return "";
}

DeviceModel NewGatewayDevice()
{
    DeviceModel model;
    ForEachNumber(ParameterNumbers, [&](int n) {
        Parameter p;
        p.number = n;
        // The number must lead the text, since MissingTextBlock finds a block by it.
        p.text = std::to_string(n) + " " + ParameterDescription(n);
        // The type chosen here matters as much as the value: a text block starting as an integer
        // would be reported missing.
        p.value = IsTextBlock(n) ? ParameterValue(std::string()) : ParameterValue(std::int32_t{0});
        model.parameters.push_back(std::move(p));
    });
    ForEachNumber(ObjectKeys, [&](int key) {
        CommObject o;
        o.key = key;
        o.name = DefaultObjectName(key);
        o.functionText = ObjectFunctionText(key);
        o.communication = DefaultCommunication;
        o.write = DefaultWrite;
        model.commObjects.push_back(std::move(o));
    });
    return model;
}

}  // namespace ets3host::gateway_device

namespace ets3host::gateway_device {

// The plug-in lists at most 2047 parameters and reads a list entry's number
// from its first 24 characters, as strtol does.
std::optional<int> MissingTextBlock(const DeviceModel& device)
{
    constexpr std::size_t ListedParameters = 2047;
    constexpr std::size_t EntryChars = 24;
    // The pointers refer into `device` and are used only during this call.
    std::map<long, const Parameter*> carrier;
    for (std::size_t i = 0; i < std::min(device.parameters.size(), ListedParameters); ++i) {
        const Parameter& p = device.parameters[i];
        // A later entry with the same number replaces the earlier one. A text without a leading
        // number reads as 0, which is no block's number.
        carrier[std::strtol(p.text.substr(0, EntryChars).c_str(), nullptr, 10)] = &p;
    }
    for (const TextBlock& block : TextBlocks) {
        const auto found = carrier.find(block.number);
        // An integer in the last matching entry counts as missing, even if an earlier one held a
        // text.
        if (found == carrier.end() || !found->second->isText())
            return block.number;
    }
    return std::nullopt;
}

}  // namespace ets3host::gateway_device
