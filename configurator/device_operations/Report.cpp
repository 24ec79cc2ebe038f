// "Report…" in the "DALI Lights" view: the installation report as HTML and
// PDF, with what each gear answers now, and the emergency gears' readings
// appended to the emergency test record beside the project. The content and
// the HTML come from the Qt-free report library; this file asks for the
// file, reads the gears and prints the PDF.
#include "configurator/FormBuilders.h"
#include "configurator/Main.h"
#include "configurator/WindowLinePort.h"

#include "common/AtomicFile.h"
#include "operations/DaliFrames.h"
#include "operations/DaliTransaction.h"
#include "operations/ProjectTransfer.h"
#include "report/Commissioning.h"
#include "report/EmergencyLog.h"
#include "configurator/LongOperation.h"
#include "report/ReportHtml.h"
#include "configurator/device_operations/ReportPdf.h"
#include "report/ReportReadings.h"

#include <QGroupBox>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>

using namespace form_builders;

namespace {

constexpr const char* ReportCaption = "Report\u2026";
constexpr const char* ReportFilter = "Installation report (*.html *.pdf)";
constexpr const char* SuggestedName = "installation-report.html";
// Below the view's last row of buttons; the box grows to hold it.
constexpr int ReportButtonTop = 212;
constexpr int LightsViewHeight = 250;

// The chosen name without an .html/.htm/.pdf ending: both files share it.
std::filesystem::path Stem(const std::string& chosen)
{
    std::filesystem::path path(chosen);
    std::string ext = path.extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".html" || ext == ".htm" || ext == ".pdf")
        path.replace_extension();
    return path;
}

// Both files are written as new files and renamed into place: a link
// planted where the report goes is replaced, and what it points to is never
// written; a report that fails leaves the old one whole.
bool WriteText(const std::filesystem::path& path, const std::string& text)
{
    return atomicfile::replaceFile(path, text, 0666).empty();
}

// Printed by name into the new file, which Qt truncates and fills in place.
bool WritePdf(const std::filesystem::path& path, const std::string& html)
{
    return atomicfile::replaceFileWith(path, 0666,
                                       [&html](int, const std::filesystem::path& temporary) {
                                           return PrintReportPdf(temporary, html) ? std::string()
                                                                                  : std::string("cannot be printed");
                                       })
        .empty();
}

std::string FromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

constexpr const char* CommissioningCaption = "Report \u2013 commissioning";

}  // namespace

void TForm1::BuildReportButton()
{
    GroupDALILight->resize(GroupDALILight->width(), LightsViewHeight);
    ButtonReport = make<QPushButton>(GroupDALILight, "ButtonReport", QString::fromUtf8(ReportCaption));
    ButtonReport->setGeometry(10, ReportButtonTop, 172, 28);
    connect(ButtonReport, &QPushButton::clicked, this, &TForm1::ButtonReportClick);
}

void TForm1::ButtonReportClick()
{
    // A report reads the line; it never runs under another operation.
    if (LongOperationRunning())
        return;
    if (!AskCommissioning())
        return;
    const std::string chosen = prompter_->askSaveFile(ReportCaption, SuggestedName, ReportFilter);
    if (!chosen.empty())
        WriteReport(chosen);
}

// The site, client and installer live in the script block's tail, which the
// plug-in stores in the project; an edit is kept by "O.K." like every other
// change. The block is fetched first unless this session already changed it.
bool TForm1::AskCommissioning()
{
    if (!ScriptModified && transfer::loadScript(pipe_, ScriptBlock) == pipe_msg::ScriptBlocks.size())
        ScriptLoaded = 1;
    const report::Commissioning kept = report::ReadCommissioning(ScriptBlock).value_or(report::Commissioning{});
    const auto edited = prompter_->askTexts(CommissioningCaption, {"Site", "Client", "Installer"},
                                            {kept.site, kept.client, kept.installer});
    if (!edited)
        return false;
    const report::Commissioning fields{edited->at(0), edited->at(1), edited->at(2)};
    if (fields != kept) {
        report::WriteCommissioning(ScriptBlock, fields);
        ScriptModified = 1;
    }
    return true;
}

void TForm1::WriteReport(const std::string& chosenPath)
{
    report::Source source;
    source.projectFile = FromEnvironment(report::ProjectFileVariable);
    source.gatewayAddress = FromEnvironment(report::GatewayAddressVariable);
    source.bus = FromEnvironment(report::GatewayBusVariable);
    source.device = runContext_.device;
    source.date = report::LocalDateTime();
    source.rec = Record;
    source.commissioning = report::ReadCommissioning(ScriptBlock).value_or(report::Commissioning{});
    if (Connected) {
        LongOperation op(*this, LongOperation::Cancel::Shown);
        Log("Report - reading the gears");
        WindowLinePort line(*this);
        source.answers = report::ReadGears(Record, line);
        // What the gears could not be asked is no reading of them: no
        // report and no emergency record on its strength.
        if (EndedByLostLink("report not written"))
            return;
        if ((ScriptLoaded || ScriptModified) && report::KeepIdentities(ScriptBlock, source.answers)) {
            ScriptModified = 1;
            ShowIdentities();
        }
    }
    if (!source.projectFile.empty()) {
        const std::string log = report::EmergencyLogPath(source.projectFile);
        try {
            report::AppendLog(log, report::SessionRows(Record, source.answers, source.date, report::ReadLog(log)));
        } catch (const report::LogError& e) {
            Warn(e.what());
        }
        source.emergencyHistory = report::ReadLog(log);
    } else if (!source.answers.empty()) {
        Log("Report - no project file: the emergency test record is not kept");
    }

    const std::string html = report::RenderHtml(report::Build(source));
    const std::filesystem::path stem = Stem(chosenPath);
    const std::filesystem::path htmlPath = std::filesystem::path(stem).concat(".html");
    const std::filesystem::path pdfPath = std::filesystem::path(stem).concat(".pdf");
    if (!WriteText(htmlPath, html) || !WritePdf(pdfPath, html)) {
        Warn("Cannot write the report " + stem.string());
        return;
    }
    Log("Report written to " + htmlPath.string() + " and " + pdfPath.string());
}
