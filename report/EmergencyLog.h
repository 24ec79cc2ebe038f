// The emergency test record: `<project>.emergency.csv` beside the project,
// one row per emergency gear and reading session, so that repeated visits
// build the log an inspector asks for.
//
// Contract: Append adds the rows of one session at the end of the file and
// writes the header when the file is new or empty, or again when the file's
// latest header is not this program's (the columns changed); it never
// rewrites what is there. Fields are quoted as RFC 4180 does (a field with a comma,
// quote or line break in quotes, its quotes doubled). Read gives every row,
// header first, as Append wrote them. Failures throw LogError naming the file;
// a symbolic link in the record's place is one (it is never followed).
#pragma once

#include "report/ReportContent.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace report {

inline constexpr const char* EmergencyLogSuffix = ".emergency.csv";

class LogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using CsvRow = std::vector<std::string>;

std::string EmergencyLogPath(const std::string& projectFile);

// "Date", "Address", the labels of an emergency gear's readings, then
// OwnTestsColumn.
CsvRow LogHeader();
// The tests the gear ran on its own schedule since the last row of it:
// those whose next-test time, as that row recorded it, has passed by now,
// each with the result the gear reports now ("function test: passed");
// "none" when none came due, FirstVisit without an earlier row of the
// gear, unknown when the earlier row does not tell.
inline constexpr const char* OwnTestsColumn = "Own tests since last visit";
inline constexpr const char* FirstVisit = "first visit";
// One row per emergency gear of the record that answers lists (read or not:
// an unanswered gear is recorded as unknown, which an inspector must see).
// `history` is the record so far (ReadLog), for the tests run since.
std::vector<CsvRow> SessionRows(const record::ProjectRecord& rec, const std::map<unsigned, GearAnswers>& answers,
                                const std::string& date, const std::vector<CsvRow>& history = {});

std::string CsvLine(const CsvRow& row);
std::vector<CsvRow> ParseCsv(const std::string& text);

void AppendLog(const std::string& path, const std::vector<CsvRow>& rows);
// No file: no rows.
std::vector<CsvRow> ReadLog(const std::string& path);

}  // namespace report
