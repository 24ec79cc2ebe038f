// The gateway device as a new project holds it: which parameters and
// communication objects it has, what they are called and what they hold
// before anybody changed them.
//
// The numbering follows the gateway's application: 80 slots (node slots 0..63
// by DALI short address, group slots 64..79 for groups 0..15), six per-slot
// objects each, one scene object, ten emergency objects per node, one enable
// per slot, and sixteen text parameters that carry the configurator's data.
// Pure data; nothing here has state.
#pragma once

#include "bus/GatewayKnxDevice.h"
#include "ets3/DeviceModel.h"

#include <array>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>

namespace ets3host::gateway_device {

// The gateway as a KNX device (its mask version, the access levels at which
// it takes memory writes): the bus's check holds them.
using knxbus::gateway_device::MaskVersion;
using knxbus::gateway_device::MaxMemoryWriteLevel;

inline constexpr int SlotCount = 80;
inline constexpr int NodeSlotCount = 64;
inline constexpr int ObjectsPerSlot = 6;
inline constexpr int EmergencyObjectsPerNode = 10;

inline constexpr int SceneNumber = 481;
inline constexpr int FirstEmergencyNumber = 490;    // 490 + 10 p + j
inline constexpr int FirstSlotEnableNumber = 1130;  // 1130 + p

struct NumberRange {
    int first;
    int last;
};

// Parameter numbers in collection order; 486..489 do not exist.
inline constexpr std::array<NumberRange, 2> ParameterNumbers = {{{1, 485}, {490, 1221}}};
// Object keys (number + 1) in collection order; 482..489 do not exist.
inline constexpr std::array<NumberRange, 2> ObjectKeys = {{{1, 481}, {490, 1209}}};

// The text parameters. The configurator keeps its project record in the
// "Project" blocks and its script in the "Script" blocks.
struct TextBlock {
    int number;
    std::string_view description;
};
inline constexpr std::array<TextBlock, 16> TextBlocks = {{
    {482, "Project block 1"},
    {483, "Project block 2"},
    {484, "Script block 1"},
    {485, "Script block 2"},
    {1210, "Project block 3"},
    {1211, "Project block 4"},
    {1212, "Script block 3"},
    {1213, "Script block 4"},
    {1214, "Project block 5"},
    {1215, "Project block 6"},
    {1216, "Script block 5"},
    {1217, "Script block 6"},
    {1218, "Project block 7"},
    {1219, "Project block 8"},
    {1220, "Script block 7"},
    {1221, "Script block 8"},
}};

// What each of a slot's six objects does.
inline constexpr std::array<std::string_view, ObjectsPerSlot> SlotObjectFunctions = {
    "Switching", "Dimming", "Brightness value", "Switching status", "Brightness status", "Failure status",
};

bool IsTextBlock(int number);

// "Node 1 object 1 enabled" for parameter 7; the parameter's text is the
// number, a space and this.
std::string ParameterDescription(int number);
std::string DefaultObjectName(int key);
std::string ObjectFunctionText(int key);

// Every object starts with these flags (communication and write) and the
// tool's priority 0 (low).
inline constexpr bool DefaultCommunication = true;
inline constexpr bool DefaultWrite = true;

// The full device: all parameters (integers 0, texts empty) and objects.
DeviceModel NewGatewayDevice();

// The first of the sixteen text blocks that `device` cannot hold, found as
// the plug-in finds a block: the parameter whose text begins with the
// block's number (the last such of the first 2047 in collection order), and
// it must hold a text; none when it can hold them all.
std::optional<int> MissingTextBlock(const DeviceModel& device);

}  // namespace ets3host::gateway_device
