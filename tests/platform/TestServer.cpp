// A module for the loader tests: serves testserver::ServedClass through
// DllGetClassObject and carries a type library, like a plug-in does.
#include "tests/platform/TestServer.h"
#include "platform/comobject.h"
#include "platform/typelib.h"

namespace {

using testserver::IAnswer;

class Answering final : public ComObject<Answering, IAnswer> {
public:
    int Answer() override { return testserver::TheAnswer; }
};

StaticClassFactory<Answering> factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object)
{
    if (!(clsid == testserver::ServedClass))
        return *object = nullptr, CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(riid, object);
}

extern "C" __attribute__((visibility("default")))
const TypeLibResource TypeLibResource_1 = {testserver::Library, 2, 10, 0x409, 0x8, "TESTLib", "Test 2.10 Library"};
