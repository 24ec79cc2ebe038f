/*
 * Checks how a project record and the gears' answers become rows of words, and how those rows
 * become an HTML page. Cases that need a whole report start from Offline(), add the answers,
 * objects or identity they are about, pass the source to Build and look rows up by label with
 * Value. The page cases hand the result on to RenderHtml and search the text it returns. Cases
 * about groups and scenes begin with a gear that holds exactly what the project says and then
 * change single entries, so a reported difference can only stem from that change. Throughout, a
 * value that a gear did not tell must stay distinct from a zero, a "none" or the project's own
 * value.
 */
#include "report/ReportContent.h"
#include "tests/report/ReportFixture.h"
#include "report/EmergencyLog.h"
#include "report/ReportHtml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using report::Row;

// Leaves answers, objects, device and commissioning unset, which is what makes a report offline.
// The record has nodes A0, A3 and A7 and groups 0 and 1. It is returned by value, so a test can
// change its own copy freely.
report::Source Offline()
{
    report::Source source;
    source.projectFile = "/site/hall.db";
    source.date = "2026-12-14 10:30";
    source.rec = reporttest::Installation();
    return source;
}

// Returns the value of the first row with this label. A missing row gives a text that names the
// label, so a failed check tells a missing row from an empty value.
std::string Value(const std::vector<Row>& rows, const std::string& label)
{
    for (const Row& r : rows)
        if (r.label == label)
            return r.value;
    return "<no row " + label + ">";
}

// Checks the design part of a report alone, with neither answers nor stored objects in the source.
TEST(ReportContent, NodesGroupsScenesAndParametersInWords)
{
    const report::Content content = report::Build(Offline());

    // The project by its name: the installer's own folders mean nothing to the client.
    EXPECT_EQ(Value(content.gateway, "Project"), "hall.db");
    EXPECT_EQ(Value(content.gateway, "Date"), "2026-12-14 10:30");
    EXPECT_EQ(Value(content.gateway, "Configurator version"), report::ProgramVersion());
    // An assertion and not an expectation, because the lines below index the nodes and must not
    // run on a shorter list.
    ASSERT_EQ(content.nodes.size(), 3u);
    EXPECT_EQ(content.nodes[0].caption, "DALI Balast (A0)");
    EXPECT_EQ(content.nodes[1].caption, "DALI Led Module (A3)");
    EXPECT_EQ(content.nodes[2].caption, "DALI Emergency Balast (A7)");
    EXPECT_EQ(content.nodes[1].groups, "0, 1");
    EXPECT_EQ(content.nodes[2].groups, "1");

    // The percentage is the level's share of 254, the highest level, and a no-break space keeps
    // number and sign together.
    EXPECT_EQ(content.nodes[0].scenes[0], "254 (100\u00a0%)");
    // Level 0 is a stored scene level that switches the lamp off; it must not be mixed up with a
    // node that is not in the scene.
    EXPECT_EQ(content.nodes[0].scenes[5], "0 (0\u00a0%)");
    EXPECT_EQ(content.nodes[0].scenes[1], report::NotInScene);
    EXPECT_EQ(content.nodes[0].scenes[15], report::NotInScene);

    // The whole list is compared, so the order of the rows and the absence of others are checked
    // too.
    const std::vector<Row> expected{
        {"Behavior when switching on", "40 %"},
        {"Allow switching on with new brightness value", "No"},
        {"Switch on time (s)", "3"},
        {"Fade time (s)", "7"},
        {"Switch off time (s)", "9"},
    };
    EXPECT_EQ(content.nodes[1].parameters, expected);
    EXPECT_EQ(Value(content.nodes[0].parameters, "Behavior when switching on"), "Last value");

    ASSERT_EQ(content.groups.size(), 2u);
    // The same memberships seen from the other side: A3 is in groups 0 and 1, so it is listed
    // under both.
    EXPECT_EQ(content.groups[0].members, "A0, A3");
    EXPECT_EQ(content.groups[1].members, "A3, A7");
    EXPECT_FALSE(content.online);
    EXPECT_TRUE(content.nodes[0].readings.empty());
    EXPECT_TRUE(content.nodes[0].objects.empty());
}

// A damaged record must still give a readable report: the 7 in a yes/no field reads "Yes", and a
// switch off time of 200 reads "0".
TEST(ReportContent, OutOfRangeParametersReadAsTheEditorShowsThem)
{
    report::Source source = Offline();
    source.rec.view(0).allowNewBrightness() = 7;
    source.rec.view(0).switchOffTime() = 200;
    const report::Content content = report::Build(source);
    EXPECT_EQ(Value(content.nodes[0].parameters, "Allow switching on with new brightness value"), "Yes");
    EXPECT_EQ(Value(content.nodes[0].parameters, "Switch off time (s)"), "0");
}

TEST(ReportContent, StoredObjectsWithTheirNamesAndFlags)
{
    report::Source source = Offline();
    std::map<int, report::StoredObject> objects;
    // Fills in an object for each key, so that Build finds whichever ones it looks up, and the row
    // counts below show which it chose.
    for (int key = 1; key <= 2047; ++key)
        objects[key] = {key, "obj " + std::to_string(key), 0, ""};
    // Slot 7 starts at key 43, which the report shows as number 42: the numbers in the rows are
    // one less than the keys. In the same way key 560 is shown as 559.
    objects[7 * 6 + 1] = {7 * 6 + 1, "Dali Emergency 7", 0x4F, "Switch"};
    objects[490 + 70] = {490 + 70, "Dali Emergency 7", 0xB7, ""};
    source.objects = objects;
    const report::Content content = report::Build(source);

    ASSERT_TRUE(content.hasObjects);
    // Six per slot and the slot's own object; an emergency gear ten more.
    EXPECT_EQ(content.nodes[0].objects.size(), 7u);
    // The 17 rows are ordered as six from the slot (0 to 5), ten for emergency (6 to 15) and the
    // slot's own object (16).
    const std::vector<report::ObjectRow>& emergency = content.nodes[2].objects;
    ASSERT_EQ(emergency.size(), 17u);
    // In the flag byte C is 0x04, R 0x08, W 0x10, T 0x40 and U 0x80. 0x4F has C, R and T set; 0xB7
    // has C, W and U. The two priority bits and 0x20 are not shown.
    EXPECT_EQ(emergency[0], (report::ObjectRow{42, "Dali Emergency 7", "C R - T -", "Switch"}));
    EXPECT_EQ(emergency[6], (report::ObjectRow{559, "Dali Emergency 7", "C - W - U", ""}));
    EXPECT_EQ(emergency[16].number, 1130 + 7 - 1);
    // Group 1 lives in slot 65.
    EXPECT_EQ(content.groups[1].objects.front().number, 6 * 65);
    EXPECT_EQ(content.groups[1].objects.back().number, 1130 + 65 - 1);
}

// Takes three gears through the three outcomes: A0 answers, A3 is not in the answers at all, and
// A7 answers in part.
TEST(ReportContent, OnlineReadingsInWordsAndUnansweredAsUnknown)
{
    report::Source source = Offline();
    report::GearAnswers ballast;
    // 128 of 254 is 50.4, shown as 50 %.
    ballast.actualLevel = 128;
    ballast.status = 0x02;
    report::GearAnswers emergencyGear;
    // The readings start out unanswered, so whichever entries are not set below must come out as
    // unknown.
    emergencyGear.emergency = emergency::Readings{};
    (*emergencyGear.emergency)[0] = 254;    // battery charge
    (*emergencyGear.emergency)[1] = 45;     // duration test result, 2 min steps
    (*emergencyGear.emergency)[9] = 0x02;   // normal mode
    (*emergencyGear.emergency)[10] = 0x06;  // both tests done
    emergencyGear.failureStatus = 0x80;     // duration test failed
    // The map is keyed by node address, and A3 is left out on purpose.
    source.answers = {{0, ballast}, {7, emergencyGear}};
    const report::Content content = report::Build(source);

    ASSERT_TRUE(content.online);
    EXPECT_EQ(Value(content.nodes[0].readings, "Actual level"), "128 (50\u00a0%)");
    EXPECT_EQ(Value(content.nodes[0].readings, "Lamp failure"), "Yes");
    // A gear that is not an emergency gear gets just these two rows.
    EXPECT_EQ(content.nodes[0].readings.size(), 2u);
    // A gear not read at all, and values the gear did not answer.
    EXPECT_EQ(Value(content.nodes[1].readings, "Actual level"), report::Unknown);
    EXPECT_EQ(Value(content.nodes[1].readings, "Lamp failure"), report::Unknown);
    const std::vector<Row>& e = content.nodes[2].readings;
    // The emergency readings arrived but the level did not: each value is unknown on its own
    // account.
    EXPECT_EQ(Value(e, "Actual level"), report::Unknown);
    EXPECT_EQ(Value(e, "Battery charge"), "100 %");
    EXPECT_EQ(Value(e, "Emergency mode"), "normal mode");
    EXPECT_EQ(Value(e, "Emergency status"), "function test done, duration test done");
    // A test reads "passed" when its done bit is set and its failure bit is not. Status 0x06 says
    // that both tests are done, and failure status 0x80 marks the duration test alone.
    EXPECT_EQ(Value(e, "Function test"), "passed");
    EXPECT_EQ(Value(e, "Duration test"), "failed");
    // The result counts in steps of two minutes, so 45 becomes 90.
    EXPECT_EQ(Value(e, "Duration test result (min)"), "90");
    EXPECT_EQ(Value(e, "Lamp emergency time (h)"), report::Unknown);
    EXPECT_EQ(Value(e, "Failure status"), "duration test failed");
}

TEST(ReportContent, TheCommissioningRecordAndTheFaultsComeFirst)
{
    report::Source source = Offline();
    source.commissioning = {"Hall 3, Dock Road", "Harbour Logistics", "J. Weber"};
    source.gatewayAddress = "1.1.5";
    source.bus = "ip:127.0.0.1:3671";
    report::GearAnswers failedLamp;
    failedLamp.status = 0x02;
    // An empty identification means that the gear was asked and had nothing to give, which differs
    // from leaving the field unset.
    failedLamp.identification = report::Identification{};
    report::GearAnswers failedBattery;
    failedBattery.status = 0x00;
    // The lamp status of A7 is clear, so its battery failure must show under the emergency faults
    // and not under the lamp failures.
    failedBattery.failureStatus = 0x04;                      // battery failure
    source.answers = {{0, failedLamp}, {7, failedBattery}};  // A3 did not answer
    const report::Content content = report::Build(source);

    const std::vector<Row> commissioning{{"Site", "Hall 3, Dock Road"},
                                         {"Client", "Harbour Logistics"},
                                         {"Installer", "J. Weber"},
                                         {"Date of commissioning", "2026-12-14 10:30"}};
    EXPECT_EQ(content.commissioning, commissioning);
    // Each kind of fault has one row, and the gears in it are named by address. A3 appears because
    // the report is online and has no entry for it.
    const std::vector<Row> faults{
        {"Lamp failures", "A0"}, {"Emergency faults", "A7 (battery failure)"}, {"Gears that did not answer", "A3"}};
    EXPECT_EQ(content.faults, faults);
    EXPECT_EQ(Value(content.gateway, "Individual address"), "1.1.5");
    EXPECT_EQ(Value(content.gateway, "Bus"), "ip:127.0.0.1:3671");
    // The time of the readings is the report's own date.
    EXPECT_EQ(Value(content.gateway, "Readings taken"), "2026-12-14 10:30");
    EXPECT_EQ(std::count_if(content.gateway.begin(), content.gateway.end(),
                            [](const Row& r) { return r.label == "Serial number"; }),
              0)
        << "no identity told, no rows";
    // Read, but the gear has no bank 0; not read, because it was silent.
    EXPECT_EQ(Value(content.nodes[0].identification, "GTIN"), report::NoIdentification);
    EXPECT_EQ(Value(content.nodes[1].identification, "GTIN"), report::Unknown);

    // With no answers, one row says that nothing was read; rows reading "none" would look like an
    // inspection that found no faults.
    const report::Content offline = report::Build(Offline());
    EXPECT_EQ(Value(offline.commissioning, "Site"), "not given");
    EXPECT_EQ(offline.faults, (std::vector<Row>{{"Readings", "none: the report was made offline"}}));
    EXPECT_TRUE(offline.nodes[0].identification.empty());
}

// The device the host checked when it connected is named beside its
// address and bus; what it did not tell reads unknown.
TEST(ReportContent, TheGatewaySectionNamesTheDeviceTheHostFound)
{
    report::Source source = Offline();
    source.gatewayAddress = "1.1.5";
    source.bus = "ip:127.0.0.1:3671";
    // The manufacturer is a number here and is shown as four hex digits, with the leading zeros
    // kept.
    source.device = device_identity::Identity{"1.1.5", 0x0083, "0083:000004D2"};
    const report::Content content = report::Build(source);
    // The identity rows must open the section, in this order, so its first four rows are compared
    // as a block.
    const std::vector<Row> told(content.gateway.begin(), content.gateway.begin() + 4);
    EXPECT_EQ(told, (std::vector<Row>{{"Individual address", "1.1.5"},
                                      {"Bus", "ip:127.0.0.1:3671"},
                                      {"Manufacturer ID", "0x0083"},
                                      {"Serial number", "0083:000004D2"}}));
    // A device that was found but told neither value keeps both rows, reading unknown. With no
    // device set, the serial number row is left out, as the test before this one checks.
    source.device = device_identity::Identity{"1.1.5", std::nullopt, ""};
    const report::Content silent = report::Build(source);
    EXPECT_EQ(Value(silent.gateway, "Manufacturer ID"), report::Unknown);
    EXPECT_EQ(Value(silent.gateway, "Serial number"), report::Unknown);
}

// The schedule of the gear's own tests, read with QUERY TEST TIMING: the
// intervals, and the time to the next tests in minutes and in words.
TEST(ReportContent, TheEmergencyRowsShowTheScheduleOfTheGearsOwnTests)
{
    struct Case {
        const char* name;
        emergency::TestTiming timing;
        const char* functionInterval;
        const char* nextFunction;
        const char* durationInterval;
        const char* nextDuration;
    };
    // The timing holds the time to the next function test, the time to the next duration test, the
    // function interval in days and the duration interval in weeks. The times count quarter hours:
    // 671 * 15 is 10065 minutes, or 6 d 23 h 45 min, and 96 is one day. An interval of 0 means
    // that the test is off, while a time of 0xFFFF reads unknown although the intervals are still
    // shown.
    const Case cases[] = {
        {"both scheduled", {671, 1, 7, 52}, "7", "10065 (in 6 d 23 h 45 min)", "52", "15 (in 15 min)"},
        {"the function test off", {0, 96, 0, 1}, "none", "none", "1", "1440 (in 1 d)"},
        {"a gear without tests of its own", {0xFFFF, 0xFFFF, 7, 52}, "7", "unknown", "52", "unknown"},
        {"silent", {}, "unknown", "unknown", "unknown", "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        report::GearAnswers a;
        a.timing = c.timing;
        // The second argument asks for the rows of an emergency gear.
        const std::vector<Row> rows = report::AnswersInWords(a, true);
        EXPECT_EQ(Value(rows, "Function test interval (days)"), c.functionInterval);
        EXPECT_EQ(Value(rows, "Next function test (min)"), c.nextFunction);
        EXPECT_EQ(Value(rows, "Duration test interval (weeks)"), c.durationInterval);
        EXPECT_EQ(Value(rows, "Next duration test (min)"), c.nextDuration);
    }
    // Levels::Bare leaves out the words in brackets, because the log's column has to hold a plain
    // number.
    report::GearAnswers a;
    a.timing = emergency::TestTiming{671, 1, 7, 52};
    EXPECT_EQ(Value(report::AnswersInWords(a, true, report::Levels::Bare), "Next function test (min)"), "10065")
        << "the record's column stays a number";
}

// Default answers hold no value, so a row that shows anything else would present a default as a
// reading.
TEST(ReportContent, EmergencyGearThatAnsweredNothingIsAllUnknown)
{
    for (const Row& r : report::AnswersInWords({}, true))
        EXPECT_EQ(r.value, report::Unknown) << r.label;
}

// Puts markup characters into the texts that come from outside: file name, site, object name and
// history.
TEST(ReportHtml, EscapesEveryTextAndShowsTheContent)
{
    report::Source source = Offline();
    // The page shows the last part of the path only, so the text to look for starts at <x>.
    source.projectFile = "/a&b/<x>\"q\".db";
    source.commissioning.site = "Hall <3> & annex";
    // Key 1 is the first object of slot 0, so this name ends up in the section of A0.
    source.objects = std::map<int, report::StoredObject>{{1, {1, "<script>alert('x')</script>", 0x04, ""}}};
    source.emergencyHistory = {{"Date", "Address"}, {"2026-01-02", "A7 & <b>"}};
    const std::string html = report::RenderHtml(report::Build(source));

    EXPECT_NE(html.find("&lt;x&gt;&quot;q&quot;.db"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos);
    // The whole page is searched for the raw tag, so the page may not use a script element of its
    // own either.
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("A7 &amp; &lt;b&gt;"), std::string::npos);
    EXPECT_NE(html.find("Hall &lt;3&gt; &amp; annex"), std::string::npos);
    EXPECT_NE(html.find("DALI Led Module (A3)"), std::string::npos);
    EXPECT_NE(html.find("<td>\u2014</td>"), std::string::npos);
    EXPECT_NE(html.find("Made offline"), std::string::npos);
}

// The ampersands that escaping adds are not escaped again: "<" gives "&lt;" and not "&amp;lt;".
// Characters with no meaning in HTML, such as the dash, pass through.
TEST(ReportHtml, EscapeTable)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"}, {"a&b", "a&amp;b"}, {"<>", "&lt;&gt;"}, {"\"'", "&quot;&#39;"}, {"\u2014", "\u2014"},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(report::Escape(text), escaped) << text;
}

}  // namespace

namespace {

// Sixty-four gears, each in its own section: the page must keep each whole
// and repeat the header of every table that runs over a page.
TEST(ReportHtml, SectionsStayWholeAndTableHeadersRepeat)
{
    report::Source source = Offline();
    source.objects = std::map<int, report::StoredObject>{{1, {1, "Ballast A0", 0x04, "Switch"}}};
    source.emergencyHistory = {report::LogHeader(), {"2026-01-02", "A7"}};
    const std::string html = report::RenderHtml(report::Build(source));

    // These two style rules do the work when the page is printed: the first keeps a gear's section
    // on one page, and the second makes a table's head repeat on each page that the table reaches.
    EXPECT_NE(html.find(".item{break-inside:avoid;"), std::string::npos);
    EXPECT_NE(html.find("thead{display:table-header-group;}"), std::string::npos);
    // The heading has to stand inside the item element, or the rule against breaks would not cover
    // it.
    EXPECT_NE(html.find("<div class=\"item\">\n<h3>DALI Balast (A0)</h3>"), std::string::npos);
    EXPECT_NE(
        html.find("<thead><tr><th>Number</th><th>Name</th><th>Function</th><th>Flags (C R W T U)</th></tr>\n</thead>"),
        std::string::npos);
    EXPECT_NE(html.find("<td>Ballast A0</td><td>Switch</td>"), std::string::npos);
    // The record's titles in the page: short enough not to be cut inside a word.
    EXPECT_NE(html.find("<thead><tr><th>Date</th><th>Address</th><th>Actual level</th>"), std::string::npos);
    // The page replaces the log's longer column title with a short one, so the long one must not
    // appear in this offline report.
    EXPECT_NE(html.find("<th>Duration (min)</th>"), std::string::npos);
    EXPECT_EQ(html.find("<th>Duration test result (min)</th>"), std::string::npos);
    // The faults before the gateway, the commissioning record before both.
    EXPECT_LT(html.find("<th width=\"45%\">Site</th>"), html.find("Faults found"));
    // find returns npos, the largest size_t, for a missing text, so the comparison also fails if
    // the faults heading is not there.
    EXPECT_LT(html.find("Faults found"), html.find("<h2>Gateway</h2>"));
}

}  // namespace

namespace {

// A gear that holds what the project says of node a.
groups_scenes::GearTables HeldAsDesigned(const record::ProjectRecord& rec, std::size_t a)
{
    groups_scenes::GearTables held;
    for (std::size_t s = 0; s < record::SceneCount; ++s)
        held.scenes[s] = rec.view(a).sceneLevel(s);
    // The sixteen groups are packed into two bytes, lowest group in the lowest bit. Node 3, in
    // groups 0 and 1, gives 0x03 and 0x00; group 9 would be bit 1 of the second byte.
    for (std::size_t half = 0; half < held.groups.size(); ++half) {
        std::uint8_t bits = 0;
        for (std::size_t bit = 0; bit < 8; ++bit)
            bits |= static_cast<std::uint8_t>((rec.view(a).groupMember(8 * half + bit) == 1) << bit);
        // Assigned even when no bit is set: a byte of 0 says "in none of these groups", whereas an
        // unset one says that the gear did not tell.
        held.groups[half] = bits;
    }
    return held;
}

// Status 0 and full level keep the lamp failures empty, so that the tables are the one thing that
// can raise a fault.
report::GearAnswers Answered(const groups_scenes::GearTables& held)
{
    report::GearAnswers answers;
    answers.status = 0;
    answers.actualLevel = 254;
    answers.tables = held;
    return answers;
}

// The hand-over record says what the gears hold: the gear's groups and
// scene levels beside the project's, and a gear that did not tell them
// reads unknown, never the project's value.
TEST(ReportContent, WhatTheGearsHoldStandsBesideTheProjectsDesign)
{
    report::Source source = Offline();
    groups_scenes::GearTables led = HeldAsDesigned(source.rec, 3);
    led.groups = {0x00, 0x00};
    led.scenes[2] = 100;
    // Three kinds of answer: A0 agrees with the project, A3 differs, and A7 answers but tells
    // nothing of its tables.
    source.answers = {{0, Answered(HeldAsDesigned(source.rec, 0))}, {3, Answered(led)}, {7, Answered({})}};
    const report::Content content = report::Build(source);

    ASSERT_EQ(content.nodes.size(), 3u);
    EXPECT_EQ(content.nodes[0].gearGroups, "0");
    // Where the gear agrees, both lists must use the same words, including those for scenes it is
    // not in.
    EXPECT_EQ(content.nodes[0].gearScenes, content.nodes[0].scenes);
    EXPECT_EQ(content.nodes[1].groups, "0, 1");
    EXPECT_EQ(content.nodes[1].gearGroups, "none");
    EXPECT_EQ(content.nodes[1].scenes[2], report::NotInScene);
    // 100 of 254 is 39.4, shown as 39 %.
    EXPECT_EQ(content.nodes[1].gearScenes[2], "100 (39\u00a0%)");
    EXPECT_EQ(content.nodes[1].gearScenes[3], report::NotInScene);
    EXPECT_EQ(content.nodes[2].gearGroups, report::Unknown);
    for (const std::string& level : content.nodes[2].gearScenes)
        EXPECT_EQ(level, report::Unknown);

    // A7 gets no line for its untold tables and is not listed as silent either, because it did
    // answer. The line for A3 names both differences and so asks for both tables to be sent.
    const std::vector<Row> faults{
        {"Node 3",
         "groups 0, 1 in the project, none in the gear; scene 2 differs between the project and the gear: "
         "send the groups and scenes"},
        {"Lamp failures", "none"},
        {"Emergency faults", "none"},
        {"Gears that did not answer", "none"},
    };
    EXPECT_EQ(content.faults, faults);

    const report::Content offline = report::Build(Offline());
    EXPECT_TRUE(offline.nodes[1].gearGroups.empty()) << "made offline, nothing is said of the gears";
}

// The line a gear gets at the head of the faults, for what differs from the
// project (node A3: groups 0 and 1, every scene at MASK); what the gear did
// not tell is no difference.
TEST(ReportContent, EachGearThatDiffersFromTheProjectOpensTheFaultsWithWhatToSend)
{
    struct Case {
        const char* what;
        std::function<void(groups_scenes::GearTables&)> held;
        const char* line;  // empty: the gear gets none
    };
    // The bytes 0x01 and 0x02 stand for groups 0 and 9. Runs of scenes are joined: 2, 3, 4 and 9
    // become "2-4, 9". An untold group byte or scene yields no line, as the rest of the tables
    // still agrees.
    const Case cases[] = {
        {"in no group",
         [](auto& t) {
             t.groups = {0x00, 0x00};
         },
         "groups 0, 1 in the project, none in the gear: send the groups"},
        {"in other groups",
         [](auto& t) {
             t.groups = {0x01, 0x02};
         },
         "groups 0, 1 in the project, 0, 9 in the gear: send the groups"},
        {"every scene at 0", [](auto& t) { t.scenes.fill(0); },
         "scenes 0-15 differ between the project and the gear: send the scenes"},
        {"some scenes", [](auto& t) { t.scenes[2] = t.scenes[3] = t.scenes[4] = t.scenes[9] = 7; },
         "scenes 2-4, 9 differ between the project and the gear: send the scenes"},
        {"one group byte untold", [](auto& t) { t.groups[1].reset(); }, ""},
        {"untold scenes", [](auto& t) { t.scenes[5].reset(); }, ""},
        {"as designed", [](auto&) {}, ""},
    };
    for (const Case& c : cases) {
        report::Source source = Offline();
        // Made anew for each case, so that one case's change does not carry over into the next.
        groups_scenes::GearTables held = HeldAsDesigned(source.rec, 3);
        c.held(held);
        source.answers = {{3, Answered(held)}};
        const std::vector<Row> faults = report::Build(source).faults;
        // A difference comes before the other faults; without one, the list opens with the lamp
        // failures.
        if (*c.line)
            EXPECT_EQ(faults.front(), (Row{"Node 3", c.line})) << c.what;
        else
            EXPECT_EQ(faults.front().label, "Lamp failures") << c.what;
    }
}

// On the page: both values where the gear and the project differ, one
// where they agree; the design alone, said so in the heading, offline.
TEST(ReportHtml, TheGearsValuesStandBesideTheProjectsWhereTheyDiffer)
{
    report::Source source = Offline();
    groups_scenes::GearTables led = HeldAsDesigned(source.rec, 3);
    led.groups = {0x00, 0x00};
    led.scenes[2] = 100;
    source.answers = {{0, Answered(HeldAsDesigned(source.rec, 0))}, {3, Answered(led)}};
    const std::string html = report::RenderHtml(report::Build(source));

    const std::size_t a0 = html.find("<h3>DALI Balast (A0)</h3>");
    const std::size_t a3 = html.find("<h3>DALI Led Module (A3)</h3>");
    ASSERT_NE(a0, std::string::npos);
    ASSERT_NE(a3, std::string::npos);
    // Cuts out the section of A0, which relies on it standing before A3 on the page.
    const std::string agreeing = html.substr(a0, a3 - a0);
    // The search starts one past a3 so as not to find the same heading again. If no further
    // heading follows, npos - a3 is still a large count, and substr stops at the end of the page.
    const std::string differing = html.substr(a3, html.find("<h3>", a3 + 1) - a3);
    // Where both sides agree there is one plain row, with no word of the project or the gear.
    EXPECT_NE(agreeing.find("<th width=\"45%\">Groups</th><td>0</td>"), std::string::npos) << agreeing;
    EXPECT_EQ(agreeing.find("in the gear"), std::string::npos) << agreeing;
    EXPECT_NE(differing.find("<th width=\"45%\">Groups in the project</th><td>0, 1</td>"), std::string::npos);
    EXPECT_NE(differing.find("<th width=\"45%\">Groups in the gear</th><td>none</td>"), std::string::npos);
    EXPECT_NE(differing.find("<tr><td>In the project</td><td>\u2014</td><td>\u2014</td><td>\u2014</td>"),
              std::string::npos)
        << differing;
    // The third cell is scene 2, the one that was changed. Only the differing value is set in
    // bold, and in the gear's row.
    EXPECT_NE(differing.find("<tr><td>In the gear</td><td>\u2014</td><td>\u2014</td><td><b>100 (39\u00a0%)</b></td>"),
              std::string::npos)
        << differing;
    EXPECT_NE(html.find("<h1>DALI installation report</h1>"), std::string::npos);

    const std::string offline = report::RenderHtml(report::Build(Offline()));
    // The apostrophe is looked for in its escaped form, since the heading goes through the same
    // escaping as other text.
    EXPECT_NE(offline.find("<h1>DALI installation report: the project&#39;s design, not readings from the gears</h1>"),
              std::string::npos);
}

}  // namespace
