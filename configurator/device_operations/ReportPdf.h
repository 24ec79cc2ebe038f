// The installation report printed as PDF (A4, Qt's rich text).
//
// Contract: needs a Qt GUI application. PrintReportPdf returns whether a
// non-empty file was written. PrintReportPdfFile is the whole headless run
// of "pg_LUMAR --print-pdf IN.html OUT.pdf": it makes its own application and
// answers the exit status.
#pragma once

#include <filesystem>
#include <string>

bool PrintReportPdf(const std::filesystem::path& path, const std::string& html);
int PrintReportPdfFile(int argc, char* argv[], const std::string& htmlFile, const std::string& pdfFile);
