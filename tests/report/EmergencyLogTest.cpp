#include "report/EmergencyLog.h"
#include "tests/report/ReportFixture.h"
#include "tests/ets3/TempDir.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(EmergencyLog, QuotesFieldsThatNeedIt)
{
    const std::pair<report::CsvRow, std::string> cases[] = {
        {{"a", "b"}, "a,b\r\n"},
        {{"rest mode, normal mode"}, "\"rest mode, normal mode\"\r\n"},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\"\r\n"},
        {{"two\nlines", ""}, "\"two\nlines\",\r\n"},
    };
    for (const auto& [row, line] : cases) {
        EXPECT_EQ(report::CsvLine(row), line);
        EXPECT_EQ(report::ParseCsv(line), std::vector<report::CsvRow>{row});
    }
}

TEST(EmergencyLog, HeaderOnceAndOneRowPerEmergencyGearAndSession)
{
    ets3test::TempDir dir;
    const std::string path = report::EmergencyLogPath(dir.file("hall.db"));
    EXPECT_EQ(path, dir.file("hall.db.emergency.csv"));
    const record::ProjectRecord rec = reporttest::Installation();
    report::GearAnswers answered;
    answered.emergency = emergency::Readings{};
    (*answered.emergency)[9] = 0x03;  // rest mode, normal mode: a comma to quote
    // Answers for the ballast too: only the emergency gear is recorded.
    const std::map<unsigned, report::GearAnswers> answers{{0, {}}, {7, answered}};

    report::AppendLog(path, report::SessionRows(rec, answers, "2026-12-01 09:00"));
    report::AppendLog(path, report::SessionRows(rec, answers, "2026-12-14 10:30"));

    const std::vector<report::CsvRow> rows = report::ReadLog(path);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], report::LogHeader());
    EXPECT_EQ(rows[1][0], "2026-12-01 09:00");
    EXPECT_EQ(rows[2][0], "2026-12-14 10:30");
    EXPECT_EQ(rows[2][1], "A7");
    EXPECT_EQ(rows[2].size(), rows[0].size());
    EXPECT_NE(FileText(path).find("\"rest mode, normal mode\""), std::string::npos);
}

TEST(EmergencyLog, NoFileIsNoHistoryAndAnUnwritablePlaceFails)
{
    ets3test::TempDir dir;
    EXPECT_TRUE(report::ReadLog(dir.file("none.csv")).empty());
    const std::vector<report::CsvRow> rows{{"2026-12-14", "A7"}};
    EXPECT_THROW(report::AppendLog(dir.file("missing/x.csv"), rows), report::LogError);
}

}  // namespace

// Whoever can write the project's folder could plant a link where the record
// goes; the record is never appended through one, to an existing file or to
// a new one.
TEST(EmergencyLog, ALinkPlantedAtTheRecordIsNotFollowed)
{
    ets3test::TempDir dir;
    const std::string record = report::EmergencyLogPath(dir.file("p.db"));
    const std::string elsewhere = dir.file("elsewhere.txt");
    const report::CsvRow row{"2026-12-15", "A5"};
    for (const bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists ? "to an existing file" : "to a new file");
        std::filesystem::remove(record);
        std::filesystem::remove(elsewhere);
        if (targetExists)
            std::ofstream(elsewhere) << "someone else's\n";
        std::filesystem::create_symlink(elsewhere, record);
        EXPECT_THROW(report::AppendLog(record, {row}), report::LogError);
        EXPECT_TRUE(std::filesystem::is_symlink(record));
        if (targetExists)
            EXPECT_EQ(FileText(elsewhere), "someone else's\n");
        else
            EXPECT_FALSE(std::filesystem::exists(elsewhere));
    }
}
