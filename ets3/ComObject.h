// A small base for the host's COM objects: reference counting and
// QueryInterface over a list of interfaces.
//
// Contract:
// - `Derived` is the final class; it lists the interfaces it answers. IUnknown
//   is answered through the first one.
// - An object starts with no reference; Make<Derived>(...) hands out the first
//   one as a ComPtr. The last Release deletes the object.
// - Every live object is counted (LiveHostObjects), so that a test can see
//   that a plug-in, or the test itself, released everything it was given.
// - Reference counts are atomic; nothing else here is thread-aware.
#pragma once

#include "com.h"

#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace ets3host {

// Host COM objects alive right now, across all kinds.
std::size_t LiveHostObjects();

namespace detail {
void CountObject(int delta);
}

template <class Derived, class First, class... Rest>
class ComObject : public First, public Rest... {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = Find(riid);
        if (!*object)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override
    {
        const ULONG left = --references_;
        if (left == 0)
            delete static_cast<Derived*>(this);
        return left;
    }

protected:
    ComObject() { detail::CountObject(+1); }
    ~ComObject() { detail::CountObject(-1); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

private:
    void* Find(REFIID riid)
    {
        if (riid == IUnknown::Iid)
            return static_cast<IUnknown*>(static_cast<First*>(this));
        void* found = nullptr;
        auto match = [&](auto* self) {
            using Interface = std::remove_pointer_t<decltype(self)>;
            if (!found && riid == Interface::Iid)
                found = self;
        };
        match(static_cast<First*>(this));
        (match(static_cast<Rest*>(this)), ...);
        return found;
    }

    std::atomic<ULONG> references_{0};
};

// A new object with its first reference.
template <class Derived, class... Args>
ComPtr<Derived> Make(Args&&... args)
{
    return ComPtr<Derived>(new Derived(std::forward<Args>(args)...));
}

// Hands `object` out through an out parameter as interface `I` (one
// reference for the receiver).
template <class I, class T>
HRESULT HandOut(const ComPtr<T>& object, I** out)
{
    return object->QueryInterface(IidOf<I>, reinterpret_cast<void**>(out));
}

}  // namespace ets3host
