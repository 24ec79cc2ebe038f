// The module's entry points: the class factory for MyDeviceUi and the
// answer to whether the module may be unloaded.
#include "MyDeviceUi.h"

namespace norvex {
namespace {

class ClassFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IUnknown::Iid || riid == IClassFactory::Iid) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is static: it lives as long as the module.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* ui = new (std::nothrow) MyDeviceUi;
        if (!ui)
            return E_OUTOFMEMORY;
        const HRESULT hr = ui->QueryInterface(riid, object);
        ui->Release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override
    {
        ModuleUsage() += lock ? 1 : -1;
        return S_OK;
    }
};

ClassFactory factory;

}  // namespace
}  // namespace norvex

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                           LPVOID* object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(clsid == norvex::CLSID_MyDeviceUi))
        return CLASS_E_CLASSNOTAVAILABLE;
    return norvex::factory.QueryInterface(riid, object);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    return norvex::ModuleUsage() == 0 ? S_OK : S_FALSE;
}
