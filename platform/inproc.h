// Classes recorded in the registry stand-in: how CoCreateInstance finds a
// plug-in that registered itself.
//
// Contract:
// - A class is registered when HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32
//   has a default value: the path of the module that serves it. The module
//   is loaded (RTLD_NOW | RTLD_LOCAL, so an unresolved symbol shows at once)
//   and stays loaded for the rest of the process, as a host keeps the
//   plug-ins it used; its DllGetClassObject gives the factory.
// - Failures: REGDB_E_CLASSNOTREG when the class is not recorded,
//   REGDB_E_READREGDB when the registry cannot be read, the Win32 errors
//   ERROR_MOD_NOT_FOUND and ERROR_PROC_NOT_FOUND as HRESULTs when the module
//   cannot be loaded or has no DllGetClassObject (RegisteredClassProblem()
//   then says why), else whatever DllGetClassObject answered.
// - InstallRegistryClassResolver makes the class table ask this for every
//   class it does not hold itself (SetClassFactoryResolver; it replaces any
//   resolver installed before). Synchronous; safe from any thread.
#pragma once

#include "platform/com.h"

#include <string>

inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

// An owned factory reference for `clsid`, from the module the registry names.
HRESULT GetRegisteredClassFactory(REFCLSID clsid, IClassFactory** factory);
void InstallRegistryClassResolver();

// Not Windows: the loader's reason for the calling thread's last failure
// to load a registered module; empty otherwise.
std::string RegisteredClassProblem();
