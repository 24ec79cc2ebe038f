#include "report/EmergencyLog.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace report {

namespace {

bool NeedsQuotes(const std::string& field) { return field.find_first_of(",\"\r\n") != std::string::npos; }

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

}  // namespace

std::string EmergencyLogPath(const std::string& projectFile) { return projectFile + EmergencyLogSuffix; }

CsvRow LogHeader()
{
    CsvRow header{"Date", "Address"};
    for (const std::string& label : Labels(AnswersInWords({}, true)))
        header.push_back(label);
    return header;
}

std::vector<CsvRow> SessionRows(const record::ProjectRecord& rec, const std::map<unsigned, GearAnswers>& answers,
                                const std::string& date)
{
    std::vector<CsvRow> rows;
    for (const auto& [address, answer] : answers) {
        if (address >= record::NodeSlots || !rec.isUsedNode(address) ||
            rec.view(address).deviceType() != record::DeviceTypeEmergency)
            continue;
        CsvRow row{date, "A" + std::to_string(address)};
        for (const Row& r : AnswersInWords(answer, true, Levels::Bare))
            row.push_back(r.value);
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
    bool any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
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
    if (rows.empty())
        return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw LogError("cannot write the emergency test record " + path + ": " +
                       (errno == ELOOP ? std::string("it is a symbolic link") : std::strerror(errno)));
    struct stat info {};
    const bool fresh = ::fstat(fd, &info) == 0 && info.st_size == 0;
    std::string text = fresh ? CsvLine(LogHeader()) : std::string();
    for (const CsvRow& row : rows)
        text += CsvLine(row);
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            throw LogError("cannot write the emergency test record " + path + ": " + std::strerror(error));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0)
        throw LogError("cannot write the emergency test record " + path + ": " + std::strerror(errno));
}

std::vector<CsvRow> ReadLog(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return ParseCsv(text.str());
}

}  // namespace report
