// The report's PDF as the client gets it, read back with pdftotext: a
// line of 64 gears runs over many pages, each node's section stays on one
// page, and a table that runs over a page repeats its header row there.
#include "configurator/device_operations/ReportPdf.h"
#include "report/EmergencyLog.h"
#include "report/ReportHtml.h"
#include "report/ReportReadings.h"
#include "tests/operations/SimulatedLine.h"
#include "tests/report/ReportFixture.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> PdfPages(const std::filesystem::path& pdf)
{
    const std::string command = "pdftotext -layout '" + pdf.string() + "' -";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string text;
    std::array<char, 4096> buffer;
    while (const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
        text.append(buffer.data(), got);
    std::vector<std::string> pages{""};
    for (char c : text) {
        if (c == '\f')
            pages.emplace_back();
        else
            pages.back() += c;
    }
    if (pages.back().empty())
        pages.pop_back();
    return pages;
}

int PageOf(const std::vector<std::string>& pages, const std::string& text)
{
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (pages[i].find(text) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

// A full line of 64 simulated gears, every fourth an emergency gear, with
// faults: two failed lamps, an emergency gear with a failed battery, a gear
// that answers nothing, three older gears without memory bank 0. Read as
// "Report…" reads them; objects named as the plug-in names them.
constexpr std::array<const char*, 6> SlotFunctions{"Switching",        "Dimming",           "Brightness value",
                                                   "Switching status", "Brightness status", "Failure status"};

gateway::LineFile FaultyLine()
{
    gateway::LineFile line;
    for (std::uint8_t a = 0; a < record::NodeSlots; ++a) {
        gateway::GearState g;
        g.deviceType = a % 4 == 3 ? 1 : 6;
        g.shortAddress = a;
        g.randomAddress = 0x100000u + a;
        g.memoryBank0 = gateway::defaultMemoryBank0(g.deviceType, a);
        line.gears.push_back(g);
    }
    line.gears[5].lampFailure = true;
    line.gears[41].lampFailure = true;
    line.gears[7].emergency.failureStatus = 0x04;  // battery failure
    line.gears[12].ignoredQueries = {0x90, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xC5};
    for (std::size_t a : {20, 21, 22})
        line.gears[a].memoryBank0.reset();
    return line;
}

report::Source FullLine()
{
    report::Source source;
    source.projectFile = "/home/installer/sites/hall.db";
    source.date = "2026-12-14 10:30";
    source.commissioning = {"Hall 3, Dock Road", "Harbour Logistics", "J. Weber"};
    source.gatewayAddress = "1.1.5";
    source.bus = "ip:127.0.0.1:3671";
    SimulatedLine line(FaultyLine());
    SimulatedPort port(line);
    std::map<int, report::StoredObject> objects;
    for (unsigned a = 0; a < record::NodeSlots; ++a) {
        const bool emergencyGear = a % 4 == 3;
        reporttest::AddNode(source.rec, a, emergencyGear ? record::DeviceTypeEmergency : reporttest::DeviceTypeLed,
                            {a % 16});
        report::GearAnswers answers = report::ReadAnswers(port, a, emergencyGear);
        if (answers.status)
            answers.identification = report::ReadIdentification(port, a);
        source.answers[a] = answers;
        const std::string name = record::nodeCaption(source.rec.view(a).deviceType(), a);
        for (int i = 0; i < 6; ++i) {
            const int key = 6 * static_cast<int>(a) + i + 1;
            objects[key] = {key, name, 0x5C, SlotFunctions[static_cast<std::size_t>(i)]};
        }
        const int slotEnable = 1130 + static_cast<int>(a);
        objects[slotEnable] = {slotEnable, "End of A" + std::to_string(a), 0x04, "Slot status"};
    }
    source.objects = objects;
    source.emergencyHistory.push_back(report::LogHeader());
    for (int visit = 1; visit <= 6; ++visit)
        for (const auto& row : report::SessionRows(
                 source.rec, source.answers,
                 "2026-" + std::to_string(1 + visit / 28) + "-" + std::to_string(1 + visit % 28) + " 09:00"))
            source.emergencyHistory.push_back(row);
    return source;
}

TEST(ReportPdf, NodeSectionsStayOnOnePageAndTableHeadersRepeat)
{
    const std::filesystem::path pdf =
        std::filesystem::temp_directory_path() / ("lumar-report-" + std::to_string(::getpid()) + ".pdf");
    ASSERT_TRUE(PrintReportPdf(pdf, report::RenderHtml(report::Build(FullLine()))));
    const std::vector<std::string> pages = PdfPages(pdf);
    // LUMAR_REPORT_PDF=FILE keeps the printed report for a look (pdftoppm).
    if (const char* keep = std::getenv("LUMAR_REPORT_PDF"))
        std::filesystem::copy_file(pdf, keep, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(pdf);

    ASSERT_GE(pages.size(), 10u);
    // The commissioning record and the faults on the first page.
    EXPECT_EQ(PageOf(pages, "Harbour Logistics"), 0);
    EXPECT_EQ(PageOf(pages, "A5, A41"), 0);
    EXPECT_EQ(PageOf(pages, "A7 (battery failure)"), 0);
    EXPECT_EQ(PageOf(pages, "A12"), 0) << "the gear that did not answer is named in the summary";
    for (std::size_t a = 0; a < record::NodeSlots; ++a) {
        const std::string heading = "(A" + std::to_string(a) + ")";
        const int first = PageOf(pages, heading);
        ASSERT_GE(first, 0) << heading;
        EXPECT_EQ(PageOf(pages, "End of A" + std::to_string(a) + " "), first) << heading << " is split";
    }
    // Every page the emergency test record runs over starts with its titles.
    const int record = PageOf(pages, "Emergency test record");
    ASSERT_GE(record, 0);
    ASSERT_LT(record + 1, static_cast<int>(pages.size()));
    for (std::size_t p = static_cast<std::size_t>(record); p < pages.size(); ++p)
        EXPECT_NE(pages[p].find("Address"), std::string::npos) << "page " << p + 1;
}

// A printed record of many pages is handed over, copied and filed: each page
// says which it is and how many there are, below the text it carries.
TEST(ReportPdf, EveryPageIsNumberedOfAll)
{
    const std::filesystem::path pdf =
        std::filesystem::temp_directory_path() / ("lumar-numbered-" + std::to_string(::getpid()) + ".pdf");
    ASSERT_TRUE(PrintReportPdf(pdf, report::RenderHtml(report::Build(FullLine()))));
    const std::vector<std::string> pages = PdfPages(pdf);
    std::filesystem::remove(pdf);
    ASSERT_GE(pages.size(), 10u);
    const std::string all = std::to_string(pages.size());
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const std::string number = "Page " + std::to_string(p + 1) + " of " + all;
        const std::size_t at = pages[p].find(number);
        ASSERT_NE(at, std::string::npos) << number << " on\n" << pages[p];
        EXPECT_EQ(pages[p].find_first_not_of(" \n", at + number.size()), std::string::npos)
            << "the number is the last thing on page " << p + 1;
    }
}

// A one-page report is "Page 1 of 1".
TEST(ReportPdf, AShortReportIsPageOneOfOne)
{
    const std::filesystem::path pdf =
        std::filesystem::temp_directory_path() / ("lumar-short-" + std::to_string(::getpid()) + ".pdf");
    report::Source source;
    source.date = "2026-12-14 10:30";
    ASSERT_TRUE(PrintReportPdf(pdf, report::RenderHtml(report::Build(source))));
    const std::vector<std::string> pages = PdfPages(pdf);
    std::filesystem::remove(pdf);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].find("Page 1 of 1"), std::string::npos) << pages[0];
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
