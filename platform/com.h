// Windows stand-in: the COM basics a plug-in and its host share.
//
// Contract:
// - Interfaces are C++ abstract classes. IUnknown declares QueryInterface,
//   AddRef and Release first and has no virtual destructor, so those three are
//   positions 0..2 of every interface's table and a derived interface's own
//   methods follow in declaration order, as the host's interfaces expect.
// - An object owns itself: it is deleted by its last Release. Whoever receives
//   an interface pointer through an out parameter owns one reference and must
//   Release it (ComPtr does that).
// - CoCreateInstance looks in the in-process class table first
//   (RegisterInProcessClass), then asks the resolver the host installed, if
//   any (the registry stand-in for plug-ins). A class found in neither is
//   REGDB_E_CLASSNOTREG.
// - Everything is synchronous and runs on the caller's thread; the class table
//   is guarded so that registering from another thread is still safe.
#pragma once

#include "platform/win32.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;

// The failure codes keep their Windows bit patterns so that a value logged
// here reads the same as one from the real system.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150u);

inline constexpr ULONG SEVERITY_SUCCESS = 0;
inline constexpr ULONG SEVERITY_ERROR = 1;
inline constexpr ULONG FACILITY_NULL = 0;
inline constexpr ULONG FACILITY_WIN32 = 7;

constexpr HRESULT MAKE_HRESULT(ULONG severity, ULONG facility, ULONG code)
{
    return static_cast<HRESULT>((severity << 31) | (facility << 16) | (code & 0xFFFF));
}
// A Win32 error code as an HRESULT; ERROR_SUCCESS stays S_OK.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error)
{
    return error == 0 ? S_OK : MAKE_HRESULT(SEVERITY_ERROR, FACILITY_WIN32, error);
}

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    friend constexpr bool operator==(const GUID& a, const GUID& b)
    {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
            return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i])
                return false;
        return true;
    }
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// "{9E81CEC9-B33D-4E4D-B035-B1A26112A53C}": braces required, hex digits in
// either case, nothing before or after. Anything else is nullopt.
std::optional<GUID> ParseGuid(std::string_view text);
// The same form, upper case, as registry keys and scripts write it.
std::string FormatGuid(REFGUID guid);

// CLSIDFromString-like wrapper for callers that want an HRESULT.
HRESULT GuidFromString(const char* text, GUID* guid);

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    static constexpr IID Iid = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

protected:
    // Not virtual: a virtual destructor would take table positions of its own.
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

    static constexpr IID Iid = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

protected:
    ~IClassFactory() = default;
};

// Every interface names its identity as a static member `Iid`.
template <class T>
inline constexpr const IID& IidOf = T::Iid;

// One counted reference to an interface. Copying adds a reference, moving
// hands it over, destruction releases it.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference; use Attach to adopt one the caller already owns.
    explicit ComPtr(T* p) : p_(p)
    {
        if (p_)
            p_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& other)
    {
        ComPtr copy(other);
        Swap(copy);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        ComPtr moved(std::move(other));
        Swap(moved);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t)
    {
        Reset();
        return *this;
    }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // Adopts a reference the caller owns (no AddRef).
    void Attach(T* p)
    {
        Reset();
        p_ = p;
    }
    // Gives up the reference without releasing it; the caller now owns it.
    [[nodiscard]] T* Detach() { return std::exchange(p_, nullptr); }

    void Reset()
    {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }
    void Swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

    // For out parameters: whatever was held is released first, so a reused
    // ComPtr never leaks the reference it held before the call.
    T** ReleaseAndGetAddressOf()
    {
        Reset();
        return &p_;
    }
    T** operator&() { return ReleaseAndGetAddressOf(); }
    // The `void**` form QueryInterface and CoCreateInstance want.
    void** ReleaseAndGetVoidAddressOf() { return reinterpret_cast<void**>(ReleaseAndGetAddressOf()); }

    // By reference, since `&` on a ComPtr means an out parameter.
    template <class U>
    HRESULT As(ComPtr<U>& other) const
    {
        if (!p_) {
            other.Reset();
            return E_POINTER;
        }
        return p_->QueryInterface(IidOf<U>, other.ReleaseAndGetVoidAddressOf());
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

private:
    T* p_ = nullptr;
};

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_ALL = 0x17;

// The host process has no apartment to set up; these exist so that callers
// keep their usual pairing. Always S_OK.
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();

// Puts `factory` in the class table (one reference is kept). A class already
// in the table is refused with E_INVALIDARG: two owners for one CLSID would be
// a set-up fault, not something to resolve silently.
HRESULT RegisterInProcessClass(REFCLSID clsid, IClassFactory* factory);
// Removes the class and releases the table's reference.
// REGDB_E_CLASSNOTREG when it was not there.
HRESULT UnregisterInProcessClass(REFCLSID clsid);

// Where classes outside the table come from (the host's registry stand-in,
// which loads a registered plug-in). It answers with an owned factory
// reference, or a failure. An empty function removes it.
using ClassFactoryResolver = std::function<HRESULT(REFCLSID clsid, IClassFactory** factory)>;
void SetClassFactoryResolver(ClassFactoryResolver resolver);

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID reserved, REFIID riid, LPVOID* object);
// E_POINTER without `object`; otherwise *object is set (null on failure).
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* object);

// Memory that crosses an interface (an array an object hands out, which the
// caller frees). CoTaskMemFree(nullptr) does nothing. Live blocks are
// counted (CoTaskMemLiveAllocations) so that tests can see who allocated.
LPVOID CoTaskMemAlloc(std::size_t bytes);
void CoTaskMemFree(LPVOID block);
std::size_t CoTaskMemLiveAllocations();
