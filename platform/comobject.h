// The one way an object here answers IUnknown: QueryInterface from the list
// of interfaces it derives from, AddRef and Release by its lifetime.
//
// Contract:
// - `Derived` is the final class and names its interfaces as template
//   arguments, in map order. IUnknown is answered through the first one, so
//   the object's identity never depends on which interface was asked for.
// - An identifier the list does not hold is E_NOINTERFACE with the out
//   pointer null, unless `Derived` declares
//   `HRESULT QueryBeyondMap(REFIID, void**)`, which is asked then (an object
//   standing in front of another passes such questions on).
// - Lifetimes:
//     ComObject        on the heap, deleted by its last Release. It starts
//                      with no reference; MakeCom hands out the first one.
//     StaticComObject  lives as long as its module (a class factory);
//                      AddRef and Release change nothing.
//     HeldComObject    owned by whoever declared it (a test's stack); the
//                      count starts at 1 for that owner and is only kept, so
//                      a missing or an extra Release shows in References().
// - Counts are atomic; nothing else here is thread-aware.
#pragma once

#include "platform/com.h"

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

// How a heap object goes at its last Release. A class that keeps its
// destructor private names this as a friend.
template <class Derived>
struct ComDeleter {
    static void Delete(Derived* object) { delete object; }
};

namespace com_detail {

enum class Lifetime { Heap, Static, Held };

template <class Derived, Lifetime L, class First, class... Rest>
class Object : public First, public Rest... {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = Find(riid);
        if (*object) {
            AddRef();
            return S_OK;
        }
        if constexpr (requires(Derived & d, REFIID r, void** o) { d.QueryBeyondMap(r, o); })
            return static_cast<Derived*>(this)->QueryBeyondMap(riid, object);
        return E_NOINTERFACE;
    }
    ULONG AddRef() override
    {
        if constexpr (L == Lifetime::Static)
            return 2;
        return ++references_;
    }
    ULONG Release() override
    {
        if constexpr (L == Lifetime::Static)
            return 1;
        const ULONG left = --references_;
        if constexpr (L == Lifetime::Heap)
            if (left == 0)
                ComDeleter<Derived>::Delete(static_cast<Derived*>(this));
        return left;
    }

    // The references held right now (for tests that check the balance).
    ULONG References() const { return references_.load(); }

protected:
    Object() = default;
    ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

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

    std::atomic<ULONG> references_{L == Lifetime::Held ? 1u : 0u};
};

}  // namespace com_detail

template <class Derived, class... Interfaces>
using ComObject = com_detail::Object<Derived, com_detail::Lifetime::Heap, Interfaces...>;
template <class Derived, class... Interfaces>
using StaticComObject = com_detail::Object<Derived, com_detail::Lifetime::Static, Interfaces...>;
template <class Derived, class... Interfaces>
using HeldComObject = com_detail::Object<Derived, com_detail::Lifetime::Held, Interfaces...>;

// A new heap object with its first reference; null when out of memory.
template <class Derived, class... Args>
ComPtr<Derived> MakeCom(Args&&... args)
{
    return ComPtr<Derived>(new (std::nothrow) Derived(std::forward<Args>(args)...));
}

// A class factory's CreateInstance: a new `Derived` asked for `riid`. The
// object goes again at once when it does not answer that interface.
template <class Derived, class... Args>
HRESULT CreateComInstance(IUnknown* outer, REFIID riid, void** object, Args&&... args)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    ComPtr<Derived> made = MakeCom<Derived>(std::forward<Args>(args)...);
    if (!made)
        return E_OUTOFMEMORY;
    return made->QueryInterface(riid, object);
}

// A module's class factory for `Product` (default-constructed), static for
// the module's life, with no server locks to count.
template <class Product>
class StaticClassFactory final : public StaticComObject<StaticClassFactory<Product>, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        return CreateComInstance<Product>(outer, riid, object);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

// Hands `object` out through an out parameter as interface `I` (one
// reference for the receiver).
template <class I, class T>
HRESULT HandOut(const ComPtr<T>& object, I** out)
{
    if (!out)
        return E_POINTER;
    if (!object)
        return *out = nullptr, E_OUTOFMEMORY;
    return object->QueryInterface(IidOf<I>, reinterpret_cast<void**>(out));
}
