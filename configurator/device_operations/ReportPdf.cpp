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
#include <QTextDocument>
#include <QTextFrame>

#include <algorithm>
#include <array>
#include <string_view>
#include <cmath>
#include <memory>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr double MarginMm = 15.0;

// The report's page in parts: the page's head (its style) and end, and the
// body cut before each top-level heading. A node's or a group's section
// (the report wraps each in an "item" division) is kept whole; a heading
// of a part (<h1>, <h2>) starts a part that runs on over page ends.
struct Part {
    std::size_t from = 0;
    std::size_t to = 0;
    bool keepWhole = false;
    // Where it was placed: the report's page of its first page, and how far
    // below the margin it starts there.
    int firstPage = 0;
    double down = 0;
    // The placed layout, kept for printing while the report is small.
    std::unique_ptr<QTextDocument> laidOut;
};

struct SplitPage {
    std::string head;
    std::string tail;
    std::vector<Part> parts;
};

constexpr std::string_view BodyStart = "<body>";
constexpr std::string_view BodyEnd = "</body>";
constexpr std::array<std::string_view, 3> PartStarts{"<h1", "<h2", "<div class=\"item\">"};
constexpr std::string_view SectionStart = PartStarts[2];

SplitPage SplitAtHeadings(const std::string& html)
{
    SplitPage page;
    const std::size_t bodyStart = html.find(BodyStart);
    const std::size_t bodyEnd = html.rfind(BodyEnd);
    if (bodyStart == std::string::npos || bodyEnd == std::string::npos || bodyEnd < bodyStart) {
        page.parts.push_back(Part{0, html.size(), false, 0, 0, nullptr});
        return page;
    }
    const std::size_t from = bodyStart + BodyStart.size();
    page.head = html.substr(0, from);
    page.tail = html.substr(bodyEnd);
    std::vector<std::size_t> cuts{from};
    for (std::string_view start : PartStarts)
        for (std::size_t at = html.find(start, from); at < bodyEnd; at = html.find(start, at + 1))
            cuts.push_back(at);
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(bodyEnd);
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        if (cuts[i] == cuts[i + 1])
            continue;
        const bool section = html.compare(cuts[i], SectionStart.size(), SectionStart) == 0;
        page.parts.push_back(Part{cuts[i], cuts[i + 1], section, 0, 0, nullptr});
    }
    return page;
}

// The pages' geometry, in the layout's units.
struct PageGeometry {
    QSizeF size;
    double margin = 0;
};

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

// A part that starts `down` below its first page's margin: an empty line of
// that height goes first (Qt takes no top margin of a frame's first block).
void PushDown(QTextDocument& document, double down)
{
    QTextCursor(document.begin()).insertBlock();
    QTextBlockFormat spacer;
    spacer.setLineHeight(down, QTextBlockFormat::FixedHeight);
    QTextCursor(document.begin()).setBlockFormat(spacer);
}

// The part as a document of its own, laid out on the report's pages,
// starting `down` below the first one's margin.
std::unique_ptr<QTextDocument> LaidOut(const SplitPage& page, const std::string& html, const Part& part,
                                       const PageGeometry& geometry, double down)
{
    auto document = std::make_unique<QTextDocument>();
    document->setPageSize(geometry.size);
    document->setHtml(QString::fromStdString(page.head + html.substr(part.from, part.to - part.from) + page.tail));
    QTextFrameFormat root = document->rootFrame()->frameFormat();
    root.setMargin(geometry.margin);
    document->rootFrame()->setFrameFormat(root);
    FlattenTrailingBlock(*document);
    if (down > 0)
        PushDown(*document, down);
    document->documentLayout()->documentSize();  // lays it out now
    return document;
}

// Where the last of a laid-out part ends on its last page, below the
// margin, with the bottom margin of what ends it (which may hang into the
// page's margin). The empty block that ends the document is not printed.
double EndOnLastPage(const QTextDocument& document, double pageMargin)
{
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    double text = 0;
    double margin = 0;
    for (QTextFrame::iterator it = document.rootFrame()->begin(); !it.atEnd(); ++it) {
        QTextFrame* frame = it.currentFrame();
        const QTextBlock block = it.currentBlock();
        if (!frame && block == document.lastBlock() && block.length() <= 1 && document.blockCount() > 1)
            continue;
        const QRectF box = frame ? layout->frameBoundingRect(frame) : layout->blockBoundingRect(block);
        const double own = frame ? frame->frameFormat().bottomMargin() : block.blockFormat().bottomMargin();
        if (box.bottom() - own >= text) {
            text = box.bottom() - own;
            margin = own;
        }
    }
    return text + margin - (document.pageCount() - 1) * document.pageSize().height() - pageMargin;
}

// Laid-out documents take about a hundred times the room of their HTML: a
// building's report keeps the layouts of its first megabyte for printing and
// lays the rest out again as it prints, so it is never all in memory.
constexpr std::size_t KeptHtmlBytes = 1 << 20;

// Places every part on the report's pages, one after the other, each laid
// out by Qt where the one before it ended, so that Qt decides what fits. A
// section that would run over the page end starts the next page instead,
// unless it is longer than a page anyway. Returns the number of pages.
int PlaceParts(SplitPage& page, const std::string& html, const PageGeometry& geometry)
{
    int at = 0;
    double down = 0;  // where the next part starts on page `at`, below the margin
    std::size_t kept = 0;
    for (Part& part : page.parts) {
        std::unique_ptr<QTextDocument> document = LaidOut(page, html, part, geometry, down);
        if (part.keepWhole && down > 0 && document->pageCount() > 1) {
            std::unique_ptr<QTextDocument> onNewPage = LaidOut(page, html, part, geometry, 0);
            if (onNewPage->pageCount() == 1) {
                document = std::move(onNewPage);
                ++at;
                down = 0;
            }
        }
        part.firstPage = at;
        part.down = down;
        at += document->pageCount() - 1;
        down = EndOnLastPage(*document, geometry.margin);
        kept += part.to - part.from;
        if (kept <= KeptHtmlBytes)
            part.laidOut = std::move(document);
    }
    return at + 1;
}

// "Page 3 of 37", centred in the bottom margin, in a smaller size of the
// document's font. Drawn in the writer's own units, where a point size
// means what it says (the layout's units are scaled onto the page).
void DrawPageNumber(QPainter& painter, const PageGeometry& geometry, QFont font, QSizeF scale, int page, int pages)
{
    const QSizeF size = geometry.size;
    const double margin = geometry.margin;
    painter.save();
    painter.resetTransform();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QRectF footer(margin * scale.width(), (size.height() - margin) * scale.height(),
                        (size.width() - 2 * margin) * scale.width(), margin * 0.6 * scale.height());
    painter.drawText(footer, Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Page %1 of %2").arg(page).arg(pages));
    painter.restore();
}

// As QTextDocument::print() prints a paginated document, page by page in
// the layout's units scaled onto the writer's page: each part laid out again
// as it was placed, its pages on the report's pages they were placed on,
// each page's number drawn after its text.
void PrintPages(SplitPage& split, const std::string& html, int pages, const PageGeometry& geometry, QPdfWriter& writer)
{
    QPainter painter(&writer);
    if (!painter.isActive())
        return;
    const QSizeF page = geometry.size;
    const QSizeF scale(writer.width() / page.width(), writer.height() / page.height());
    painter.scale(scale.width(), scale.height());
    QFont numberFont;
    int printed = 0;  // pages started so far
    const auto toPage = [&](int index) {
        for (; printed <= index; ++printed) {
            if (printed > 0) {
                DrawPageNumber(painter, geometry, numberFont, scale, printed, pages);
                writer.newPage();
            }
        }
    };
    for (Part& part : split.parts) {
        const std::unique_ptr<QTextDocument> again =
            part.laidOut ? nullptr : LaidOut(split, html, part, geometry, part.down);
        const QTextDocument* document = part.laidOut ? part.laidOut.get() : again.get();
        numberFont = document->defaultFont();
        for (int own = 0; own < document->pageCount(); ++own) {
            toPage(part.firstPage + own);
            const QRectF view(0, own * page.height(), page.width(), page.height());
            painter.save();
            painter.translate(0, -view.top());
            painter.setClipRect(view);
            QAbstractTextDocumentLayout::PaintContext context;
            context.clip = view;
            context.palette.setColor(QPalette::Text, Qt::black);
            document->documentLayout()->draw(&painter, context);
            painter.restore();
        }
        part.laidOut.reset();
    }
    toPage(pages - 1);
    DrawPageNumber(painter, geometry, numberFont, scale, pages, pages);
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
    const PageGeometry geometry{QPageSize(QPageSize::A4).size(QPageSize::Inch) * dpi, MarginMm / 25.4 * dpi};
    SplitPage split = SplitAtHeadings(html);
    const int pages = PlaceParts(split, html, geometry);
    PrintPages(split, html, pages, geometry, writer);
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
