// What a gear answers now, read for the report with the dimmer and emergency
// panels' own procedures, plus QUERY FAILURE STATUS for an emergency gear
// (the panel does not read it, an inspector asks for it).
//
// Contract: Qt-free and synchronous; every value starts as none and only an
// answer fills it, so a gear that is silent reads unknown, never another
// gear's value.
#pragma once

#include "common/RunEnvironment.h"
#include "report/ReportContent.h"

namespace report {

GearAnswers ReadAnswers(bool emergencyGear, const gear::Query& query, const emergency::EnableFrame& enable);

// Where the host tells the configurator which project file it edits, so the
// emergency test record lands beside it.
inline constexpr const char* ProjectFileVariable = run_environment::ProjectFile;

}  // namespace report
