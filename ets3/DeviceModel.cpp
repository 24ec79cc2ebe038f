/*
 * Finds items in the device's collections, packs an object's flags and priority into one byte, and
 * keeps the planned faults. The find functions build on the index functions, which share one
 * linear search. Faults are stored under an operation name and an index, and plannedResult reads
 * them back.
 */
#include "ets3/DeviceModel.h"

#include <algorithm>
#include <stdexcept>

namespace ets3host {

namespace {

// Every operation a fault can be planned on, under the name the COM object
// asks for.
constexpr std::string_view KnownOperations[] = {
    "get_Parameters",
    "get_CommObjects",
    "ReadExtData",
    "WriteExtData",
    "Parameters.get_Count",
    "Parameters.Item",
    "CommObjects.get_Count",
    "CommObjects.Item",
    "get_Text",
    "put_Text",
    "get_Value",
    "put_Value",
    "get_Name",
    "put_Name",
    "get_FunctionText",
    "get_Priority",
    "get_WriteFlag",
    "put_WriteFlag",
    "get_ReadFlag",
    "put_ReadFlag",
    "get_TransmitFlag",
    "put_TransmitFlag",
    "get_UpdateFlag",
    "put_UpdateFlag",
    "get_CommunicationFlag",
    "put_CommunicationFlag",
    "get_SubObject",
    "get_Number",
};

// Names that stand for the same operation on both collections.
constexpr std::string_view BothCollections[] = {"get_Count", "Item"};

bool IsKnown(std::string_view operation)
{
    return std::find(std::begin(KnownOperations), std::end(KnownOperations), operation) != std::end(KnownOperations);
}

// Counts from 1 so that 0 can mean no match: a hit at items[2] gives 3. With duplicates the first
// one wins.
template <class Items, class Key>
long IndexOf(const Items& items, Key key)
{
    for (std::size_t i = 0; i < items.size(); ++i)
        if (key(items[i]))
            return static_cast<long>(i + 1);
    return 0;
}

}  // namespace

std::uint8_t ConfigurationByte(const CommObject& object)
{
    // Communication and transmit with priority 0 give 0x04 | 0x40 | 3 = 0x47.
    std::uint8_t byte = 0;
    for (const auto& flag : CommFlags)
        if (object.*flag.member)
            byte |= flag.knxBit;
    if (object.priority >= 0 && object.priority < static_cast<int>(KnxPriorityCode.size()))
        byte |= KnxPriorityCode[object.priority];
    return byte;
}

Parameter* DeviceModel::findParameter(int number)
{
    // The const overload does the search; casting const away is allowed because this overload runs
    // on a non-const model.
    return const_cast<Parameter*>(std::as_const(*this).findParameter(number));
}

const Parameter* DeviceModel::findParameter(int number) const
{
    const long index = parameterIndex(number);
    // The pointer leads into the vector, so adding or removing parameters can leave it dangling.
    return index ? &parameters[index - 1] : nullptr;
}

CommObject* DeviceModel::findCommObject(int key)
{
    return const_cast<CommObject*>(std::as_const(*this).findCommObject(key));
}

const CommObject* DeviceModel::findCommObject(int key) const
{
    const long index = commObjectIndex(key);
    return index ? &commObjects[index - 1] : nullptr;
}

long DeviceModel::parameterIndex(int number) const
{
    return IndexOf(parameters, [&](const Parameter& p) { return p.number == number; });
}

long DeviceModel::commObjectIndex(int key) const
{
    return IndexOf(commObjects, [&](const CommObject& o) { return o.key == key; });
}

void DeviceModel::failOn(std::string_view operation, long index, HRESULT result)
{
    // A plain "Item" becomes "Parameters.Item" and "CommObjects.Item". Neither is in
    // BothCollections, so the recursion ends after one level.
    if (std::find(std::begin(BothCollections), std::end(BothCollections), operation) != std::end(BothCollections)) {
        failOn("Parameters." + std::string(operation), index, result);
        failOn("CommObjects." + std::string(operation), index, result);
        return;
    }
    if (!IsKnown(operation))
        throw std::invalid_argument("no operation named \"" + std::string(operation) + "\"");
    // Planning the same operation and index again replaces the earlier result.
    faults_[{std::string(operation), index}] = result;
}

void DeviceModel::clearFaults() { faults_.clear(); }

HRESULT DeviceModel::plannedResult(std::string_view operation, long index) const
{
    // The exact index comes before AnyItem, so S_OK planned for item 3 exempts it from a failure
    // planned for every item.
    for (long key : {index, AnyItem}) {
        auto it = faults_.find(std::make_pair(std::string(operation), key));
        if (it != faults_.end())
            return it->second;
    }
    return S_OK;
}

}  // namespace ets3host
