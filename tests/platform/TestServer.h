// What the loader tests' stand-in module serves: one class with one
// interface, and a type library.
#pragma once

#include "platform/com.h"

namespace testserver {

inline constexpr CLSID ServedClass = {0x5E5E0001, 0x1234, 0x4321, {0x80, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
inline constexpr GUID Library = {0x5E5E0002, 0x1234, 0x4321, {0x80, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
inline constexpr int TheAnswer = 42;

class IAnswer : public IUnknown {
public:
    virtual int Answer() = 0;
    static constexpr IID Iid = {0x5E5E0003, 0x1234, 0x4321, {0x80, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};

protected:
    ~IAnswer() = default;
};

}  // namespace testserver
