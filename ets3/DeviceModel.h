// The gateway device as the host holds it during a run: its parameter
// collection, its communication-object collection and its extension data.
//
// Contract:
// - Plain data in memory. The COM objects (DeviceObjects.h) read and change
//   it, the store (ProjectStore.h) loads and saves it; nothing here touches a
//   file. A run's changes live only here until the store saves them.
// - Collections keep collection order: parameters[i] is item i + 1 of the
//   parameter collection, commObjects[i] item i + 1 of the object collection.
// - Texts are UTF-8.
// - Two seams for tests of whatever talks to the COM objects:
//   failOn plans a failure: the named operation on the item at a collection
//   index then answers the given HRESULT and does nothing else.
//   calls() lists, in order, every change that went through the COM objects.
//   Neither is part of the content: operator== and the store ignore them.
// - Not thread-safe; the host runs on one thread.
#pragma once

#include "platform/com.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ets3host {

// An integer parameter, or a text one (the configurator's data blocks).
using ParameterValue = std::variant<std::int32_t, std::string>;

struct Parameter {
    int number = 0;
    // Begins with the decimal number: the plug-in finds parameters by it.
    std::string text;
    ParameterValue value;

    bool isText() const { return std::holds_alternative<std::string>(value); }
    friend bool operator==(const Parameter&, const Parameter&) = default;
};

struct CommObject {
    // The object's number plus 1, as the plug-in numbers its objects.
    int key = 0;
    std::string name;
    std::string functionText;
    bool communication = false;
    bool read = false;
    bool write = false;
    bool transmit = false;
    bool update = false;
    // As the tool counts it: 0 low, 1 high, 2 alarm, 3 system.
    int priority = 0;

    int number() const { return key - 1; }
    friend bool operator==(const CommObject&, const CommObject&) = default;
};

// The five flags: the name the call log and the store use, the bit in the
// KNX configuration byte, and where the flag lives in a CommObject.
struct CommFlagInfo {
    std::string_view name;
    std::uint8_t knxBit;
    bool CommObject::*member;
};
inline constexpr std::array<CommFlagInfo, 5> CommFlags = {{
    {"communication", 0x04, &CommObject::communication},
    {"read", 0x08, &CommObject::read},
    {"write", 0x10, &CommObject::write},
    {"transmit", 0x40, &CommObject::transmit},
    {"update", 0x80, &CommObject::update},
}};

// The tool's priority 0..3 in the two low bits of the configuration byte.
inline constexpr std::array<std::uint8_t, 4> KnxPriorityCode = {3, 1, 2, 0};

// The KNX configuration byte: the flag bits and the coded priority (a
// priority outside 0..3 codes as 0).
std::uint8_t ConfigurationByte(const CommObject& object);

// An extension-data value: an integer, a text or a byte array.
using ExtValue = std::variant<std::int32_t, std::string, std::vector<std::uint8_t>>;

// Matches every collection index in failOn.
inline constexpr long AnyItem = -1;

class DeviceModel {
public:
    std::vector<Parameter> parameters;
    std::vector<CommObject> commObjects;
    std::map<std::string, ExtValue> extData;

    // The first parameter / object with that number / key; null when none.
    Parameter* findParameter(int number);
    const Parameter* findParameter(int number) const;
    CommObject* findCommObject(int key);
    const CommObject* findCommObject(int key) const;
    // Its collection index (from 1); 0 when there is none.
    long parameterIndex(int number) const;
    long commObjectIndex(int key) const;

    // From now on `operation` on the item at collection `index` (AnyItem:
    // every item) answers `result` and does nothing. Operations are the
    // interface methods' names: get_Parameters, get_CommObjects,
    // ReadExtData, WriteExtData (index ignored); get_Text, put_Text,
    // get_Value, put_Value (parameters); get_Name, put_Name,
    // get_FunctionText, get_Priority, get_/put_<Flag>Flag, get_SubObject,
    // get_Number (objects). The collections' get_Count and Item are named
    // "Parameters.Item", "CommObjects.get_Count" and so on; plain "Item" and
    // "get_Count" mean both collections. An unknown name throws
    // std::invalid_argument, so a misspelt fault cannot pass unnoticed.
    void failOn(std::string_view operation, long index, HRESULT result);
    void failOn(std::string_view operation, HRESULT result) { failOn(operation, AnyItem, result); }
    void clearFaults();
    // The planned result for this call; S_OK when none is planned.
    HRESULT plannedResult(std::string_view operation, long index) const;

    // The change log: "param 7 value 1", "param 482 text ...",
    // "object 5 name X", "object 5 flag communication 1",
    // "extdata BlobTest bytes 513". Only changes that took effect.
    void recordCall(std::string entry) { calls_.push_back(std::move(entry)); }
    const std::vector<std::string>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }

    // Content only: the collections and the extension data.
    friend bool operator==(const DeviceModel& a, const DeviceModel& b)
    {
        return a.parameters == b.parameters && a.commObjects == b.commObjects && a.extData == b.extData;
    }

private:
    std::map<std::pair<std::string, long>, HRESULT, std::less<>> faults_;
    std::vector<std::string> calls_;
};

}  // namespace ets3host
