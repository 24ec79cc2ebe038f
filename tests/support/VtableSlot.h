// Where a virtual method sits in its interface's table, for the tests that
// check the positions a host and a plug-in call each other by.
#pragma once

#include <cstddef>
#include <cstring>

namespace test_support {

// Itanium C++ ABI: a pointer to a virtual member function holds
// 1 + the byte offset of its slot in the table.
template <class M>
std::ptrdiff_t SlotOf(M member)
{
    std::ptrdiff_t raw[2];
    static_assert(sizeof(member) == sizeof(raw));
    std::memcpy(raw, &member, sizeof(raw));
    return (raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

}  // namespace test_support
