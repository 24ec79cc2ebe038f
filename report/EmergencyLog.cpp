/*
 * Turns the answers of one reading session into CSV rows and appends them to a record that grows
 * from visit to visit. A caller reads the record with ReadLog, hands it to SessionRows as history,
 * so that a gear's last row tells which of its own tests have come due, and passes the new rows to
 * AppendLog. One file can hold several headers, so a column is found by its title in the header
 * above the row, not by a fixed position. AppendLog reads the record again to decide whether a
 * header is due.
 */
#include "report/EmergencyLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace report {

namespace {

bool NeedsQuotes(const std::string& field) { return field.find_first_of(",\"\r\n") != std::string::npos; }

// The field a"b becomes "a""b"; ParseCsv turns the doubled quote back into one.
std::string Quoted(const std::string& field)
{
    std::string text = "\"";
    for (char c : field)
        text += c == '"' ? std::string("\"\"") : std::string(1, c);
    return text + "\"";
}

std::vector<std::string> Labels(const std::vector<Row>& rows)
{
    std::vector<std::string> labels;
    for (const Row& r : rows)
        labels.push_back(r.label);
    return labels;
}

constexpr const char* DateColumn = "Date";
constexpr const char* AddressColumn = "Address";

// The record's dates ("2026-12-14 10:30", local time) as seconds.
std::optional<std::time_t> DateSeconds(const std::string& date)
{
    // Asking for one more character after the minutes makes trailing text count: "2026-12-14
    // 10:30x" converts six items, not five, and is refused.
    std::tm tm{};
    char end = 0;
    if (std::sscanf(date.c_str(), "%4d-%2d-%2d %2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &end) != 5)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // A negative value has mktime work out whether summer time applied on that date, so
    // differences between two dates are real elapsed time.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return std::nullopt;
    return t;
}

// A column of a row by its title in the header that row came under.
struct Titled {
    // Both pointers are borrowed: the header and the row must outlive this object.
    const CsvRow* header = nullptr;
    const CsvRow* row = nullptr;
    std::string operator[](const std::string& title) const
    {
        const auto at = std::find(header->begin(), header->end(), title);
        const auto i = static_cast<std::size_t>(at - header->begin());
        // An unknown title and a row shorter than its header both read as an empty string, which
        // OwnTestsSince takes as "not told".
        return at == header->end() || i >= row->size() ? std::string() : (*row)[i];
    }
};

// The last row of `address` in the record, with its header.
std::optional<Titled> LastRowOf(const std::vector<CsvRow>& history, const std::string& address)
{
    // The result points into `history`, so the vector must stay alive and unchanged while it is
    // used. Rows ahead of the first header are passed over, as their columns have no titles.
    std::optional<Titled> last;
    const CsvRow* header = nullptr;
    for (const CsvRow& row : history) {
        if (!row.empty() && row[0] == DateColumn) {
            header = &row;
            continue;
        }
        if (header && Titled{header, &row}[AddressColumn] == address)
            last = Titled{header, &row};
    }
    return last;
}

struct OwnTest {
    const char* words;
    const char* nextColumn;
    const char* resultColumn;
};
// The column titles must match the labels AnswersInWords writes, letter for letter; a title that
// matches none reads as empty and its test is no longer reported.
constexpr OwnTest OwnTests[] = {
    {"function test", "Next function test (min)", "Function test"},
    {"duration test", "Next duration test (min)", "Duration test"},
};

std::string OwnTestsSince(const std::optional<Titled>& last, const std::string& date, const Titled& now)
{
    if (!last)
        return FirstVisit;
    const std::optional<std::time_t> then = DateSeconds((*last)[DateColumn]);
    const std::optional<std::time_t> at = DateSeconds(date);
    if (!then || !at)
        return Unknown;
    std::string ran;
    // Separates "no test came due" from "the earlier row does not say": it is set once at least
    // one test had either a time or "none".
    bool told = false;
    for (const OwnTest& test : OwnTests) {
        const std::string next = (*last)[test.nextColumn];
        if (next == "none") {
            told = true;
            continue;
        }
        char* end = nullptr;
        const double minutes = std::strtod(next.c_str(), &end);
        // The whole field must be a number, so "unknown" is skipped here without counting as told.
        if (next.empty() || *end)
            continue;
        told = true;
        // The recorded minutes count from the earlier visit. With 90 recorded at 10:30, the test
        // is due from 12:00 on the same day, since 5400 s >= 90 * 60.
        if (std::difftime(*at, *then) >= minutes * 60)
            ran += (ran.empty() ? "" : "; ") + std::string(test.words) + ": " + now[test.resultColumn];
    }
    if (!ran.empty())
        return ran;
    return told ? "none" : Unknown;
}

// The latest header in the record; none in an empty one.
const CsvRow* LatestHeader(const std::vector<CsvRow>& rows)
{
    const CsvRow* header = nullptr;
    for (const CsvRow& row : rows)
        if (!row.empty() && row[0] == DateColumn)
            header = &row;
    return header;
}

}  // namespace

std::string EmergencyLogPath(const std::string& projectFile) { return projectFile + EmergencyLogSuffix; }

CsvRow LogHeader()
{
    // The titles come from the function that makes the values, called with no answers, so header
    // and rows keep the same columns in the same order. A label changed there gives a new header
    // here.
    CsvRow header{DateColumn, AddressColumn};
    for (const std::string& label : Labels(AnswersInWords({}, true)))
        header.push_back(label);
    header.push_back(OwnTestsColumn);
    return header;
}

std::vector<CsvRow> SessionRows(const record::ProjectRecord& rec, const std::map<unsigned, GearAnswers>& answers,
                                const std::string& date, const std::vector<CsvRow>& history)
{
    const CsvRow header = LogHeader();
    std::vector<CsvRow> rows;
    for (const auto& [address, answer] : answers) {
        // The range check comes first so that the record is not asked about an address outside its
        // node slots.
        if (address >= record::NodeSlots || !rec.isUsedNode(address) ||
            rec.view(address).deviceType() != record::DeviceTypeEmergency)
            continue;
        CsvRow row{date, "A" + std::to_string(address)};
        // Bare levels matter beyond looks: OwnTestsSince parses the minutes of the next test on a
        // later visit, and a value such as "60 (in 1 h)" would not parse.
        for (const Row& r : AnswersInWords(answer, true, Levels::Bare))
            row.push_back(r.value);
        // The row is still without its last column here; the test results looked up in it are
        // already in place.
        row.push_back(OwnTestsSince(LastRowOf(history, row[1]), date, Titled{&header, &row}));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string CsvLine(const CsvRow& row)
{
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i)
        line += (i ? "," : "") + (NeedsQuotes(row[i]) ? Quoted(row[i]) : row[i]);
    return line + "\r\n";
}

std::vector<CsvRow> ParseCsv(const std::string& text)
{
    std::vector<CsvRow> rows;
    CsvRow row;
    std::string field;
    bool quoted = false;
    // Tells a last line without a line break, which still makes a row, from text that ended in
    // one, which must not add an empty row.
    bool any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote inside quotes is one literal quote, and the second is consumed at
            // once so that it does not close the field. Commas and line breaks in this state are
            // plain text.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else if (c == '"')
                quoted = false;
            else
                field += c;
            continue;
        }
        any = true;
        if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
        } else if (c == '\n') {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
            any = false;
        } else if (c != '\r') {
            field += c;
        }
    }
    if (any || !field.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Opened without following a link: whoever can write the project's folder
// could otherwise plant one there and have the rows appended to a file
// elsewhere. The header goes only into a file that is empty once opened.
void AppendLog(const std::string& path, const std::vector<CsvRow>& rows)
{
    // Returning before the open keeps a session without emergency gears from creating an empty
    // record.
    if (rows.empty())
        return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw LogError("cannot write the emergency test record " + path + ": " +
                       (errno == ELOOP ? std::string("it is a symbolic link") : std::strerror(errno)));
    // A record started by another version gets the header again, so that
    // its new rows do not land in the old columns.
    std::vector<CsvRow> before;
    try {
        before = ReadLog(path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    const CsvRow* header = LatestHeader(before);
    // The comparison covers every title and their order, so a renamed, added or moved column
    // starts a new header block.
    std::string text = !header || *header != LogHeader() ? CsvLine(LogHeader()) : std::string();
    for (const CsvRow& row : rows)
        text += CsvLine(row);
    std::string_view rest = text;
    // A write may take only part of the text, so the rest is sent until none is left; an
    // interrupted call is simply repeated.
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The error is saved before close, which may change errno. A write of 0 bytes sets no
            // errno and is reported as an I/O error, which also ends the loop.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            throw LogError("cannot write the emergency test record " + path + ": " + std::strerror(error));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(fd) != 0)
        throw LogError("cannot write the emergency test record " + path + ": " + std::strerror(errno));
}

std::vector<CsvRow> ReadLog(const std::string& path)
{
    // Binary mode leaves line breaks inside quoted fields as they were written.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return ParseCsv(text.str());
}

}  // namespace report
