// Norvex's self-registration: the registry script of MyDeviceUi and the
// module's type library, behind DllRegisterServer and DllUnregisterServer.
//
// Contract:
// - DllRegisterServer runs RegistryScript for registration with "%MODULE%"
//   standing for this module's full path (symbolic links resolved), then
//   registers the type library the module carries. DllUnregisterServer
//   removes the script's keys (HKEY_CLASSES_ROOT\CLSID stays) and the type
//   library; what is already gone counts as removed, so unregistering twice
//   is no failure. Both answer S_OK or the first failure's HRESULT.
// - The module exports the two calls, and its type library under the name
//   the platform's LoadTypeLib looks for. Synchronous, registry rules apply.
#pragma once

#include "plugin/Registrar.h"

#include <span>
#include <string>

extern "C" {
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();
}

namespace norvex {

// Where the module that holds this code lives; empty when it cannot be told.
std::string ModulePath();

std::span<const ScriptEntry> RegistryScript();

}  // namespace norvex
