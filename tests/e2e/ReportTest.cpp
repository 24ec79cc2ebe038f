// "Report…" end to end on the demo line: Detect, the emergency gear read in
// its panel, then the report written as HTML and PDF with what the gears
// answer now, and one dated entry per run in the emergency test record
// beside the project.
#include "tests/e2e/LiveSession.h"

#include "report/EmergencyLog.h"
#include "gateway/LineFile.h"
#include "report/ReportReadings.h"
#include "operations/DaliFrames.h"

#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace e2e {
namespace {

// Drives the report button of a live session and checks the files it leaves. The fixture detects
// the five demo gears first, since the report needs nodes in the project. Each report adds a row
// to the emergency log beside the project, and a later report reads the earlier rows back. After
// Finish has stored the project, the host is run again on its own to build a report from that
// file. The constant serves as a child index in the tree and matches address A3, as the nodes run
// from 0 without a gap.
constexpr int EmergencyNode = 3;  // the demo line's emergency gear

// A file that cannot be opened gives an empty string, so a missing report shows up as a text not
// found. Binary mode keeps the PDF's bytes as they are.
std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class InstallationReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = std::make_unique<LiveSession>(DemoLine());
        ASSERT_TRUE(session->Started());
        // As the host tells a configurator it starts.
        ::setenv(report::ProjectFileVariable, session->projectFile().c_str(), 1);
        ::setenv(report::GatewayAddressVariable, "none (simulated gateway)", 1);
        ::setenv(report::GatewayBusVariable, "simulated line", 1);
        ASSERT_TRUE(session->GoOnline());
        session->prompter.expect(DetectCaution, PromptAnswer::Ok);
        for (int a = 0; a <= 4; ++a)
            session->prompter.expect("Node " + std::to_string(a) + " detected but not present in previus project, add?",
                                     PromptAnswer::Yes);
        form_user::click(session->form(), "Detect");
        ASSERT_EQ(session->form().Project().countNodes(), 5u);
    }
    void TearDown() override
    {
        for (const char* name :
             {report::ProjectFileVariable, report::GatewayAddressVariable, report::GatewayBusVariable})
            ::unsetenv(name);
    }

    void ReadEmergencyGear()
    {
        TForm1& form = session->form();
        QTreeWidgetItem* node = form_user::lightsRoot(form)->child(EmergencyNode);
        form_user::doubleClickItem(node);
        form_user::click(form, "BotonEmergencia");
        EXPECT_EQ(form_user::control<QTableWidget>(form, "StringGrid2")->item(1, 1)->text().toStdString(), "254");
        form_user::click(form, "Button25");
        form_user::click(form, "Cerrar");
    }

    void MakeReport(const std::string& chosen)
    {
        TForm1& form = session->form();
        form_user::clickItem(form_user::lightsRoot(form));
        ASSERT_TRUE(form_user::control<QPushButton>(form, "ButtonReport")->isVisible());
        session->prompter.expectSaveFile(chosen);
        form_user::click(form, "ButtonReport");
        EXPECT_TRUE(session->prompter.allAnswered());
    }

    std::unique_ptr<LiveSession> session;
};

TEST_F(InstallationReport, WritesHtmlAndPdfWithTheReadingsAndRecordsEachRun)
{
    ReadEmergencyGear();
    const std::filesystem::path dir = std::filesystem::path(session->projectFile()).parent_path();
    const std::string stem = (dir / "handover").string();
    session->prompter.expectTexts({"Hall 3, Dock Road", "Harbour Logistics", "J. Weber"});
    ASSERT_NO_FATAL_FAILURE(MakeReport(stem + ".pdf"));

    const std::string html = FileText(stem + ".html");
    for (const char* shown :
         {"DALI Led Module (A0)", "DALI Emergency Balast (A3)", "Battery charge", "100 %", "Emergency mode",
          "normal mode", "Failure status", "Lamp failure", "Emergency test record", "Harbour Logistics", "J. Weber",
          "<th width=\"45%\">GTIN</th><td>4099990000006</td>",
          // The simulated gateway as its line file's device object names it.
          "<th width=\"45%\">Serial number</th><td>0083:00000001</td>"})
        EXPECT_NE(html.find(shown), std::string::npos) << shown;
    EXPECT_EQ(html.find(">unknown<"), std::string::npos) << "every demo gear answers";
    EXPECT_EQ(FileText(stem + ".pdf").rfind("%PDF", 0), 0u);

    // The PDF as a picture, to look at.
    const std::string png = (dir / "handover-page").string();
    const std::string command = "pdftoppm -png -r 60 -f 1 -l 2 '" + stem + ".pdf' '" + png + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command << " (poppler-utils)";
    if (const char* shots = std::getenv("LUMAR_SCREENSHOT_DIR"))
        for (const auto& page : std::filesystem::directory_iterator(dir))
            if (page.path().filename().string().starts_with("handover-page"))
                std::filesystem::copy_file(page.path(), std::filesystem::path(shots) / page.path().filename(),
                                           std::filesystem::copy_options::overwrite_existing);

    const std::string log = report::EmergencyLogPath(session->projectFile());
    std::vector<report::CsvRow> rows = report::ReadLog(log);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], report::LogHeader());
    EXPECT_EQ(rows[1][1], "A3");
    EXPECT_EQ(rows[1][0].size(), std::string("2026-12-14 10:30").size()) << rows[1][0];

    ASSERT_NO_FATAL_FAILURE(MakeReport(stem + ".html"));
    rows = report::ReadLog(log);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2][1], "A3");
    // The second report shows both entries of the record.
    const std::string again = FileText(stem + ".html");
    EXPECT_NE(again.find("<td>" + rows[1][0] + "</td><td>A3</td>"), std::string::npos);
    session->Screenshot("report-lights");
    ASSERT_EQ(session->Finish(true), 0) << session->HostErrors();

    // What "O.K." stored, reported headless by the host: the same nodes, and
    // the KNX objects the plug-in named.
    const std::string stored = (dir / "stored.html").string();
    const std::string host = std::string(ETS3_HOST_PATH) + " --project '" + session->projectFile() + "' --report '" +
                             stored + "' > /dev/null";
    ASSERT_EQ(std::system(host.c_str()), 0) << host;
    const std::string page = FileText(stored);
    // The site, client and installer were kept by "O.K." in the project.
    for (const char* shown :
         {"DALI Emergency Balast (A3)", "DALI Dimmer (A4)", "Dali Emergency 3", "Dali Balast 4",
          "Emergency test record", "KNX communication objects", "Hall 3, Dock Road", "Harbour Logistics", "J. Weber"})
        EXPECT_NE(page.find(shown), std::string::npos) << shown;
}

// Detection has already run in SetUp, so the absent log also shows that finding an emergency gear
// makes no entry by itself.
TEST_F(InstallationReport, ACancelledFileDialogWritesNothing)
{
    ASSERT_NO_FATAL_FAILURE(MakeReport(""));
    EXPECT_FALSE(std::filesystem::exists(report::EmergencyLogPath(session->projectFile())));
}

// Groups ticked in the grid but never sent are the design, not the
// installation: the report shows what each gear holds beside the project,
// opens its faults with what to send, and shows unknown for what a gear
// keeps to itself, never the project's values. Once the node's groups and
// scenes are sent, the gear and the project agree and the line is gone.
TEST(InstallationReportOfTheGears, WhatTheGearsHoldStandsBesideTheDesignTickedInTheGrid)
{
    gateway::LineFile line = Line(GearsAt({0, 1, 2}));
    line.gears[2].ignoredQueries = {dali::QueryGroups0To7, dali::QueryGroups8To15, dali::querySceneLevel(0)};
    record::ProjectRecord project = ProjectWithNodes({0, 1, 2});
    for (std::size_t s = 0; s < record::SceneCount; ++s)
        for (std::size_t a : {0, 1, 2})
            project.view(a).sceneLevel(s) = dali::Mask;  // as the gears hold them
    project.view(1).sceneLevel(4) = 0;                   // typed, never sent
    LiveSession session(line, &project);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    TForm1& form = session.form();
    form_user::clickItem(form_user::groupsRoot(form));
    form_user::clickCell(form, "GridGrupos", 2, 1);  // node 1 into group 0
    form_user::clickCell(form, "GridGrupos", 2, 2);  // and group 1
    ASSERT_EQ(form.Project().view(1).groupMember(0), 1);
    ASSERT_EQ(form.Project().view(1).groupMember(1), 1);

    const std::string stem = (std::filesystem::path(session.projectFile()).parent_path() / "gears").string();
    const auto report = [&] {
        form_user::clickItem(form_user::lightsRoot(form));
        session.prompter.expectTexts({"", "", ""});
        session.prompter.expectSaveFile(stem + ".html");
        form_user::click(form, "ButtonReport");
        EXPECT_TRUE(session.prompter.allAnswered());
        return FileText(stem + ".html");
    };
    const std::string html = report();
    for (const char* shown :
         {"<th width=\"45%\">Node 1</th><td>groups 0, 1 in the project, none in the gear; scene 4 differs between "
          "the project and the gear: send the groups and scenes</td>",
          "<th width=\"45%\">Groups in the project</th><td>0, 1</td>",
          "<th width=\"45%\">Groups in the gear</th><td>none</td>",
          "<th width=\"45%\">Groups in the gear</th><td>unknown</td>",
          "<tr><td>In the gear</td><td>\u2014</td><td>\u2014</td><td>\u2014</td><td>\u2014</td><td><b>\u2014</b></td>",
          "<tr><td>In the gear</td><td><b>unknown</b></td>"})
        EXPECT_NE(html.find(shown), std::string::npos) << shown;
    EXPECT_EQ(html.find("<th width=\"45%\">Node 0</th>"), std::string::npos) << "node 0 holds the design";
    EXPECT_EQ(html.find("<th width=\"45%\">Node 2</th>"), std::string::npos) << "what A2 did not tell is no difference";

    form_user::clickItem(form_user::lightsRoot(form)->child(1));
    form_user::click(form, "BotonEnviarGrupos");
    form_user::click(form, "ButtonEnviaEscenasNodo");
    const std::string sent = report();
    EXPECT_EQ(sent.find("<th width=\"45%\">Node 1</th>"), std::string::npos) << "the gear holds the design now";
    EXPECT_NE(sent.find("<th width=\"45%\">Groups</th><td>0, 1</td>"), std::string::npos);
}

}  // namespace
}  // namespace e2e
