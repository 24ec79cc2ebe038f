// The report's PDF: Qt's rich text lays the HTML out on A4. The window's
// "Report…" and the host's headless --report both print through here.
//
// Qt's rich text repeats a table's <thead> rows on every page the table
// spans, but knows no "break-inside: avoid". So the document is printed part
// by part: each top-level heading starts a part of its own document, laid out
// where the part before it ended; a node's or a group's section that would
// run over a page end starts on the next page instead, unless it is longer
// than a page anyway. Each part is laid out once (twice for a section that
// moves), so a building's report takes time in step with its size: breaks
// set in one document lay the rest of it out again at each break. Every page
// carries "Page n of m" in its bottom margin.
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
#include <QTextDocumentFragment>
#include <QTextDocument>
#include <QTextFrame>

#include <algorithm>
#include <cmath>
#include <memory>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr double MarginMm = 15.0;
constexpr int SectionHeading = 3;  // <h3>: one node or group
constexpr int PartHeading = 2;     // <h2>: the parts a section never runs into

// A part of the report: the document of one top-level heading and what
// follows it up to the next one, laid out on pages of its own size.
struct Part {
    std::unique_ptr<QTextDocument> document;
    bool keepWhole = false;  // a node's or a group's section
    int firstPage = 0;       // the report's page its first page is printed on
};

// The pages' geometry, in the layout's units.
struct PageGeometry {
    QSizeF size;
    double margin = 0;
    QFont font;

    double usable() const { return size.height() - 2 * margin; }
};

std::unique_ptr<QTextDocument> NewPartDocument(const PageGeometry& geometry)
{
    auto document = std::make_unique<QTextDocument>();
    document->setDefaultFont(geometry.font);
    document->setPageSize(geometry.size);
    QTextFrameFormat root = document->rootFrame()->frameFormat();
    root.setMargin(geometry.margin);
    document->rootFrame()->setFrameFormat(root);
    return document;
}

// A document ends on a block; after a closing table it is an empty one,
// which must take no room, or it alone could make the part run over a page.
void FlattenTrailingBlock(QTextDocument& document)
{
    const QTextBlock last = document.lastBlock();
    if (document.blockCount() < 2 || last.length() > 1)
        return;
    QTextBlockFormat flat;
    flat.setLineHeight(0, QTextBlockFormat::FixedHeight);
    QTextCursor(last).setBlockFormat(flat);
}

// The report split at its top-level headings; what comes before the first
// one is a part of its own.
std::vector<Part> SplitAtHeadings(QTextDocument& whole, const PageGeometry& geometry)
{
    std::vector<std::pair<int, bool>> starts{{0, false}};  // position, keep whole
    for (QTextFrame::iterator it = whole.rootFrame()->begin(); !it.atEnd(); ++it) {
        const QTextBlock block = it.currentBlock();
        const int level = block.isValid() ? block.blockFormat().headingLevel() : 0;
        if ((level == SectionHeading || level == PartHeading) && block.position() > 0)
            starts.emplace_back(block.position(), level == SectionHeading);
    }
    std::vector<Part> parts;
    parts.reserve(starts.size());
    const int end = whole.characterCount() - 1;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        QTextCursor selection(&whole);
        selection.setPosition(starts[i].first);
        // Up to the end of the block before the next heading.
        selection.setPosition(i + 1 < starts.size() ? starts[i + 1].first - 1 : end, QTextCursor::KeepAnchor);
        Part part{NewPartDocument(geometry), starts[i].second};
        QTextCursor(part.document.get()).insertFragment(selection.selection());
        FlattenTrailingBlock(*part.document);
        parts.push_back(std::move(part));
    }
    return parts;
}

// Where the last of a laid-out part ends on its last page: its text, and
// its bottom margin below (which may hang into the page's margin). A
// document ends on a block: the empty one after a closing table is not
// part of what is printed.
struct PartEnd {
    double text = 0;
    double margin = 0;
};

PartEnd EndOnLastPage(const QTextDocument& document)
{
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    PartEnd end;
    for (QTextFrame::iterator it = document.rootFrame()->begin(); !it.atEnd(); ++it) {
        QTextFrame* frame = it.currentFrame();
        const QTextBlock block = it.currentBlock();
        if (!frame && block == document.lastBlock() && block.length() <= 1 && document.blockCount() > 1)
            continue;
        const QRectF box = frame ? layout->frameBoundingRect(frame) : layout->blockBoundingRect(block);
        const double margin = frame ? frame->frameFormat().bottomMargin() : block.blockFormat().bottomMargin();
        if (box.bottom() - margin >= end.text)
            end = {box.bottom() - margin, margin};
    }
    end.text -= (document.pageCount() - 1) * document.pageSize().height();
    return end;
}

// Lays a part out that must start `down` below its first page's margin and
// run on over the page end: an empty line of that height goes first (Qt
// takes no top margin of a frame's first block).
void LayOutFlowing(QTextDocument& document, double down)
{
    QTextCursor start(document.begin());
    start.insertBlock();
    QTextBlockFormat spacer;
    spacer.setLineHeight(down, QTextBlockFormat::FixedHeight);
    QTextCursor(document.begin()).setBlockFormat(spacer);
    document.documentLayout()->documentSize();  // lays it out now
}

// Places every part on the report's pages, one after the other, each laid
// out by Qt where the one before it ended, so that Qt decides what fits. A
// section that would run over the page end starts the next page instead,
// unless it is longer than a page anyway. Returns the number of pages.
int PlaceParts(std::vector<Part>& parts, const PageGeometry& geometry)
{
    int page = 0;
    double top = geometry.margin;  // where the next part starts on `page`
    for (Part& part : parts) {
        std::unique_ptr<QTextDocument> fresh;
        if (part.keepWhole && top > geometry.margin)
            fresh.reset(part.document->clone());
        if (top > geometry.margin)
            LayOutFlowing(*part.document, top - geometry.margin);
        else
            part.document->documentLayout()->documentSize();
        if (fresh && part.document->pageCount() > 1) {
            fresh->documentLayout()->documentSize();
            if (fresh->pageCount() == 1) {
                part.document = std::move(fresh);
                ++page;
            }
        }
        part.firstPage = page;
        page += part.document->pageCount() - 1;
        const PartEnd end = EndOnLastPage(*part.document);
        top = end.text + end.margin;
    }
    return page + 1;
}

// "Page 3 of 37", centred in the bottom margin, in a smaller size of the
// document's font. Drawn in the writer's own units, where a point size
// means what it says (the layout's units are scaled onto the page).
void DrawPageNumber(QPainter& painter, const PageGeometry& geometry, QSizeF scale, int page, int pages)
{
    const QSizeF size = geometry.size;
    const double margin = geometry.margin;
    painter.save();
    painter.resetTransform();
    QFont font = geometry.font;
    font.setPointSizeF(font.pointSizeF() * 0.85);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QRectF footer(margin * scale.width(), (size.height() - margin) * scale.height(),
                        (size.width() - 2 * margin) * scale.width(), margin * 0.6 * scale.height());
    painter.drawText(footer, Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Page %1 of %2").arg(page).arg(pages));
    painter.restore();
}

// As QTextDocument::print() prints a paginated document, page by page in
// the layout's units scaled onto the writer's page, each part's pages on the
// report's pages they were placed on, with the page's number drawn after its
// text.
void PrintPages(std::vector<Part>& parts, int pages, const PageGeometry& geometry, QPdfWriter& writer)
{
    QPainter painter(&writer);
    if (!painter.isActive())
        return;
    const QSizeF page = geometry.size;
    const QSizeF scale(writer.width() / page.width(), writer.height() / page.height());
    painter.scale(scale.width(), scale.height());
    std::size_t next = 0;  // the first part not yet printed to its end
    for (int index = 0; index < pages; ++index) {
        if (index > 0)
            writer.newPage();
        for (std::size_t i = next; i < parts.size() && parts[i].firstPage <= index; ++i) {
            QTextDocument& document = *parts[i].document;
            const int own = index - parts[i].firstPage;  // the part's own page
            if (own >= document.pageCount()) {
                next = i + 1;
                continue;
            }
            const QRectF view(0, own * page.height(), page.width(), page.height());
            painter.save();
            painter.translate(0, -view.top());
            painter.setClipRect(view);
            QAbstractTextDocumentLayout::PaintContext context;
            context.clip = view;
            context.palette.setColor(QPalette::Text, Qt::black);
            document.documentLayout()->draw(&painter, context);
            painter.restore();
        }
        DrawPageNumber(painter, geometry, scale, index + 1, pages);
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
    // Paginated here, in the layout's own units (the screen's logical dots
    // per inch, as Qt's rich text uses without a paint device), with our
    // margins; each laid-out page is then scaled onto the writer's.
    const double dpi =
        QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->logicalDotsPerInchY() : 96.0;
    std::vector<Part> parts;
    PageGeometry geometry;
    {
        QTextDocument whole;
        whole.setHtml(QString::fromStdString(html));
        geometry = {QPageSize(QPageSize::A4).size(QPageSize::Inch) * dpi, MarginMm / 25.4 * dpi, whole.defaultFont()};
        parts = SplitAtHeadings(whole, geometry);
    }
    const int pages = PlaceParts(parts, geometry);
    PrintPages(parts, pages, geometry, writer);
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
