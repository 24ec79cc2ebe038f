// The report's PDF: Qt's rich text lays the HTML out on A4. The window's
// "Report…" and the host's headless --report both print through here.
#include "configurator/device_operations/ReportPdf.h"

#include "report/ReportHtml.h"

#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>

#include <fstream>
#include <iterator>

// Qt's rich text lays the same page out on A4.
bool PrintReportPdf(const std::filesystem::path& path, const std::string& html)
{
    QPdfWriter writer(QString::fromStdString(path.string()));
    writer.setPageSize(QPageSize(QPageSize::A4));
    // QTextDocument::print lays an unpaginated document out with 2 cm margins
    // of its own; the writer's would come on top.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    writer.setTitle(QString::fromLatin1(report::ReportTitle));
    writer.setCreator(QStringLiteral("pg_LUMAR"));
    QTextDocument document;
    document.setHtml(QString::fromStdString(html));
    document.print(&writer);
    return std::filesystem::exists(path) && std::filesystem::file_size(path) > 0;
}

int PrintReportPdfFile(int argc, char* argv[], const std::string& htmlFile, const std::string& pdfFile)
{
    // Printing needs no screen: without a display the offscreen platform does.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::ifstream in(htmlFile, std::ios::binary);
    if (!in)
        return 1;
    const std::string html{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return PrintReportPdf(pdfFile, html) ? 0 : 1;
}
