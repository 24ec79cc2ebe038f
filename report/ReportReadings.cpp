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

}  // namespace report
