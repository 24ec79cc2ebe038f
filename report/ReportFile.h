// The report's page written where the caller asked: as it is for an .html
// (or .htm) name, printed to PDF for a .pdf name. Nothing below the window
// links a toolkit that prints, so the PDF is the configurator program's
// (`--print-pdf IN.html OUT.pdf`, the code of its "Report..." button), from
// the page in a folder of this run's own beside the output.
//
// Contract:
// - CheckReportName refuses any other name (IsReportName asks without
//   throwing) before anything is read or written; WriteReportPage checks it
//   too.
// - The output is renamed into place: a link planted at its name is replaced,
//   never followed, and a failure leaves no page or part behind.
// - Failures throw ReportError with one line. Runs the configurator to its
//   end on the calling thread; its output goes where ours goes.
#pragma once

#include <stdexcept>
#include <string>

namespace report {

class ReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An .html, .htm or .pdf name, in any case.
bool IsReportName(const std::string& out);
bool IsPdfName(const std::string& out);
void CheckReportName(const std::string& out);

// `configurator`: the program that prints, used only for a .pdf name.
void WriteReportPage(const std::string& html, const std::string& out, const std::string& configurator);

}  // namespace report
