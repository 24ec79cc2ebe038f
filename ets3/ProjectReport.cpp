/*
 * Turns the model of a stored gateway into an HTML or PDF report. StoredReportSource gathers what
 * a report needs: the record and the script, both reassembled from text parameters, the
 * communication objects, and the emergency log found through the project's path. A single report
 * renders that source as one page. A building report renders a page per gateway, cuts out what
 * lies between the body tags and joins the pieces behind a summary table. Both writers check the
 * output name before they do any other work.
 */
#include "ets3/ProjectReport.h"

#include "report/Commissioning.h"
#include "report/EmergencyLog.h"
#include "installation/HexText.h"
#include "common/PipeMessages.h"
#include "installation/ProjectRecord.h"
#include "report/ReportFile.h"
#include "report/ReportHtml.h"
#include "report/ReportReadings.h"

#include <filesystem>
#include <stdlib.h>
#include <vector>

namespace ets3host {

record::ProjectRecord StoredRecord(const DeviceModel& model)
{
    std::string text;
    // The blocks are joined in the order ProjectBlocks lists them, and that order decides where
    // each piece of text lands in the record.
    for (const std::uint16_t block : pipe_msg::ProjectBlocks) {
        std::string chunk;
        if (const Parameter* p = model.findParameter(block); p && p->isText())
            chunk = std::get<std::string>(p->value);
        // Pads a short or absent block with NULs and cuts a long one, so each block keeps its
        // fixed place. Without block 0, block 1 still starts at character ChunkChars and not at 0.
        chunk.resize(pipe_msg::ChunkChars, '\0');
        text += chunk;
    }
    record::ProjectRecord rec;
    hextext::decode(text, rec.bytes());
    // Judges the decoded bytes, so it has to follow the decoding.
    if (rec.looksNeverSaved())
        rec.clear();
    return rec;
}

report::ScriptBytes StoredScript(const DeviceModel& model)
{
    std::array<std::string, pipe_msg::ScriptBlocks.size()> chunks;
    // A block that is absent or not text leaves an empty string at its own index, so the later
    // chunks do not move up.
    for (std::size_t i = 0; i < chunks.size(); ++i)
        if (const Parameter* p = model.findParameter(pipe_msg::ScriptBlocks[i]); p && p->isText())
            chunks[i] = std::get<std::string>(p->value);
    return report::DecodeScript(chunks);
}

report::Commissioning StoredCommissioning(const DeviceModel& model)
{
    return report::ReadCommissioning(StoredScript(model)).value_or(report::Commissioning{});
}

void ProvideGateway(const std::string& address, const std::string& bus)
{
    ::setenv(report::GatewayAddressVariable, address.c_str(), 1);
    ::setenv(report::GatewayBusVariable, bus.c_str(), 1);
}

report::Source StoredReportSource(const DeviceModel& model, const std::string& projectFile, const std::string& date)
{
    report::Source source;
    source.projectFile = projectFile;
    source.date = date;
    source.commissioning = StoredCommissioning(model);
    source.rec = StoredRecord(model);
    std::map<int, report::StoredObject> objects;
    // try_emplace keeps the first object of a key and ignores a later one with the same key. The
    // map also puts the objects in ascending key order, whatever their order in the model.
    for (const CommObject& o : model.commObjects)
        objects.try_emplace(o.key, report::StoredObject{o.key, o.name, ConfigurationByte(o), o.functionText});
    source.objects = std::move(objects);
    source.emergencyHistory = report::ReadLog(report::EmergencyLogPath(projectFile));
    return source;
}

namespace {

constexpr std::string_view BodyStart = "<body>\n";
constexpr std::string_view BodyEnd = "</body>";

}  // namespace

void WriteStoredReport(const DeviceModel& model, const std::string& address, const std::string& projectFile,
                       const std::string& out, const std::string& configurator)
{
    report::CheckReportName(out);
    // Resolves a relative name against the current directory and removes "." and ".." by text
    // alone: /a/b/../p becomes /a/p.
    const std::string absolute = std::filesystem::absolute(projectFile).lexically_normal().string();
    report::Source source = StoredReportSource(model, absolute, report::LocalDateTime());
    source.gatewayAddress = address;
    report::WriteReportPage(report::RenderHtml(report::Build(source)), out, configurator);
}

void WriteBuildingReport(const std::vector<StoredGateway>& gateways, const std::string& projectFile,
                         const std::string& out, const std::string& configurator)
{
    report::CheckReportName(out);
    const std::string absolute = std::filesystem::absolute(projectFile).lexically_normal().string();
    // Taken once, so that all sections carry the same time however long the rendering takes.
    const std::string date = report::LocalDateTime();
    std::string head;
    std::string summary =
        "<h1>Building</h1>\n<table><tr><th>Gateway</th><th>Name</th><th>Nodes</th><th>Groups</th>"
        "<th>Last stored</th></tr>\n";
    std::string sections;
    for (const StoredGateway& g : gateways) {
        report::Source source = StoredReportSource(g.model, absolute, date);
        source.gatewayAddress = g.address;
        const std::string page = report::RenderHtml(report::Build(source));
        // Each gateway's page without its head: one document, one style.
        const std::size_t start = page.find(BodyStart);
        // Searches from the end, so the last closing tag counts. With the opening tag at 100 and
        // the closing one at 500, the section is the 393 characters from 107 on.
        const std::size_t end = page.rfind(BodyEnd);
        if (start == std::string::npos || end == std::string::npos || end < start)
            throw ReportError("cannot put the report of " + g.address + " into the building's");
        // The first gateway's page supplies the head, its opening body tag included; the later
        // pages add their sections only.
        if (head.empty())
            head = page.substr(0, start + BodyStart.size());
        summary += "<tr><td>" + report::Escape(g.address) + "</td><td>" + report::Escape(g.name) + "</td><td>" +
                   std::to_string(source.rec.countNodes()) + "</td><td>" + std::to_string(source.rec.countGroups()) +
                   "</td><td>" + report::Escape(g.lastStored.empty() ? "-" : g.lastStored) + "</td></tr>\n";
        sections += "<section id=\"gateway-" + report::Escape(g.address) + "\"><h1>Gateway " +
                    report::Escape(g.address) + "</h1>\n" +
                    page.substr(start + BodyStart.size(), end - start - BodyStart.size()) + "</section>\n";
    }
    summary += "</table>\n";
    // The cut left out each page's closing tags, so the joined document gets one pair here.
    report::WriteReportPage(head + summary + sections + "</body></html>\n", out, configurator);
}

}  // namespace ets3host
