// A module for the loader tests: serves testserver::ServedClass through
// DllGetClassObject and carries a type library, like a plug-in does.
#include "TestServer.h"
#include "typelib.h"

#include <atomic>

namespace {

using testserver::IAnswer;

class Answering final : public IAnswer {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (riid == IUnknown::Iid || riid == IAnswer::Iid) {
            AddRef();
            return *object = static_cast<IAnswer*>(this), S_OK;
        }
        return *object = nullptr, E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override
    {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }
    int Answer() override { return testserver::TheAnswer; }

private:
    ~Answering() = default;
    std::atomic<ULONG> references_{1};
};

class Factory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (riid == IUnknown::Iid || riid == IClassFactory::Iid)
            return *object = this, S_OK;
        return *object = nullptr, E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** object) override
    {
        auto* made = new Answering;
        const HRESULT hr = made->QueryInterface(riid, object);
        made->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

Factory factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                           LPVOID* object)
{
    if (!(clsid == testserver::ServedClass))
        return *object = nullptr, CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(riid, object);
}

extern "C" __attribute__((visibility("default"))) const TypeLibResource TypeLibResource_1 = {
    testserver::Library, 2, 10, 0x409, 0x8, "TESTLib", "Test 2.10 Library"};
