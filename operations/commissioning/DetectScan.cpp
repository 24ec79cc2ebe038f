/*
 * Walks the short addresses in order and enters each gear that answers into the record.
 * QueryDeviceTypes supplies the types, DeviceTypeToRecord reduces them to one byte, and
 * EnterFoundNode writes the slot before the log and the callbacks hear of it.
 */
#include "operations/commissioning/DetectScan.h"

#include "operations/DaliFrames.h"
#include "operations/commissioning/Comparison.h"
#include "operations/commissioning/DeviceTypes.h"
#include "operations/commissioning/Progress.h"

#include <string>

namespace commissioning {

ScanResult ScanAddresses(LinePort& line, record::ProjectRecord& rec, bool stopAfterMisses, const ScanEvents& events)
{
    ScanResult result;
    unsigned misses = 0;
    for (unsigned n = 0; n < DetectAddresses && !line.cancelled(); ++n) {
        const std::optional<GearTypes> types = QueryDeviceTypes(line, n, DetectRetry);
        ++result.asked;
        if (types)
            ++result.found;
        // Reported before the miss test, so the address that ends the scan is counted too.
        if (events.asked)
            events.asked(result.asked, result.found);
        if (!types) {
            if (++misses > MissesBeforeEnd && stopAfterMisses)
                break;
            continue;
        }
        EnterFoundNode(rec, n, DeviceTypeToRecord(*types));
        line.log(FoundNodeLine(n, types));
        if (events.types)
            events.types(n, *types);
        if (events.found)
            events.found(n);
    }
    return result;
}

}  // namespace commissioning
