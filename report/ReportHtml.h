// The report as one HTML page that reads on screen and prints on A4: plain
// tables, one section per node and group kept on one page where it fits.
//
// Contract: every text of the content is escaped; the page needs nothing
// beside it (styles inline). Qt's rich text understands the same page, so the
// configurator prints its PDF from it.
#pragma once

#include "report/ReportContent.h"

#include <string>

namespace report {

// &, <, >, " and ' as entities; everything else as it is (UTF-8).
std::string Escape(const std::string& text);

std::string RenderHtml(const Content& content);

inline constexpr const char* ReportTitle = "DALI installation report";
// The heading of a report made without readings.
inline constexpr const char* DesignTitle =
    "DALI installation report: the project's design, not readings from the gears";

}  // namespace report
