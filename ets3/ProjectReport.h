// The installation report of a stored project, made without the plug-in or a
// window: the record from the configurator's stored blocks, the objects and
// their flags as the project holds them, the emergency test record beside
// the project.
//
// Contract: reads only; writes the one file asked for, HTML or, printed by
// the configurator program, PDF (report/ReportFile.h). Failures throw
// ReportError with one line.
#pragma once

#include "ets3/DeviceModel.h"
#include "report/Commissioning.h"
#include "report/ReportContent.h"
#include "report/ReportFile.h"

#include <string>
#include <vector>

namespace ets3host {

using ReportError = report::ReportError;

// The record as the plug-in decodes it from the eight project blocks; the
// cleared record when the configurator never saved one.
record::ProjectRecord StoredRecord(const DeviceModel& model);

// The configurator's script block as the project keeps it (zeros where it
// never kept one), and the site, client and installer it keeps in it; all
// empty when it never kept any.
report::ScriptBytes StoredScript(const DeviceModel& model);
report::Commissioning StoredCommissioning(const DeviceModel& model);

// Tells the configurator this run starts which gateway it talks to (the
// pipe has no message for it), through the environment it inherits.
void ProvideGateway(const std::string& address, const std::string& bus);

report::Source StoredReportSource(const DeviceModel& model, const std::string& projectFile, const std::string& date);

// The report of the project's gateway at individual address `address`.
// `out` names an .html (or .htm) file, written here, or a .pdf file, which
// the configurator program at `configurator` prints from the same HTML.
void WriteStoredReport(const DeviceModel& model, const std::string& address, const std::string& projectFile,
                       const std::string& out, const std::string& configurator);

// A project of several gateways in one report: a building summary first
// (each gateway's address, name, nodes, groups, last stored), then one
// section a gateway, each as WriteStoredReport makes it.
struct StoredGateway {
    std::string address;
    std::string name;
    std::string lastStored;
    DeviceModel model;
};
void WriteBuildingReport(const std::vector<StoredGateway>& gateways, const std::string& projectFile,
                         const std::string& out, const std::string& configurator);

}  // namespace ets3host
