#include "ProjectReport.h"

#include "EmergencyLog.h"
#include "HexText.h"
#include "ProjectTransfer.h"
#include "ReportHtml.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace ets3host {

namespace {

// The blocks that carry the record's text, in chunk order.
constexpr std::array<int, 8> ProjectBlocks{482, 483, 1210, 1211, 1214, 1215, 1218, 1219};
constexpr std::size_t ChunkChars = 2048;

bool IsHtml(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".html" || ext == ".htm";
}

}  // namespace

record::ProjectRecord StoredRecord(const DeviceModel& model)
{
    std::string text;
    for (int block : ProjectBlocks) {
        std::string chunk;
        if (const Parameter* p = model.findParameter(block); p && p->isText())
            chunk = std::get<std::string>(p->value);
        chunk.resize(ChunkChars, '\0');
        text += chunk;
    }
    record::ProjectRecord rec;
    hextext::decode(text, rec.bytes());
    if (transfer::looksNeverSaved(rec))
        rec.clear();
    return rec;
}

report::Source StoredReportSource(const DeviceModel& model, const std::string& projectFile, const std::string& date)
{
    report::Source source;
    source.projectFile = projectFile;
    source.date = date;
    source.rec = StoredRecord(model);
    std::map<int, report::StoredObject> objects;
    for (const CommObject& o : model.commObjects)
        objects.try_emplace(o.key, report::StoredObject{o.key, o.name, ConfigurationByte(o)});
    source.objects = std::move(objects);
    source.emergencyHistory = report::ReadLog(report::EmergencyLogPath(projectFile));
    return source;
}

void WriteStoredReport(const DeviceModel& model, const std::string& projectFile, const std::string& out)
{
    if (!IsHtml(out))
        throw ReportError("ets3-host writes the report as HTML only (give OUT.html); the configurator's "
                          "\"Report\u2026\" writes PDF");
    const std::string absolute = std::filesystem::absolute(projectFile).lexically_normal().string();
    const std::string html = report::RenderHtml(report::Build(StoredReportSource(model, absolute, report::LocalDateTime())));
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file << html;
    file.flush();
    if (!file)
        throw ReportError("cannot write the report " + out + ": " + std::strerror(errno));
}

}  // namespace ets3host
