// ets3-host --report: the installation report from a stored project, as a
// real process on a real project file, without a plug-in or a window.
#include "tests/ets3/ChildProcess.h"
#include "report/EmergencyLog.h"
#include "ets3/GatewayDevice.h"
#include "installation/HexText.h"
#include "ets3/HostRun.h"
#include "ets3/ProjectStore.h"
#include "tests/ets3/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace ets3host;
using ets3test::Finished;
using ets3test::RunToEnd;
using ets3test::TempDir;

// The file's bytes unchanged, without newline translation. A file that cannot be opened gives an
// empty string and no error, so a missing report appears as a text that was not found.
std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The record stored as the configurator stores it: its hex text cut into
// the eight project blocks, each block's text ending at the first zero.
void StoreRecord(DeviceModel& device, const record::ProjectRecord& rec)
{
    std::string text = hextext::encode(rec.bytes());
    // Fills the text with zeros to 16384 characters. The last block starts at 14336, and substr
    // would throw if the text ended before that.
    text.resize(8 * 2048, '\0');
    // The order is the order of the text: 1214 stands at index 4 and takes the characters from
    // 8192 to 10239. The device must have all eight parameters, as the result of findParameter is
    // used without a test.
    const int blocks[] = {482, 483, 1210, 1211, 1214, 1215, 1218, 1219};
    // Going through c_str() ends a block at its first zero, so the filling is not stored. A text
    // of 5000 characters gives two full blocks, a third of 904 and five empty ones.
    for (std::size_t i = 0; i < 8; ++i)
        device.findParameter(blocks[i])->value = std::string(text.substr(i * 2048, 2048).c_str());
}

// Nodes at the addresses 2 and 5, both members of group 4. The other slots stay as a new record
// has them, which lets the report test check that A0 is not listed as a node.
record::ProjectRecord TwoNodesOneGroup()
{
    record::ProjectRecord rec;
    for (std::size_t a : {2, 5}) {
        rec.view(a).address() = static_cast<std::uint8_t>(a);
        rec.view(a).kind() = record::KindNode;
        rec.view(a).sceneLevel(1) = 255;
        rec.view(a).groupMember(4) = 1;
    }
    // Set for 5 alone, so one page must show both titles, the plain one for A2 and the emergency
    // one for A5.
    rec.view(5).deviceType() = record::DeviceTypeEmergency;
    rec.ensureGroup(4);
    rec.writeTail();
    return rec;
}

class HostReportTest : public ::testing::Test {
protected:
    // Puts the host's path in front of args and waits for the process to end. The list is taken by
    // value, so the caller's own stays as it was.
    Finished Host(std::vector<std::string> args) const
    {
        args.insert(args.begin(), ETS3_HOST_PATH);
        return RunToEnd(args);
    }

    // Made anew for each test, and declared before the two paths that are taken from it.
    TempDir dir;
    std::string project = dir.file("project.db");
    std::string html = dir.file("r.html");
};

TEST_F(HostReportTest, TheReportShowsTheStoredInstallationObjectsAndTestRecord)
{
    DeviceModel device = gateway_device::NewGatewayDevice();
    StoreRecord(device, TwoNodesOneGroup());
    CommObject& emergencyObject = *device.findCommObject(490 + 50);
    // The characters <, & and > would break the page if they were copied into it as they are. The
    // test looks for &lt;a&amp;b&gt; instead.
    emergencyObject.name = "Dali Emergency 5 <a&b>";
    device.findCommObject(6 * 68 + 1)->name = "Dali group 4";
    // The host is another process and sees what is on disk, so the record and both names have to
    // be in the device before this save, and the log entry written before the run.
    ProjectStore::OpenOrCreate(project).save(device);
    // The log lies at a path derived from the project's, so the host finds it without an option of
    // its own. The entry is for A5, the emergency node.
    report::AppendLog(report::EmergencyLogPath(project), {{"2026-11-30 08:15", "A5", "12"}});

    const Finished run = Host({"--project", project, "--report", html});

    ASSERT_EQ(run.exitCode, ExitSuccess) << run.err;
    const std::string page = FileText(html);
    // The project by its name only: the client's copy names no local folders.
    const std::string projectName = std::filesystem::path(project).filename().string();
    for (const char* shown : {"DALI Balast (A2)", "DALI Emergency Balast (A5)", "DALI Group  (G4)", "A2, A5",
                              "Dali Emergency 5 &lt;a&amp;b&gt;", "Dali group 4", "<td>\u2014</td>", "2026-11-30 08:15",
                              "Configurator version", projectName.c_str()})
        EXPECT_NE(page.find(shown), std::string::npos) << shown;
    EXPECT_EQ(page.find("DALI Balast (A0)"), std::string::npos) << "a never-used slot is no node";
    // The whole path is searched for here; the file name at its end has to be on the page, as
    // checked above.
    EXPECT_EQ(page.find(project), std::string::npos) << "the local path stays out";
    // The project's one gateway by the address the project holds it at.
    EXPECT_NE(page.find("<th width=\"45%\">Individual address</th><td>1.1.5</td>"), std::string::npos);
    // Made without a bus: the page says from its heading on that it shows
    // what the project holds, and its groups and scenes are no readings.
    EXPECT_NE(page.find("<h1>DALI installation report: the project&#39;s design, not readings from the gears</h1>"),
              std::string::npos);
    EXPECT_EQ(page.find("in the gear"), std::string::npos);
}

// The device is saved without StoreRecord. A project without a record is an empty installation to
// the report and no error.
TEST_F(HostReportTest, AProjectTheConfiguratorNeverSavedHasNoNodes)
{
    ProjectStore::OpenOrCreate(project).save(gateway_device::NewGatewayDevice());
    const Finished run = Host({"--project", project, "--report", html});
    ASSERT_EQ(run.exitCode, ExitSuccess) << run.err;
    EXPECT_NE(FileText(html).find("No nodes."), std::string::npos);
}

TEST_F(HostReportTest, PdfIsPrintedByTheConfiguratorAndLeavesNoHtmlBehind)
{
    ProjectStore::OpenOrCreate(project).save(gateway_device::NewGatewayDevice());
    const std::string pdf = dir.file("r.pdf");
    const Finished run = Host({"--project", project, "--report", pdf});
    ASSERT_EQ(run.exitCode, ExitSuccess) << run.err;
    std::ifstream in(pdf, std::ios::binary);
    // read fills characters that already exist, so the string needs its five beforehand. A missing
    // or shorter file leaves zeros in it and the comparison fails.
    std::string head(5, '\0');
    in.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-");
    // The page is made under this name on the way to the PDF and must be gone once the run has
    // succeeded.
    EXPECT_FALSE(std::filesystem::exists(pdf + ".html.part"));
}

TEST_F(HostReportTest, AnOutputThatIsNeitherHtmlNorPdfIsRefusedAndNothingIsWritten)
{
    ProjectStore::OpenOrCreate(project).save(gateway_device::NewGatewayDevice());
    const std::string txt = dir.file("r.txt");
    const Finished run = Host({"--project", project, "--report", txt});
    // ExitFailure and not ExitUsage: the command line is well formed, it is the kind of output
    // that cannot be made.
    EXPECT_EQ(run.exitCode, ExitFailure);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(std::filesystem::exists(txt));
}

// dir.file gives a name and creates nothing, so the project does not exist when the host starts.
// Showing the plug-in accepts such a path, as the last test here does; a report must fail and
// leave no empty project behind.
TEST_F(HostReportTest, AMissingProjectIsNotCreated)
{
    const Finished run = Host({"--project", project, "--report", html});
    EXPECT_EQ(run.exitCode, ExitFailure);
    EXPECT_FALSE(std::filesystem::exists(project));
    EXPECT_FALSE(std::filesystem::exists(html));
}

TEST_F(HostReportTest, ReportTakesOnlyTheProject)
{
    // First a report without a project, then --report without its value, then three options that
    // belong to other kinds of run. The files need not exist, since the arguments are refused as
    // such.
    const std::vector<std::vector<std::string>> bad = {
        {"--report", "r.html"},
        {"--project", "a.db", "--report"},
        {"--project", "a.db", "--report", "r.html", "--plugin", "x.so"},
        {"--project", "a.db", "--report", "r.html", "--line", "l.json"},
        {"--project", "a.db", "--report", "r.html", "--dump"},
    };
    for (const auto& args : bad) {
        const Finished run = Host(args);
        EXPECT_EQ(run.exitCode, ExitUsage) << args.back();
        EXPECT_NE(run.err.find(UsageLine), std::string::npos) << run.err;
    }
}

}  // namespace

namespace {

TEST(HostProjectFile, TheConfiguratorLearnsTheProjectFileFromTheEnvironment)
{
    TempDir dir;
    const std::string project = dir.file("site.db");
    const Finished run = RunToEnd({ETS3_HOST_PATH, "--project", project, "--plugin", FAKE_PLUGIN_PATH, "--trace", "4"});
    ASSERT_EQ(run.exitCode, ExitSuccess) << run.err;
    // The line end is part of the text looked for, so a longer path that merely begins like this
    // one does not match.
    EXPECT_NE(run.err.find("trace 4 Fake.DeviceUi.1: LUMAR_PROJECT_FILE=" + project + "\n"), std::string::npos)
        << run.err;
}

}  // namespace
