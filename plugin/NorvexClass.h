// The module's identity as the engineering tool and the registry know it: the
// class the tool creates for the gateway device, its ProgIDs, the property
// page the class names and the type library the module carries. The host
// finds the class by this CLSID; nothing here depends on the tool's
// interfaces.
#pragma once

#include "platform/com.h"

namespace norvex {
// The class the tool creates for the gateway device.
inline constexpr CLSID CLSID_MyDeviceUi = {
    0xD27F2566, 0x4317, 0x4D8C, {0xAE, 0x19, 0x09, 0xB3, 0x92, 0x1B, 0x49, 0x99}};
inline constexpr const char* ProgId = "Norvex.MyDeviceUi.1";
inline constexpr const char* VersionIndependentProgId = "Norvex.MyDeviceUi";
// The property page the class names; this module neither registers nor creates it.
inline constexpr CLSID CLSID_MyDevicePage = {
    0x60BBB0EC, 0x18EA, 0x46ED, {0x95, 0x3A, 0x7A, 0x0D, 0xB2, 0x60, 0x82, 0xCE}};
// The module's type library, NORVEXLib 1.0.
inline constexpr GUID LIBID_NORVEXLib = {0x92BDE3DE, 0x08D2, 0x413C, {0xA5, 0x41, 0x05, 0x51, 0x69, 0x48, 0x6B, 0xD5}};
}  // namespace norvex
