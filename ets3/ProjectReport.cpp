#include "ets3/ProjectReport.h"

#include "report/Commissioning.h"
#include "report/EmergencyLog.h"
#include "common/AtomicFile.h"
#include "installation/HexText.h"
#include "common/PipeMessages.h"
#include "installation/ProjectRecord.h"
#include "report/ReportHtml.h"
#include "report/ReportReadings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace ets3host {

namespace {

std::string LowerExtension(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool IsHtml(const std::string& path)
{
    const std::string ext = LowerExtension(path);
    return ext == ".html" || ext == ".htm";
}

bool IsPdf(const std::string& path) { return LowerExtension(path) == ".pdf"; }

// Through a new file renamed into place: a link planted at `path` is
// replaced, and what it points to is never written.
void WriteFile(const std::string& path, const std::string& text)
{
    if (const std::string error = atomicfile::replaceFile(path, text, 0644); !error.empty())
        throw ReportError("cannot write the report " + path + ": " + error);
}

// A folder of this run's own beside `out`, for the printed page and the
// PDF before it is renamed into place; removed with this object.
class PrivateFolder {
public:
    explicit PrivateFolder(const std::string& out)
    {
        std::filesystem::path parent = std::filesystem::path(out).parent_path();
        std::string pattern = (parent.empty() ? std::filesystem::path(".") : parent).append(".report-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw ReportError("cannot write the report " + out + ": " + std::strerror(errno));
        path_ = pattern;
    }
    ~PrivateFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    std::string file(const char* name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// The program's exit status, or -1 when it could not be started or did not
// end normally. Its output goes where ours goes.
int RunToEnd(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

record::ProjectRecord StoredRecord(const DeviceModel& model)
{
    std::string text;
    for (const std::uint16_t block : pipe_msg::ProjectBlocks) {
        std::string chunk;
        if (const Parameter* p = model.findParameter(block); p && p->isText())
            chunk = std::get<std::string>(p->value);
        chunk.resize(pipe_msg::ChunkChars, '\0');
        text += chunk;
    }
    record::ProjectRecord rec;
    hextext::decode(text, rec.bytes());
    if (rec.looksNeverSaved())
        rec.clear();
    return rec;
}

report::Commissioning StoredCommissioning(const DeviceModel& model)
{
    std::array<std::string, pipe_msg::ScriptBlocks.size()> chunks;
    for (std::size_t i = 0; i < chunks.size(); ++i)
        if (const Parameter* p = model.findParameter(pipe_msg::ScriptBlocks[i]); p && p->isText())
            chunks[i] = std::get<std::string>(p->value);
    return report::ReadCommissioning(report::DecodeScript(chunks)).value_or(report::Commissioning{});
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
    for (const CommObject& o : model.commObjects)
        objects.try_emplace(o.key, report::StoredObject{o.key, o.name, ConfigurationByte(o), o.functionText});
    source.objects = std::move(objects);
    source.emergencyHistory = report::ReadLog(report::EmergencyLogPath(projectFile));
    return source;
}

namespace {

// The HTML as it is, or printed to PDF by the configurator.
void WriteReportText(const std::string& text, const std::string& out, const std::string& configurator)
{
    if (IsHtml(out)) {
        WriteFile(out, text);
        return;
    }
    // The host links no GUI toolkit: the configurator prints the PDF with the
    // same code as its "Report..." button, from the HTML in a private file.
    // Printed into a folder of its own and renamed into place, so that a
    // link planted at `out` is replaced rather than followed.
    const PrivateFolder folder(out);
    const std::string page = folder.file("report.html");
    const std::string printed = folder.file("report.pdf");
    WriteFile(page, text);
    const int status = RunToEnd({configurator, "--print-pdf", page, printed});
    if (status != 0)
        throw ReportError("cannot print the report " + out + " with the configurator " + configurator + " (status " +
                          std::to_string(status) + "): reinstall or rebuild");
    std::error_code failed;
    std::filesystem::rename(printed, out, failed);
    if (failed)
        throw ReportError("cannot write the report " + out + ": " + failed.message());
}

void CheckReportName(const std::string& out)
{
    if (!IsHtml(out) && !IsPdf(out))
        throw ReportError("the report " + out + " must end in .html or .pdf");
}

constexpr std::string_view BodyStart = "<body>\n";
constexpr std::string_view BodyEnd = "</body>";

}  // namespace

void WriteStoredReport(const DeviceModel& model, const std::string& projectFile, const std::string& out,
                       const std::string& configurator)
{
    CheckReportName(out);
    const std::string absolute = std::filesystem::absolute(projectFile).lexically_normal().string();
    WriteReportText(report::RenderHtml(report::Build(StoredReportSource(model, absolute, report::LocalDateTime()))),
                    out, configurator);
}

void WriteBuildingReport(const std::vector<StoredGateway>& gateways, const std::string& projectFile,
                         const std::string& out, const std::string& configurator)
{
    CheckReportName(out);
    const std::string absolute = std::filesystem::absolute(projectFile).lexically_normal().string();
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
        const std::size_t end = page.rfind(BodyEnd);
        if (start == std::string::npos || end == std::string::npos || end < start)
            throw ReportError("cannot put the report of " + g.address + " into the building's");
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
    WriteReportText(head + summary + sections + "</body></html>\n", out, configurator);
}

}  // namespace ets3host
