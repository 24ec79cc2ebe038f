// The in-process class table and GUID text. See com.h for the contract.
#include "platform/com.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads `digits` hex digits at `pos`; nullopt on any non-hex character.
std::optional<std::uint64_t> ReadHex(std::string_view text, std::size_t pos, std::size_t digits)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        int d = HexDigit(text[pos + i]);
        if (d < 0)
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint64_t>(d);
    }
    return value;
}

struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const
    {
        auto key = [](const GUID& g) {
            std::uint64_t tail = 0;
            for (auto byte : g.Data4)
                tail = (tail << 8) | byte;
            return std::make_tuple(g.Data1, g.Data2, g.Data3, tail);
        };
        return key(a) < key(b);
    }
};

struct ClassTable {
    std::mutex mutex;
    std::map<CLSID, IClassFactory*, GuidLess> factories;
    ClassFactoryResolver resolver;
};

ClassTable& Table()
{
    static ClassTable table;
    return table;
}

// An owned factory reference for `clsid`, from the table or the resolver.
HRESULT FindFactory(REFCLSID clsid, IClassFactory** factory)
{
    *factory = nullptr;
    ClassFactoryResolver resolver;
    {
        auto& table = Table();
        std::lock_guard lock(table.mutex);
        auto it = table.factories.find(clsid);
        if (it != table.factories.end()) {
            it->second->AddRef();
            *factory = it->second;
            return S_OK;
        }
        resolver = table.resolver;
    }
    // Called outside the lock: loading a plug-in may register classes itself.
    if (!resolver)
        return REGDB_E_CLASSNOTREG;
    HRESULT hr = resolver(clsid, factory);
    if (SUCCEEDED(hr) && !*factory)
        return REGDB_E_CLASSNOTREG;
    return hr;
}

}  // namespace

std::optional<GUID> ParseGuid(std::string_view text)
{
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-')
        return std::nullopt;
    auto d1 = ReadHex(text, 1, 8);
    auto d2 = ReadHex(text, 10, 4);
    auto d3 = ReadHex(text, 15, 4);
    if (!d1 || !d2 || !d3)
        return std::nullopt;
    GUID guid{static_cast<std::uint32_t>(*d1), static_cast<std::uint16_t>(*d2), static_cast<std::uint16_t>(*d3), {}};
    // The first two bytes of Data4 stand before the last dash, the other six after it.
    static constexpr std::size_t kData4Pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        auto byte = ReadHex(text, kData4Pos[i], 2);
        if (!byte)
            return std::nullopt;
        guid.Data4[i] = static_cast<std::uint8_t>(*byte);
    }
    return guid;
}

std::string FormatGuid(REFGUID g)
{
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

HRESULT GuidFromString(const char* text, GUID* guid)
{
    if (!text || !guid)
        return E_POINTER;
    auto parsed = ParseGuid(text);
    if (!parsed)
        return E_INVALIDARG;
    *guid = *parsed;
    return S_OK;
}

HRESULT CoInitialize(LPVOID) { return S_OK; }
void CoUninitialize() {}

HRESULT RegisterInProcessClass(REFCLSID clsid, IClassFactory* factory)
{
    if (!factory)
        return E_POINTER;
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    if (!table.factories.emplace(clsid, factory).second)
        return E_INVALIDARG;
    factory->AddRef();
    return S_OK;
}

HRESULT UnregisterInProcessClass(REFCLSID clsid)
{
    IClassFactory* factory = nullptr;
    {
        auto& table = Table();
        std::lock_guard lock(table.mutex);
        auto it = table.factories.find(clsid);
        if (it == table.factories.end())
            return REGDB_E_CLASSNOTREG;
        factory = it->second;
        table.factories.erase(it);
    }
    // Released outside the lock: the last release may run the factory's
    // destructor, which is the class's own code.
    factory->Release();
    return S_OK;
}

void SetClassFactoryResolver(ClassFactoryResolver resolver)
{
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    table.resolver = std::move(resolver);
}

namespace {

// Finds the class's factory, lets `use` ask it for the object, and releases
// the factory again; the out pointer is null on every failure.
template <typename Use>
HRESULT WithFactory(REFCLSID clsid, LPVOID* object, Use use)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = FindFactory(clsid, &factory);
    if (FAILED(hr))
        return hr;
    hr = use(*factory);
    factory->Release();
    if (FAILED(hr))
        *object = nullptr;
    return hr;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD, LPVOID, REFIID riid, LPVOID* object)
{
    return WithFactory(clsid, object, [&](IClassFactory& f) { return f.QueryInterface(riid, object); });
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD, REFIID riid, LPVOID* object)
{
    return WithFactory(clsid, object, [&](IClassFactory& f) { return f.CreateInstance(outer, riid, object); });
}

namespace {
std::atomic<std::size_t> taskAllocations{0};
}  // namespace

LPVOID CoTaskMemAlloc(std::size_t bytes)
{
    // malloc(0) may answer null; a zero-byte block is still a block.
    LPVOID block = std::malloc(bytes ? bytes : 1);
    if (block)
        ++taskAllocations;
    return block;
}

void CoTaskMemFree(LPVOID block)
{
    if (!block)
        return;
    std::free(block);
    --taskAllocations;
}

std::size_t CoTaskMemLiveAllocations() { return taskAllocations.load(); }
