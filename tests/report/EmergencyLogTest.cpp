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
    // A comma, a quote or a line break puts the field in quotes, and an inner quote is doubled; an
    // empty field stays bare after its comma.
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

    // The first call creates the file with its header, the second finds it and adds a row only: 1
    // + 2 = 3 rows.
    report::AppendLog(path, report::SessionRows(rec, answers, "2026-12-01 09:00"));
    report::AppendLog(path, report::SessionRows(rec, answers, "2026-12-14 10:30"));

    const std::vector<report::CsvRow> rows = report::ReadLog(path);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], report::LogHeader());
    EXPECT_EQ(rows[1][0], "2026-12-01 09:00");
    EXPECT_EQ(rows[2][0], "2026-12-14 10:30");
    EXPECT_EQ(rows[2][1], "A7");
    EXPECT_EQ(rows[2].size(), rows[0].size());
    // ReadLog takes the quotes off, so only the raw text can show that they were written.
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

namespace {

// The emergency gear at A7 as a report read it: its function test result
// and the time its schedule gave to the next function test.
report::GearAnswers ScheduledGear(bool functionTestDone, std::uint16_t nextFunctionQuarters)
{
    report::GearAnswers a;
    a.emergency = emergency::Readings{};
    (*a.emergency)[10] = functionTestDone ? 0x02 : 0x00;  // emergency status
    a.failureStatus = 0;
    a.timing = emergency::TestTiming{nextFunctionQuarters, 0x3000, 1, 52};
    return a;
}

std::string Column(const std::vector<report::CsvRow>& rows, std::size_t row, const std::string& title)
{
    const report::CsvRow& header = rows.front();
    const auto at = std::find(header.begin(), header.end(), title);
    EXPECT_NE(at, header.end()) << title;
    const auto i = static_cast<std::size_t>(at - header.begin());
    return i < rows[row].size() ? rows[row][i] : std::string();
}

}  // namespace

// A visit records when the gear will next test itself; the next visit
// after that time finds the test the gear ran on its own and its result.
TEST(EmergencyLog, TheTestsAGearRanOnItsOwnSinceTheLastVisitAreRecorded)
{
    struct Case {
        const char* name;
        const char* secondVisit;
        bool done;
        const char* ownTests;
    };
    const Case cases[] = {
        {"before the test came due", "2026-12-01 20:00", false, "none"},
        {"a day later: the test ran", "2026-12-02 09:00", true, "function test: passed"},
        {"after it came due, however long", "2026-12-20 09:00", true, "function test: passed"},
    };
    const record::ProjectRecord rec = reporttest::Installation();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ets3test::TempDir dir;
        const std::string path = report::EmergencyLogPath(dir.file("hall.db"));
        const auto visit = [&](const char* date, const report::GearAnswers& a) {
            report::AppendLog(path, report::SessionRows(rec, {{7, a}}, date, report::ReadLog(path)));
        };
        visit("2026-12-01 09:00", ScheduledGear(false, 96));  // the next function test in 1 day
        visit(c.secondVisit, ScheduledGear(c.done, 96));
        const std::vector<report::CsvRow> rows = report::ReadLog(path);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(Column(rows, 1, "Next function test (min)"), "1440");
        EXPECT_EQ(Column(rows, 1, "Function test interval (days)"), "1");
        EXPECT_EQ(Column(rows, 1, report::OwnTestsColumn), "first visit");
        EXPECT_EQ(Column(rows, 2, report::OwnTestsColumn), c.ownTests);
    }
}

// A record begun by an earlier version has other columns: the rows of this
// one come under a header of their own, so no value lands in a wrong column.
TEST(EmergencyLog, ARecordWithOtherColumnsGetsTheHeaderAgain)
{
    ets3test::TempDir dir;
    const std::string path = report::EmergencyLogPath(dir.file("hall.db"));
    std::ofstream(path, std::ios::binary) << "Date,Address,Battery charge\r\n2026-11-01 09:00,A7,100 %\r\n";
    const record::ProjectRecord rec = reporttest::Installation();
    for (const char* date : {"2026-12-01 09:00", "2026-12-02 09:00"})
        report::AppendLog(path, report::SessionRows(rec, {{7, ScheduledGear(true, 96)}}, date, report::ReadLog(path)));
    const std::vector<report::CsvRow> rows = report::ReadLog(path);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[2], report::LogHeader()) << "once, before the first row of the new columns";
    EXPECT_EQ(rows[3].size(), rows[2].size());
    EXPECT_EQ(rows[4][0], "2026-12-02 09:00");
}
