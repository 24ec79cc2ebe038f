// What a gear answers now, read for the report with the dimmer and emergency
// panels' own procedures, plus QUERY FAILURE STATUS for an emergency gear
// (the panel does not read it, an inspector asks for it).
//
// Contract: Qt-free and synchronous; every value starts as none and only an
// answer fills it, so a gear that is silent reads unknown, never another
// gear's value.
#pragma once

#include "common/RunEnvironment.h"
#include "installation/GearIdentities.h"
#include "operations/LinePort.h"
#include "report/ReportContent.h"

#include <map>

namespace report {

// What the gear at short address a answers now.
GearAnswers ReadAnswers(LinePort& line, unsigned a, bool emergencyGear);

// Memory bank 0 from the GTIN to the identification number: DTR1 = bank 0,
// DTR0 = the GTIN's location, then READ MEMORY LOCATION sixteen times (the
// gear moves DTR0 on after each). DTR1 is set for every gear afresh: the
// emergency queries leave a timer's low byte there. A gear without bank 0
// answers none of them.
Identification ReadIdentification(LinePort& line, unsigned a);

// Every used node of the record read in ascending order, while the line
// says nothing of stopping: ReadAnswers, then, for a gear that answered its
// status, ReadIdentification, the groups and scene levels it holds
// (groups_scenes::ReadGearTables, the recall's queries), and for a colour
// gear its colour (colour::Read). The line's progress is told before each
// node: how many were read, of how many.
std::map<unsigned, GearAnswers> ReadGears(const record::ProjectRecord& rec, LinePort& line);

// The identity each gear read answered, kept in `script` at its address (a
// gear that answered without a bank 0 forgets what was kept there). Answers
// whether the block changed.
bool KeepIdentities(record::ScriptBytes& script, const std::map<unsigned, GearAnswers>& read);

// Where the host tells the configurator which project file it edits, so the
// emergency test record lands beside it.
inline constexpr const char* ProjectFileVariable = run_environment::ProjectFile;
// Likewise the gateway's individual address and the bus it is reached on.
inline constexpr const char* GatewayAddressVariable = run_environment::GatewayAddress;
inline constexpr const char* GatewayBusVariable = run_environment::GatewayBus;

}  // namespace report
