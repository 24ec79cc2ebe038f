// The host's COM objects: the platform's object base, with every live one
// counted.
//
// Contract:
// - `Derived` is the final class; it lists the interfaces it answers (see
//   comobject.h). An object starts with no reference; Make<Derived>(...)
//   hands out the first one as a ComPtr. The last Release deletes the object.
// - Every live object is counted (LiveHostObjects), so that a test can see
//   that a plug-in, or the test itself, released everything it was given.
#pragma once

#include "platform/comobject.h"

#include <cstddef>
#include <utility>

namespace ets3host {

// Host COM objects alive right now, across all kinds.
std::size_t LiveHostObjects();

namespace detail {
void CountObject(int delta);

struct LiveCount {
    LiveCount() { CountObject(+1); }
    ~LiveCount() { CountObject(-1); }
    LiveCount(const LiveCount&) = delete;
    LiveCount& operator=(const LiveCount&) = delete;
};
}  // namespace detail

template <class Derived, class... Interfaces>
class ComObject : public ::ComObject<Derived, Interfaces...> {
private:
    detail::LiveCount counted_;
};

// A new object with its first reference.
template <class Derived, class... Args>
ComPtr<Derived> Make(Args&&... args)
{
    return MakeCom<Derived>(std::forward<Args>(args)...);
}

using ::HandOut;

}  // namespace ets3host
