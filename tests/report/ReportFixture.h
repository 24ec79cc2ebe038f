// A small installation: a ballast at A0 in group 0, an LED module at A3 in
// groups 0 and 1, an emergency gear at A7 in group 1, groups 0 and 1.
#pragma once

#include "installation/ProjectRecord.h"

namespace reporttest {

inline constexpr std::uint8_t DeviceTypeLed = 6;

inline void AddNode(record::ProjectRecord& rec, std::size_t a, std::uint8_t type,
                    std::initializer_list<std::size_t> groups)
{
    rec.view(a).address() = static_cast<std::uint8_t>(a);
    rec.view(a).kind() = record::KindNode;
    rec.view(a).deviceType() = type;
    for (std::size_t s = 0; s < record::SceneCount; ++s)
        rec.view(a).sceneLevel(s) = record::FreeAddress;
    for (std::size_t g : groups) {
        rec.view(a).groupMember(g) = 1;
        rec.ensureGroup(g);
    }
}

inline record::ProjectRecord Installation()
{
    record::ProjectRecord rec;
    AddNode(rec, 0, record::DeviceTypeBallast, {0});
    AddNode(rec, 3, DeviceTypeLed, {0, 1});
    AddNode(rec, 7, record::DeviceTypeEmergency, {1});
    rec.view(0).sceneLevel(0) = 254;
    rec.view(0).sceneLevel(5) = 0;
    rec.view(3).switchOnBehaviour() = 40;
    rec.view(3).allowNewBrightness() = 1;
    rec.view(3).onAndFadeTime() = 0x73;
    rec.view(3).switchOffTime() = 9;
    return rec;
}

}  // namespace reporttest
