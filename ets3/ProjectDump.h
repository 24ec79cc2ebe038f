// The project as text, for people and for outside tools:
//   param <number>\t<value>             one line per parameter, collection order
//   object <key>\t<name>\t<flags>       one line per communication object
// An integer value is decimal, a text value is printed as it is. <flags> is
// the KNX configuration byte (ConfigurationByte) as two lower-case hex
// digits. Extension data is not part of the dump.
#pragma once

#include "ets3/DeviceModel.h"

#include <ostream>

namespace ets3host {

void DumpProject(const DeviceModel& model, std::ostream& out);

}  // namespace ets3host
