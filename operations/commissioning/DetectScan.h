// The scan of "Detect": each short address is asked for its device type, and
// every gear that answers enters the record as a node at its own address.
// Qt-free: the window supplies the exchanges, its tree follows through
// `found`.
//
// Contract:
// - Every address is asked QUERY DEVICE TYPE through LinePort::send,
//   sent once with the transaction's retries (an exchange without an
//   answer is repeated). An exchange that was refused or lost counts as an
//   address without an answer. A gear of several types (MASK) is then asked
//   for its list (QueryDeviceTypes), and keeps the type DeviceTypeToRecord
//   chooses.
// - cancelled() is tested before each address; a cancelled scan stops
//   there and leaves the addresses not asked free.
// - The record is written only in the slots of the gears that answered: the
//   caller clears it first.
// - Synchronous, on the caller's thread.
#pragma once

#include "installation/ProjectRecord.h"
#include "operations/commissioning/DeviceTypes.h"
#include "operations/commissioning/LineSearch.h"

#include <cstdint>
#include <functional>

namespace commissioning {

// Without questions (after the gateway's own search) the scan ends at the
// fourth address that does not answer; the misses are counted over the whole
// scan, not in a row.
inline constexpr unsigned MissesBeforeEnd = 3;
// QUERY DEVICE TYPE goes with the transaction's retries: a lost answer would
// otherwise leave a gear out of the project.
inline constexpr std::uint8_t DetectRetry = 1;

struct ScanEvents {
    // After the node at short address n was entered and logged.
    std::function<void(unsigned n)> found;
    // Just before `found`: the types the gear at n reported.
    std::function<void(unsigned n, const GearTypes& types)> types;
    // After each address asked: how many were asked, how many answered.
    std::function<void(unsigned asked, unsigned answered)> asked;
};

struct ScanResult {
    unsigned asked = 0;
    unsigned found = 0;
};

// Asks the short addresses 0..63 in turn; with `stopAfterMisses` the scan
// ends at the fourth address without an answer. Logs "Node found in
// position <n>" for each gear found (FoundNodeLine: with its types when it
// has several).
ScanResult ScanAddresses(LinePort& line, record::ProjectRecord& rec, bool stopAfterMisses, const ScanEvents& events);

}  // namespace commissioning
