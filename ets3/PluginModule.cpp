/*
 * Loads a plug-in library and makes device UIs through its class factory; a load failure throws,
 * while a failed COM step comes back as its HRESULT.
 */
#include "ets3/PluginModule.h"

#include <dlfcn.h>

namespace ets3host {

namespace {

std::string LoaderError()
{
    // dlerror clears the message it returns, so it is called once and the result kept.
    const char* reason = dlerror();
    return reason ? reason : "unknown reason";
}

}  // namespace

PluginModule::PluginModule(const std::string& path)
{
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        throw PluginError("cannot load the plug-in " + path + ": " + LoaderError());
    getClassObject_ = reinterpret_cast<DllGetClassObjectFn>(dlsym(module, "DllGetClassObject"));
    if (!getClassObject_)
        throw PluginError("the plug-in " + path + " has no DllGetClassObject: " + LoaderError());
}

HRESULT PluginModule::createDeviceUi(REFCLSID clsid, ComPtr<ets3::IEts3DeviceUi>& ui) const
{
    ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject_(clsid, IClassFactory::Iid, factory.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr))
        return hr;
    // A success code with no factory would otherwise lead to a call through null.
    if (!factory)
        return E_POINTER;
    return factory->CreateInstance(nullptr, ets3::IEts3DeviceUi::Iid, ui.ReleaseAndGetVoidAddressOf());
}

}  // namespace ets3host
