// A plug-in module loaded from its file, and the device UI made from it.
//
// Contract:
// - The constructor loads the file (RTLD_NOW | RTLD_LOCAL, so an unresolved
//   symbol shows at once) and finds DllGetClassObject; it throws PluginError
//   naming the path and the loader's reason.
// - The module stays loaded for the rest of the process: a plug-in keeps
//   objects (its device connection) for the life of its module, and the host
//   never asks it to unload.
// - createDeviceUi asks the module's class factory for `clsid` and makes one
//   IEts3DeviceUi; the HRESULT of whichever step failed comes back.
#pragma once

#include "plugin/Ets3Interfaces.h"

#include <stdexcept>
#include <string>

namespace ets3host {

class PluginError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PluginModule {
public:
    explicit PluginModule(const std::string& path);

    HRESULT createDeviceUi(REFCLSID clsid, ComPtr<ets3::IEts3DeviceUi>& ui) const;

private:
    DllGetClassObjectFn getClassObject_ = nullptr;
};

}  // namespace ets3host
