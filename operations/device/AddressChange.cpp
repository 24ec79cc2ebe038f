#include "operations/device/AddressChange.h"

#include "operations/DaliCommands.h"

#include <string>

namespace node_address {

Outcome ChangeAddress(record::ProjectRecord& rec, std::size_t slot, unsigned from, unsigned to, LinePort& line)
{
    if (!rec.isFree(to))
        return Outcome::InUse;
    // A gear that is not in the project may hold the address: two gears on
    // one short address answer and switch together.
    const bool answered = line.query(to, dali::QueryControlGear).has_value();
    if (line.cancelled())
        return Outcome::Cancelled;
    if (answered)
        return Outcome::InUse;

    line.log("Node " + std::to_string(from) + " - address changed to " + std::to_string(to));
    // The new address in the form STORE DTR AS SHORT ADDRESS wants: 2N+1.
    line.sendFrame(dali::withData(dali::command::DataTransferRegister, dali::shortAddressCommand(to)), 1);
    line.sendFrame(dali::toShortAddress(from, dali::command::StoreDtrAsShortAddress), 1);
    line.query(to, dali::QueryControlGear);  // its answer is not examined
    rec.moveSlot(slot, to);
    return Outcome::Changed;
}

}  // namespace node_address
