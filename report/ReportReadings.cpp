#include "report/ReportReadings.h"

#include "operations/DaliFrames.h"

namespace report {

GearAnswers ReadAnswers(bool emergencyGear, const gear::Query& query, const emergency::EnableFrame& enable)
{
    GearAnswers answers;
    gear::Readings readings;
    gear::ReadGear(query, readings);
    answers.status = readings.status;
    answers.actualLevel = readings.actualLevel;
    if (!emergencyGear)
        return answers;
    answers.emergency = emergency::Readings{};
    emergency::ReadEmergency(enable, query, *answers.emergency);
    enable();
    answers.failureStatus = query(dali::emergency::QueryFailureStatus);
    return answers;
}

Identification ReadIdentification(const gear::Query& query, const SpecialFrame& special)
{
    special(dali::special::DataTransferRegister1, dali::bank0::Bank);
    special(dali::special::DataTransferRegister, dali::bank0::Gtin);
    Identification bytes;
    for (gear::Value& byte : bytes)
        byte = query(dali::ReadMemoryLocation);
    return bytes;
}

std::map<unsigned, GearAnswers> ReadGears(const record::ProjectRecord& rec, LinePort& line,
                                          const std::function<void(unsigned done, unsigned all)>& progress)
{
    std::map<unsigned, GearAnswers> read;
    unsigned nodes = 0, done = 0;
    for (std::size_t slot = 0; slot < record::NodeSlots; ++slot)
        nodes += rec.isUsedNode(slot) ? 1 : 0;
    for (std::size_t slot = 0; slot < record::NodeSlots && !line.cancelled(); ++slot) {
        if (!rec.isUsedNode(slot))
            continue;
        if (progress)
            progress(done, nodes);
        ++done;
        const auto a = static_cast<unsigned>(slot);
        const auto query = [&line, a](std::uint8_t opcode) { return line.query(a, opcode); };
        const auto enable = [&line] { line.enableDeviceType(dali::emergency::DeviceType); };
        const bool emergencyGear = rec.view(slot).deviceType() == record::DeviceTypeEmergency;
        GearAnswers answers = ReadAnswers(emergencyGear, query, enable);
        if (answers.status)
            answers.identification = ReadIdentification(query, [&line](std::uint8_t address, std::uint8_t value) {
                line.send(dali::SendOnce, address, value, 1);
            });
        read[a] = std::move(answers);
    }
    return read;
}

}  // namespace report
