// The gateway device's data in the engineering project: single parameter
// and object operations, the parameter and object lists with their maps,
// the flag tables, the 16 stored blocks, and the store that writes the
// blocks back and sets up the gateway's KNX side from the installation.
//
// Contract:
// - Every operation fetches the device (through DeviceSource), its collection
//   and the item afresh. A host call that fails skips that step silently and
//   the operation goes on; nothing here reports to the configurator.
// - Two kinds of failure are told apart where an answer depends on it: an
//   item that cannot be fetched (the answer keeps what it had), and a fetched
//   item whose own call fails (the answer says "EMPTY").
// - Collection indexes count from 1; index 0 names nothing and is skipped.
// - Pauses go through Sleep, so a host (or test) that drives the message
//   clock decides how long they take. Synchronous, one thread.
#pragma once

#include "plugin/Ets3Interfaces.h"
#include "plugin/ServerState.h"
#include "plugin/TraceLog.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace norvex {

using DeviceSource = std::function<ComPtr<ets3::IDevice>()>;

// Flags byte bits (the KNX communication-object configuration byte).
namespace flag {
inline constexpr std::uint8_t Priority = 0x03;
inline constexpr std::uint8_t Communication = 0x04;
inline constexpr std::uint8_t Read = 0x08;
inline constexpr std::uint8_t Write = 0x10;
inline constexpr std::uint8_t Transmit = 0x40;
inline constexpr std::uint8_t Update = 0x80;
}  // namespace flag

// The tool counts priorities its own way; this is the KNX coding of each.
std::uint8_t PriorityBits(LONG toolPriority);

// The leading decimal number of a list entry as strtol reads it: optional
// blanks and sign, then digits; 0 when there are none.
long LeadingNumber(const char* text);
// Whether `text` begins with such a number (strtol would read digits).
bool HasLeadingNumber(const std::string& text);

inline constexpr const char* TextFetchFailed = "fauil";
inline constexpr const char* TextCallFailed = "EMPTY";
inline constexpr const char* BlobName = "BlobTest";
inline constexpr std::size_t BlobSize = 513;

enum class StoreOutcome {
    Stored,          // every complete save there was went into the project
    NothingWritten,  // no save arrived
    SaveIncomplete,  // a save was cut short; the project was not touched
};

class ProjectStorage {
public:
    ProjectStorage(DeviceSource device, ServerState& state, TraceLog& log);

    // Parameters by collection index.
    void ParamClear(LONG index);
    void ParamSet(LONG index);
    // The value's 32-bit integer content; nullopt when it cannot be read.
    std::optional<std::int32_t> ParamRead(LONG index);
    void ParamWrite(LONG index, std::uint16_t value);
    std::string ParamTextRead(LONG index);
    // The text, after the number the parameter's text began with when the
    // new one does not begin with that number: parameters are found by it.
    void ParamTextWrite(LONG index, const std::string& text);

    // Communication objects by collection index.
    // nullopt when the object cannot be fetched.
    std::optional<std::string> ObjectNameRead(LONG index);
    void ObjectNameWrite(LONG index, const std::string& name);
    std::uint8_t FlagsRead(LONG index);
    void FlagsWrite(LONG index, std::uint8_t flags);
    // Objects 1..count (at most 2047) into / from the state's flags table.
    void FlagsListRead();
    void FlagsListWrite(std::span<const std::uint8_t> table);

    // Rebuild the lists (their counts are kept in the state) and the maps.
    void BuildParamList();
    void BuildObjectList();
    void BuildParamMap();
    void BuildObjectMap();

    // The 16 blocks from the parameters with their numbers, in the order
    // 482..485, 1210..1221.
    void LoadBlocks();
    // Blocks back into the project, and the KNX set-up when a complete save
    // of the project blocks arrived. While a save is incomplete nothing at
    // all is stored (a trace line at the error level says so): half a record
    // would give the gateway a KNX set-up from two installations.
    StoreOutcome Store();

    // The "BlobTest" block in the device's extension data.
    void BlobWrite(IUnknown* extData);
    void BlobRead(IUnknown* extData);

    // By number, through the maps (index 0 and numbers off the map: nothing).
    void SetParamNumber(long number, bool on);
    void NameObjectKey(long key, const std::string& name);
    void FlagObjectKey(long key, std::uint8_t flags);

private:
    ComPtr<ets3::IEts3Collection> Collection(bool parameters);
    // The collection with its count; null when either cannot be had.
    ComPtr<ets3::IEts3Collection> CountedCollection(bool parameters, LONG& count);
    ComPtr<ets3::IEts3Parameter> Parameter(LONG index);
    ComPtr<ets3::IEts3CommObject> Object(LONG index);
    void PutParamValue(LONG index, VARIANT value);
    ComPtr<ets3::IEts3Parameter> BlockParameter(std::uint16_t number);
    void LoadBlock(std::uint16_t number);
    void StoreBlock(std::uint16_t number);
    void StoreBlocks(std::span<const std::uint16_t> numbers, bool pauseBetween);

    DeviceSource device_;
    ServerState& state_;
    TraceLog& log_;
};

}  // namespace norvex
