// The module's entry points: the class factory for MyDeviceUi and the
// answer to whether the module may be unloaded.
#include "plugin/MyDeviceUi.h"
#include "plugin/NorvexClass.h"

namespace norvex {
namespace {

// The factory is static: it lives as long as the module.
class ClassFactory final : public StaticComObject<ClassFactory, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        return CreateComInstance<MyDeviceUi>(outer, riid, object);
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

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object)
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
