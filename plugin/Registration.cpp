// The registry script and type library of Norvex, and the module's
// registration entry points. See Registration.h for the contract.
#include "plugin/Registration.h"

#include "plugin/Ets3Interfaces.h"
#include "plugin/NorvexClass.h"
#include "platform/registry.h"
#include "platform/typelib.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>

// The type library, NORVEXLib 1.0. Its classes (MyDeviceUi, MyDevicePage)
// are not described in it: nothing on this platform reads type descriptions.
extern "C" __attribute__((visibility("default")))
const TypeLibResource TypeLibResource_1 = {norvex::LIBID_NORVEXLib, 1, 0, 0, 0, "NORVEXLib", "Norvex 1.0 Type Library"};

namespace norvex {
namespace {

// The class id is a macro so that the compiler can join it into the key paths below. Both macros
// are undefined after the table.
#define NORVEX_CLSID "{D27F2566-4317-4d8c-AE19-09B3921B4999}"
#define NORVEX_CLASS_KEY "CLSID\\" NORVEX_CLSID

// Order matters here: the ForceRemove row of the class key must stand before the rows below that
// key, since reaching it deletes the whole subtree. The CLSID row must stay NoRemove, because
// removal deletes a key with everything under it and other classes are registered there.
constexpr ScriptEntry Script[] = {
    {"Norvex.MyDeviceUi.1", "", "MyDeviceUi Class", KeyRule::Plain},
    {"Norvex.MyDeviceUi.1\\CLSID", "", NORVEX_CLSID, KeyRule::Plain},
    {"Norvex.MyDeviceUi", "", "MyDeviceUi Class", KeyRule::Plain},
    {"Norvex.MyDeviceUi\\CLSID", "", NORVEX_CLSID, KeyRule::Plain},
    {"Norvex.MyDeviceUi\\CurVer", "", "Norvex.MyDeviceUi.1", KeyRule::Plain},
    {"CLSID", nullptr, nullptr, KeyRule::NoRemove},
    {NORVEX_CLASS_KEY, "", "MyDeviceUi Class", KeyRule::ForceRemove},
    {NORVEX_CLASS_KEY "\\ProgID", "", "Norvex.MyDeviceUi.1", KeyRule::Plain},
    {NORVEX_CLASS_KEY "\\VersionIndependentProgID", "", "Norvex.MyDeviceUi", KeyRule::Plain},
    {NORVEX_CLASS_KEY "\\InprocServer32", "", "%MODULE%", KeyRule::Plain},
    {NORVEX_CLASS_KEY "\\InprocServer32", "ThreadingModel", "Apartment", KeyRule::Plain},
    {NORVEX_CLASS_KEY "\\TypeLib", "", "{92BDE3DE-08D2-413C-A541-055169486BD5}", KeyRule::Plain},
};

#undef NORVEX_CLASS_KEY
#undef NORVEX_CLSID

// Looks for the library's version key, whose name has both version parts in hexadecimal without
// padding: 1 and 0 give "1.0", while a minor version 10 would give "a".
bool TypeLibRegistered()
{
    char version[16];
    std::snprintf(version, sizeof version, "%x.%x", TypeLibResource_1.majorVersion, TypeLibResource_1.minorVersion);
    const std::string key = "TypeLib\\" + FormatGuid(TypeLibResource_1.libid) + "\\" + version;
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
}

HRESULT RegisterTypeLibrary(const std::wstring& module)
{
    ComPtr<ITypeLib> library;
    if (HRESULT hr = LoadTypeLib(module.c_str(), &library); FAILED(hr))
        return hr;
    return RegisterTypeLib(library.Get(), module.c_str(), nullptr);
}

// The early test makes a second unregistration succeed, as the library's keys are then gone.
HRESULT UnregisterTypeLibrary(const std::wstring& module)
{
    if (!TypeLibRegistered())
        return S_OK;
    ComPtr<ITypeLib> library;
    if (HRESULT hr = LoadTypeLib(module.c_str(), &library); FAILED(hr))
        return hr;
    TLIBATTR* a = nullptr;
    if (HRESULT hr = library->GetLibAttr(&a); FAILED(hr))
        return hr;
    // The result is held in hr because the attributes belong to the library and must be given back
    // to it before it is released at the end of the function.
    const HRESULT hr = UnRegisterTypeLib(a->guid, a->wMajorVerNum, a->wMinorVerNum, a->lcid, a->syskind);
    library->ReleaseTLibAttr(a);
    return hr;
}

}  // namespace

// Asks the loader which module contains TypeLibResource_1. That object is defined in this module,
// so the answer is the module itself and not the program that loaded it. If realpath fails, the
// name known to the loader is returned unresolved.
std::string ModulePath()
{
    Dl_info info{};
    if (!dladdr(&TypeLibResource_1, &info) || !info.dli_fname)
        return {};
    char full[PATH_MAX];
    return ::realpath(info.dli_fname, full) ? std::string(full) : std::string(info.dli_fname);
}

std::span<const ScriptEntry> RegistryScript() { return Script; }

}  // namespace norvex

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    // An empty path would be written as the server's location, so registration stops before
    // touching the registry.
    const std::string module = norvex::ModulePath();
    if (module.empty())
        return E_UNEXPECTED;
    // The script goes first; if it fails, the type library is not registered, and rows already
    // written stay.
    if (HRESULT hr = norvex::RegisterScript(norvex::RegistryScript(), module); FAILED(hr))
        return hr;
    return norvex::RegisterTypeLibrary(OleFromUtf8(module));
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    const std::string module = norvex::ModulePath();
    if (module.empty())
        return E_UNEXPECTED;
    // Both removals run even when the first fails, so as much as possible is cleaned up. When both
    // fail, the script's error is the one answered.
    const HRESULT script = norvex::UnregisterScript(norvex::RegistryScript());
    const HRESULT library = norvex::UnregisterTypeLibrary(OleFromUtf8(module));
    return FAILED(script) ? script : library;
}
