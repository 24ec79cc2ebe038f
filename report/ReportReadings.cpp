/*
 * Queries the gears on a DALI line and gathers their answers by short address. ReadGears walks the
 * used nodes, calls ReadAnswers for each and ReadIdentification only where a status came back. All
 * of them share one line and the gears' transfer registers, so the order of the frames matters.
 */
#include "report/ReportReadings.h"

#include "operations/DaliFrames.h"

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
    // Enabling a device type holds only for the command that follows, so no other frame may come
    // between this one and the query.
    line.enableDeviceType(dali::emergency::DeviceType);
    answers.failureStatus = line.query(a, dali::emergency::QueryFailureStatus);
    return answers;
}

Identification ReadIdentification(LinePort& line, unsigned a)
{
    line.sendFrame(dali::withData(dali::command::DataTransferRegister1, dali::bank0::Bank), 1);
    line.sendFrame(dali::withData(dali::command::DataTransferRegister, dali::bank0::Gtin), 1);
    Identification bytes;
    for (gear::Value& byte : bytes)
        byte = line.query(a, dali::ReadMemoryLocation);
    return bytes;
}

std::map<unsigned, GearAnswers> ReadGears(const record::ProjectRecord& rec, LinePort& line)
{
    std::map<unsigned, GearAnswers> read;
    unsigned nodes = 0, done = 0;
    for (std::size_t slot = 0; slot < record::NodeSlots; ++slot)
        nodes += rec.isUsedNode(slot) ? 1 : 0;
    // Cancelling is checked between nodes, so a stopped run returns the nodes read so far.
    for (std::size_t slot = 0; slot < record::NodeSlots && !line.cancelled(); ++slot) {
        if (!rec.isUsedNode(slot))
            continue;
        // Counts the nodes already finished: the first of three reports 0 of 3.
        line.progress(done++, nodes);
        const auto a = static_cast<unsigned>(slot);
        const bool emergencyGear = rec.view(slot).deviceType() == record::DeviceTypeEmergency;
        GearAnswers answers = ReadAnswers(line, a, emergencyGear);
        if (answers.status)
            answers.identification = ReadIdentification(line, a);
        read[a] = std::move(answers);
    }
    return read;
}

}  // namespace report
