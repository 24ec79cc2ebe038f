#include "report/ReportReadings.h"

#include "operations/DaliFrames.h"
#include "operations/device/GearIdentity.h"

namespace report {

GearAnswers ReadAnswers(LinePort& line, unsigned a, bool emergencyGear)
{
    GearAnswers answers;
    gear::Readings readings;
    gear::ReadGear(line, a, readings);
    answers.status = readings.status;
    answers.actualLevel = readings.actualLevel;
    if (!emergencyGear)
        return answers;
    answers.emergency = emergency::Readings{};
    emergency::ReadEmergency(line, a, *answers.emergency);
    line.enableDeviceType(dali::emergency::DeviceType);
    answers.failureStatus = line.query(a, dali::emergency::QueryFailureStatus);
    answers.timing = emergency::ReadTestTiming(line, a);
    return answers;
}

Identification ReadIdentification(LinePort& line, unsigned a) { return gear_identity::ReadBank0(line, a); }

std::map<unsigned, GearAnswers> ReadGears(const record::ProjectRecord& rec, LinePort& line)
{
    std::map<unsigned, GearAnswers> read;
    unsigned nodes = 0, done = 0;
    for (std::size_t slot = 0; slot < record::NodeSlots; ++slot)
        nodes += rec.isUsedNode(slot) ? 1 : 0;
    for (std::size_t slot = 0; slot < record::NodeSlots && !line.cancelled(); ++slot) {
        if (!rec.isUsedNode(slot))
            continue;
        line.progress(done++, nodes);
        const auto a = static_cast<unsigned>(slot);
        const bool emergencyGear = rec.view(slot).deviceType() == record::DeviceTypeEmergency;
        GearAnswers answers = ReadAnswers(line, a, emergencyGear);
        if (answers.status) {
            answers.identification = ReadIdentification(line, a);
            answers.tables = groups_scenes::ReadGearTables(line, a);
            if (colour::IsColourGear(line, a).value_or(false))
                answers.colour = colour::Read(line, a);
        }
        read[a] = std::move(answers);
    }
    return read;
}

bool KeepIdentities(record::ScriptBytes& script, const std::map<unsigned, GearAnswers>& read)
{
    bool changed = false;
    for (const auto& [a, answers] : read)
        if (answers.identification)
            changed |= record::KeepIdentity(script, a, gear_identity::IdentityOf(*answers.identification));
    return changed;
}

}  // namespace report
