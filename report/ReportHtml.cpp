/*
 * Turns report content into one HTML string. RenderHtml creates a Page, a string builder whose
 * calls chain, and hands it by reference to the section functions, which append to it in document
 * order; no state outlives the call. Content strings are escaped on their way in, while raw()
 * appends its argument unchanged and may only be given fixed markup. Each section function closes
 * the tags it opens, so an early return has to come before the first one.
 */
#include "report/ReportHtml.h"

#include <algorithm>

namespace report {

namespace {

// The thead and tr rules matter in print: the column titles repeat on each page and a row is not
// split between two. The break rule is written under its present and its older name, for renderers
// that know only one of them.
constexpr const char* Style =
    "body{font-family:sans-serif;font-size:9pt;color:#000;}"
    "h1{font-size:16pt;margin:0 0 8pt 0;}"
    "h2{font-size:13pt;margin:16pt 0 6pt 0;}"
    "h3{font-size:10.5pt;margin:12pt 0 4pt 0;}"
    "h4{font-size:9pt;margin:6pt 0 2pt 0;}"
    "table{border-collapse:collapse;margin:0 0 4pt 0;}"
    "th,td{border:1px solid #999;padding:2pt 4pt;text-align:left;vertical-align:top;}"
    "th{background:#ececec;font-weight:normal;}"
    "table.record{font-size:7pt;}"
    "table.scenes{font-size:7pt;}"
    ".item{break-inside:avoid;page-break-inside:avoid;}"
    "thead{display:table-header-group;}"
    "tr{break-inside:avoid;page-break-inside:avoid;}"
    "@page{size:A4;margin:15mm;}";

// Full-width tables; the attributes say the same for Qt's rich text, which
// reads only part of the style sheet.
constexpr const char* Table = "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"3\">\n";
// The class picks the 7pt type of the style sheet: with one column per scene beside the label
// column, the table has to fit the width of an A4 page.
constexpr const char* SceneTable = "<table class=\"scenes\" width=\"100%\" cellspacing=\"0\" cellpadding=\"2\">\n";
constexpr const char* RecordTable = "<table class=\"record\" width=\"100%\" cellspacing=\"0\" cellpadding=\"2\">\n";

// Builds the page; every text that comes from the content goes through
// text() or a cell, so nothing of it is read as markup.
class Page {
public:
    Page& raw(const char* markup)
    {
        html_ += markup;
        return *this;
    }
    Page& text(const std::string& t)
    {
        html_ += Escape(t);
        return *this;
    }
    // The tag is written twice, to open and to close, so it must be a bare name: an attribute in
    // it would land in the closing tag too.
    Page& element(const char* tag, const std::string& t)
    {
        return raw("<").raw(tag).raw(">").text(t).raw("</").raw(tag).raw(">\n");
    }
    // A header row that a printed table repeats on every page it spans.
    Page& head(const std::vector<std::string>& cells) { return raw("<thead>").row(cells, "th").raw("</thead>\n"); }
    // Cells are escaped here, so a row that needs markup inside a cell, like the gear's levels in
    // Scenes, has to be put together from raw() and text() instead.
    Page& row(const std::vector<std::string>& cells, const char* tag = "td")
    {
        raw("<tr>");
        for (const std::string& c : cells)
            raw("<").raw(tag).raw(">").text(c).raw("</").raw(tag).raw(">");
        return raw("</tr>\n");
    }
    Page& labelled(const std::vector<Row>& rows)
    {
        raw(Table);
        for (const Row& r : rows)
            raw("<tr><th width=\"45%\">").text(r.label).raw("</th><td>").text(r.value).raw("</td></tr>\n");
        return raw("</table>\n");
    }
    // Moves the string out and leaves the page without a defined content, so this has to be the
    // last call on it.
    std::string take() { return std::move(html_); }

private:
    std::string html_;
};

void Objects(Page& page, const std::vector<ObjectRow>& objects)
{
    // Leaves before the heading is written, so an empty list shows neither a title nor an empty
    // table.
    if (objects.empty())
        return;
    page.element("h4", "KNX communication objects")
        .raw(Table)
        .head({"Number", "Name", "Function", "Flags (C R W T U)"});
    for (const ObjectRow& o : objects)
        page.row({std::to_string(o.number), o.name, o.function, o.flags});
    page.raw("</table>\n");
}

// The groups as the project and the gear hold them: one row where they
// agree, both where they differ or the gear did not tell.
std::vector<Row> GroupRows(const NodeSection& node)
{
    // An empty gear text also gives the single row, which then holds the project's groups. With
    // "1, 3" in the project and "1" in the gear, two rows come back.
    if (node.gearGroups.empty() || node.gearGroups == node.groups)
        return {{"Groups", node.groups}};
    return {{"Groups in the project", node.groups}, {"Groups in the gear", node.gearGroups}};
}

// The scene levels, the same way; a level of the gear that is not the
// project's stands out.
void Scenes(Page& page, const NodeSection& node)
{
    // The label takes the first cell, so every row of this table has one cell more than there are
    // scenes: 16 scenes give 17 cells, the label and then 0 to 15.
    std::vector<std::string> numbers{"Scene"};
    for (std::size_t s = 0; s < node.scenes.size(); ++s)
        numbers.push_back(std::to_string(s));
    page.raw(SceneTable).row(numbers, "th");
    // The first scene speaks for all of them: if its gear level is empty, only the project's
    // levels are shown. gearScenes therefore needs at least one entry, and in the comparison below
    // one for each scene of the project, as both lists are read with the same index.
    const bool online = !node.gearScenes.front().empty();
    if (!online || node.gearScenes == node.scenes) {
        std::vector<std::string> levels{"Level"};
        levels.insert(levels.end(), node.scenes.begin(), node.scenes.end());
        page.row(levels);
    } else {
        std::vector<std::string> designed{"In the project"};
        designed.insert(designed.end(), node.scenes.begin(), node.scenes.end());
        page.row(designed).raw("<tr><td>In the gear</td>");
        for (std::size_t s = 0; s < node.scenes.size(); ++s) {
            // Levels are compared as text, so both sides have to be formatted alike; otherwise
            // equal levels would be shown in bold as different.
            const bool differs = node.gearScenes[s] != node.scenes[s];
            page.raw(differs ? "<td><b>" : "<td>").text(node.gearScenes[s]).raw(differs ? "</b></td>" : "</td>");
        }
        page.raw("</tr>\n");
    }
    page.raw("</table>\n");
}

// `online` belongs to the whole report, not to this gear: in an online report each node gets the
// Readings heading, whatever rows its content holds. The address, groups, identification and
// parameters are joined into one table in that order.
void Node(Page& page, const NodeSection& node, bool online)
{
    page.raw("<div class=\"item\">\n").element("h3", node.caption);
    std::vector<Row> rows{{"Short address", std::to_string(node.address)}};
    const std::vector<Row> groups = GroupRows(node);
    rows.insert(rows.end(), groups.begin(), groups.end());
    rows.insert(rows.end(), node.identification.begin(), node.identification.end());
    rows.insert(rows.end(), node.parameters.begin(), node.parameters.end());
    page.labelled(rows);
    Scenes(page, node);
    if (online) {
        page.element("h4", "Readings");
        page.labelled(node.readings);
    }
    Objects(page, node.objects);
    page.raw("</div>\n");
}

void Group(Page& page, const GroupSection& group)
{
    page.raw("<div class=\"item\">\n").element("h3", group.caption);
    std::vector<Row> rows{{"Members", group.members}};
    rows.insert(rows.end(), group.parameters.begin(), group.parameters.end());
    page.labelled(rows);
    Objects(page, group.objects);
    page.raw("</div>\n");
}

// The record's column titles with a break allowed only between words: a
// narrow column of a long title ("Duration test result (min)") would
// otherwise be cut inside a word. The CSV keeps its titles as they are.
std::vector<std::string> RecordHeader(const std::vector<std::string>& titles)
{
    struct Short {
        const char* title;
        const char* shown;
    };
    // Titles are matched letter for letter. One that is not listed here, or that is reworded where
    // the history is made, is shown in full and does not fail.
    static constexpr Short Shorter[] = {
        {"Duration test result (min)", "Duration (min)"},
        {"Lamp emergency time (h)", "Lamp time (h)"},
        {"Emergency status", "Status"},
        {"Emergency mode", "Mode"},
        {"Battery charge", "Battery"},
        {"Failure status", "Failures"},
        {"Function test interval (days)", "Function every (days)"},
        {"Next function test (min)", "Next function (min)"},
        {"Duration test interval (weeks)", "Duration every (weeks)"},
        {"Next duration test (min)", "Next duration (min)"},
    };
    std::vector<std::string> shown;
    for (const std::string& title : titles) {
        const auto found =
            std::find_if(std::begin(Shorter), std::end(Shorter), [&](const Short& s) { return title == s.title; });
        shown.push_back(found == std::end(Shorter) ? title : found->shown);
    }
    return shown;
}

void History(Page& page, const std::vector<std::vector<std::string>>& history)
{
    page.element("h2", "Emergency test record");
    // The first line holds the column titles, so a history of one line has no reading yet. The
    // test also covers an empty history, for which front() below would be undefined; the rows then
    // start at index 1.
    if (history.size() < 2) {
        page.element("p", "No readings recorded yet.");
        return;
    }
    page.raw(RecordTable).head(RecordHeader(history.front()));
    for (std::size_t i = 1; i < history.size(); ++i)
        page.row(history[i]);
    page.raw("</table>\n");
}

}  // namespace

// Works byte by byte, which UTF-8 allows: the bytes of a multibyte character are all 0x80 or above
// and cannot match one of the five ASCII characters. Text that already holds entities would be
// escaped a second time, so a string must pass through here once only.
std::string Escape(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string RenderHtml(const Content& content)
{
    Page page;
    // The document title stays ReportTitle in both cases; only the h1 below changes with
    // content.online. The charset has to be declared as UTF-8 because Escape passes the content's
    // bytes through.
    page.raw("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>").text(ReportTitle);
    page.raw("</title><style>").raw(Style).raw("</style></head><body>\n");
    // Made without the gears, the page shows the design; it says so first.
    page.element("h1", content.online ? ReportTitle : DesignTitle).labelled(content.commissioning);
    page.element("h2", "Faults found").labelled(content.faults);
    page.element("h2", "Gateway").labelled(content.gateway);
    if (!content.online)
        page.element("p", "Made offline: no readings from the gears.");
    page.element("h2", "DALI nodes");
    page.element("p", "Levels are DALI arc power values (0 to 254), each with its linear share of 254 in brackets.");
    if (content.nodes.empty())
        page.element("p", "No nodes.");
    for (const NodeSection& node : content.nodes)
        Node(page, node, content.online);
    page.element("h2", "DALI groups");
    if (content.groups.empty())
        page.element("p", "No groups.");
    for (const GroupSection& group : content.groups)
        Group(page, group);
    // Does not depend on content.online: a report made offline still prints the readings recorded
    // earlier.
    History(page, content.emergencyHistory);
    page.raw("</body></html>\n");
    return page.take();
}

}  // namespace report
