// A small installation: a ballast at A0 in group 0, an LED module at A3 in
// groups 0 and 1, an emergency gear at A7 in group 1, groups 0 and 1.
#pragma once

#include "installation/ProjectRecord.h"

namespace reporttest {

inline constexpr std::uint8_t DeviceTypeLed = 6;

inline void AddNode(record::ProjectRecord& rec, std::size_t a, std::uint8_t type,
                    std::initializer_list<std::size_t> groups)
{
    rec.slot(a, record::field::Address) = static_cast<std::uint8_t>(a);
    rec.slot(a, record::field::Kind) = record::KindNode;
    rec.slot(a, record::field::DeviceType) = type;
    for (std::size_t s = 0; s < record::SceneCount; ++s)
        rec.slot(a, record::field::SceneLevel + s) = record::FreeAddress;
    for (std::size_t g : groups) {
        rec.slot(a, record::field::GroupMember + g) = 1;
        rec.ensureGroup(g);
    }
}

inline record::ProjectRecord Installation()
{
    record::ProjectRecord rec;
    AddNode(rec, 0, record::DeviceTypeBallast, {0});
    AddNode(rec, 3, DeviceTypeLed, {0, 1});
    AddNode(rec, 7, record::DeviceTypeEmergency, {1});
    rec.slot(0, record::field::SceneLevel + 0) = 254;
    rec.slot(0, record::field::SceneLevel + 5) = 0;
    rec.slot(3, record::param::SwitchOnBehaviour) = 40;
    rec.slot(3, record::param::AllowNewBrightness) = 1;
    rec.slot(3, record::param::OnAndFadeTime) = 0x73;
    rec.slot(3, record::param::SwitchOffTime) = 9;
    return rec;
}

}  // namespace reporttest
