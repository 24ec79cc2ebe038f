// The emergency test record: `<project>.emergency.csv` beside the project,
// one row per emergency gear and reading session, so that repeated visits
// build the log an inspector asks for.
//
// Contract: Append adds the rows of one session at the end of the file and
// writes the header only when the file is new or empty; it never rewrites
// what is there. Fields are quoted as RFC 4180 does (a field with a comma,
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

// "Date", "Address", then the labels of an emergency gear's readings.
CsvRow LogHeader();
// One row per emergency gear of the record that answers lists (read or not:
// an unanswered gear is recorded as unknown, which an inspector must see).
std::vector<CsvRow> SessionRows(const record::ProjectRecord& rec, const std::map<unsigned, GearAnswers>& answers,
                                const std::string& date);

std::string CsvLine(const CsvRow& row);
std::vector<CsvRow> ParseCsv(const std::string& text);

void AppendLog(const std::string& path, const std::vector<CsvRow>& rows);
// No file: no rows.
std::vector<CsvRow> ReadLog(const std::string& path);

}  // namespace report
