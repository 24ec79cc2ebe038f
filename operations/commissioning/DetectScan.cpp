#include "operations/commissioning/DetectScan.h"

#include "operations/DaliFrames.h"
#include "operations/commissioning/Comparison.h"
#include "operations/commissioning/Progress.h"

#include <string>

namespace commissioning {

ScanResult ScanAddresses(SearchLine& line, record::ProjectRecord& rec, bool stopAfterMisses, const ScanEvents& events)
{
    ScanResult result;
    unsigned misses = 0;
    for (unsigned n = 0; n < DetectAddresses && !line.cancelRequested(); ++n) {
        const Reply type = line.send(dali::SendOnce, dali::shortAddressCommand(n), dali::QueryDeviceType);
        ++result.asked;
        if (type.answered())
            ++result.found;
        if (events.asked)
            events.asked(result.asked, result.found);
        if (!type.answered()) {
            if (++misses > MissesBeforeEnd && stopAfterMisses)
                break;
            continue;
        }
        EnterFoundNode(rec, n, type.d2);
        line.log("Node found in position " + std::to_string(n));
        if (events.found)
            events.found(n);
    }
    return result;
}

}  // namespace commissioning
