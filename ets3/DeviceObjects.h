// The device as the plug-in sees it: COM objects over a DeviceModel.
//
// Contract:
// - MakeDevice gives one object that answers IDevice and IDeviceExtData. The
//   collections, parameters, communication objects and sub-objects it hands
//   out are made fresh on each call; each holds the model alive, so the
//   model outlives every object a plug-in still holds. An item refers to its
//   collection position, so tests should not shrink the collections while
//   items are out.
// - Every call is synchronous and works on the model directly: a put is in
//   the model when the call returns. Before it does anything, a call asks the
//   model for a planned fault (DeviceModel::failOn) and answers that instead.
// - Out values are set on every path (null, VT_EMPTY) and belong to the
//   caller; in values stay the caller's.
// - Values: an integer parameter answers VT_I4 and takes VT_I1, VT_I2, VT_I4,
//   VT_INT, VT_UI1 or VT_UI2; a text parameter answers and takes VT_BSTR.
//   Anything else is DISP_E_TYPEMISMATCH and changes nothing. Collection
//   items are asked for by a VT_I4 index from 1 to the count.
// - Extension data takes integers (as above), VT_BSTR or a byte array
//   (VT_ARRAY | VT_UI1); writing VT_EMPTY removes the entry. A name nobody
//   wrote reads as VT_EMPTY with S_OK.
#pragma once

#include "ets3/DeviceModel.h"
#include "plugin/Ets3Interfaces.h"

#include <memory>

namespace ets3host {

// One reference, owned by the caller.
ComPtr<ets3::IDevice> MakeDevice(std::shared_ptr<DeviceModel> model);

}  // namespace ets3host
