// The report's PDF: Qt's rich text lays the HTML out on A4. The window's
// "Report…" and the host's headless --report both print through here.
//
// Qt's rich text repeats a table's <thead> rows on every page the table
// spans, but knows no "break-inside: avoid": the page breaks that keep a
// node's or a group's section on one page are set here, on the laid-out
// document, before it is printed. The pages are printed here too, one by
// one, so that each carries "Page n of m" in its bottom margin: Qt numbers
// the pages only of a document it paginates itself.
#include "configurator/device_operations/ReportPdf.h"

#include "report/ReportHtml.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr double MarginMm = 15.0;
constexpr int SectionHeading = 3;  // <h3>: one node or group
constexpr int PartHeading = 2;     // <h2>: the parts a section never runs into

// The top-level headings in order: where each section starts, and where the
// one before it ends.
std::vector<QTextBlock> Headings(const QTextDocument& document)
{
    std::vector<QTextBlock> headings;
    for (QTextFrame::iterator it = document.rootFrame()->begin(); !it.atEnd(); ++it) {
        const QTextBlock block = it.currentBlock();
        const int level = block.isValid() ? block.blockFormat().headingLevel() : 0;
        if (level == SectionHeading || level == PartHeading)
            headings.push_back(block);
    }
    return headings;
}

// A section that would run over a page end starts on the next page instead,
// unless it is longer than a page anyway.
void KeepSectionsWhole(QTextDocument& document)
{
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    const double page = document.pageSize().height();
    const double usable = page - 2 * document.rootFrame()->frameFormat().margin();
    const std::vector<QTextBlock> headings = Headings(document);
    for (std::size_t i = 0; i < headings.size(); ++i) {
        if (headings[i].blockFormat().headingLevel() != SectionHeading)
            continue;
        const double top = layout->blockBoundingRect(headings[i]).top();
        const double end = i + 1 < headings.size() ? layout->blockBoundingRect(headings[i + 1]).top()
                                                   : layout->documentSize().height();
        const bool crosses = std::floor(top / page) != std::floor((end - 1) / page);
        if (!crosses || end - top > usable)
            continue;
        QTextBlockFormat breakBefore;
        breakBefore.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        QTextCursor(headings[i]).mergeBlockFormat(breakBefore);
        // Qt lays out again only the changed block; what follows it must move
        // too, or it keeps (and is drawn at) its old place.
        const int from = headings[i].position();
        document.markContentsDirty(from, document.characterCount() - from);
    }
}

// "Page 3 of 37", centred in the bottom margin, in a smaller size of the
// document's font. Drawn in the writer's own units, where a point size
// means what it says (the layout's units are scaled onto the page).
void DrawPageNumber(QPainter& painter, const QTextDocument& document, QSizeF scale, int page, int pages)
{
    const QSizeF size = document.pageSize();
    const double margin = document.rootFrame()->frameFormat().margin();
    painter.save();
    painter.resetTransform();
    QFont font = document.defaultFont();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QRectF footer(margin * scale.width(), (size.height() - margin) * scale.height(),
                        (size.width() - 2 * margin) * scale.width(), margin * 0.6 * scale.height());
    painter.drawText(footer, Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Page %1 of %2").arg(page).arg(pages));
    painter.restore();
}

// As QTextDocument::print() prints a document paginated by its caller,
// page by page in the layout's units scaled onto the writer's page, with the
// page's number drawn after its text.
void PrintPages(QTextDocument& document, QPdfWriter& writer)
{
    QPainter painter(&writer);
    if (!painter.isActive())
        return;
    const QSizeF page = document.pageSize();
    const QSizeF scale(writer.width() / page.width(), writer.height() / page.height());
    painter.scale(scale.width(), scale.height());
    const int pages = document.pageCount();
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    for (int index = 0; index < pages; ++index) {
        if (index > 0)
            writer.newPage();
        const QRectF view(0, index * page.height(), page.width(), page.height());
        painter.save();
        painter.translate(0, -view.top());
        painter.setClipRect(view);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = view;
        context.palette.setColor(QPalette::Text, Qt::black);
        layout->draw(&painter, context);
        painter.restore();
        DrawPageNumber(painter, document, scale, index + 1, pages);
    }
}

}  // namespace

bool PrintReportPdf(const std::filesystem::path& path, const std::string& html)
{
    QPdfWriter writer(QString::fromStdString(path.string()));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    writer.setTitle(QString::fromLatin1(report::ReportTitle));
    writer.setCreator(QStringLiteral("pg_LUMAR"));
    QTextDocument document;
    document.setHtml(QString::fromStdString(html));
    // Paginated here, in the layout's own units (the screen's logical dots
    // per inch, as Qt's rich text uses without a paint device), with our
    // margins; print() then scales each laid-out page onto the writer's.
    const double dpi =
        QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->logicalDotsPerInchY() : 96.0;
    document.setPageSize(QPageSize(QPageSize::A4).size(QPageSize::Inch) * dpi);
    QTextFrameFormat root = document.rootFrame()->frameFormat();
    root.setMargin(MarginMm / 25.4 * dpi);
    document.rootFrame()->setFrameFormat(root);
    KeepSectionsWhole(document);
    PrintPages(document, writer);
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
