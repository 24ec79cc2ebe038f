// The report's readings taken from the simulated DALI line.
#include "report/ReportReadings.h"
#include "tests/configurator/SimulatedLine.h"

#include "gateway/LineFile.h"

#include <gtest/gtest.h>

namespace {

constexpr unsigned EmergencyGear = 3;  // on the demo line
constexpr unsigned Ballast = 2;

report::GearAnswers Read(SimulatedLine& line, unsigned a, bool emergencyGear)
{
    return report::ReadAnswers(
        emergencyGear, [&](std::uint8_t opcode) { return line.query(a, opcode); },
        [&] { line.send(dali::SendOnce, dali::special::EnableDeviceType, dali::emergency::DeviceType); });
}

std::string Value(const std::vector<report::Row>& rows, const std::string& label)
{
    for (const report::Row& r : rows)
        if (r.label == label)
            return r.value;
    return "<no row " + label + ">";
}

TEST(ReportReadings, AnEmergencyGearAnswersItsBatteryModeStatusAndFailures)
{
    gateway::LineFile file = gateway::demoLine();
    file.faults = {};
    SimulatedLine line(file);
    const report::GearAnswers answers = Read(line, EmergencyGear, true);

    ASSERT_TRUE(answers.emergency.has_value());
    EXPECT_EQ((*answers.emergency)[0], std::optional<std::uint8_t>(254));
    ASSERT_TRUE(answers.failureStatus.has_value());
    EXPECT_EQ(*answers.failureStatus, 0);
    const std::vector<report::Row> rows = report::AnswersInWords(answers, true);
    EXPECT_EQ(Value(rows, "Battery charge"), "100 %");
    EXPECT_EQ(Value(rows, "Emergency mode"), "normal mode");
    EXPECT_EQ(Value(rows, "Function test"), "not done");
    EXPECT_EQ(Value(rows, "Failure status"), "none");
    // The failure status query comes after its own ENABLE DEVICE TYPE 1.
    ASSERT_GE(line.frames.size(), 2u);
    EXPECT_EQ(line.frames[line.frames.size() - 2], "AA C1 01");
    EXPECT_EQ(line.frames.back(), "AA 07 FC");
}

TEST(ReportReadings, OnlyEmergencyGearsAreAskedTheEmergencyQueries)
{
    SimulatedLine line(gateway::demoLine());
    const report::GearAnswers answers = Read(line, Ballast, false);
    EXPECT_FALSE(answers.emergency.has_value());
    EXPECT_EQ(line.frames.size(), 7u);
}

TEST(ReportReadings, ASilentGearReadsUnknownEverywhere)
{
    SimulatedLine line(gateway::demoLine());
    for (const report::Row& r : report::AnswersInWords(Read(line, 40, true), true))
        EXPECT_EQ(r.value, report::Unknown) << r.label;
}

}  // namespace
