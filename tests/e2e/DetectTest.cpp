// "Detect" end to end: the configurator asks the simulated gears through the
// plug-in, the host and the gateway, and reconciles what it found with the
// project question by question.
#include "tests/e2e/LiveSession.h"

#include "ets3/DeviceModel.h"
#include "ets3/ProjectStore.h"
#include "gateway/LineFile.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numeric>

namespace e2e {
namespace {

using namespace record;

// The short addresses the scan asked, in order, from the gateway's trace.
std::vector<int> AskedAddresses(const std::vector<TracedFrame>& frames)
{
    std::vector<int> asked;
    for (const TracedFrame& f : frames)
        if (f.data == 0x99)  // QUERY DEVICE TYPE, to short address f.address / 2
            asked.push_back(f.address / 2);
    return asked;
}

TEST(Detect, ALineMatchingTheProjectAsksNothingAndKeepsEverySlot)
{
    ProjectRecord project = ProjectWithNodes({0, 1, 2}, 6);
    project.view(1).sceneLevel(4) = 200;
    project.view(1).groupMember(3) = 1;
    project.ensureGroup(3);
    LiveSession session(Line(GearsAt({0, 1, 2}, 6)), &project);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    const auto before = session.form().Project().itemSlots();

    session.prompter.expect(DetectCaution, PromptAnswer::Ok);
    form_user::click(session.form(), "Detect");

    EXPECT_EQ(session.form().Project().itemSlots(), before);
    EXPECT_TRUE(session.form().DataModified);
    EXPECT_EQ(session.LogLines().back(), "Detection process is complete");
    EXPECT_TRUE(session.prompter.allAnswered());
}

TEST(Detect, ANewGearIsAddedWithItsTypeOnYes)
{
    const ProjectRecord project = ProjectWithNodes({0, 1, 2, 3, 4}, 6);
    std::vector<Gear> gears = GearsAt({0, 1, 2, 3, 4}, 6);
    gears.push_back({4, 5});  // an incandescent gear at 5
    LiveSession session(Line(gears), &project);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());

    session.prompter.expect(DetectCaution, PromptAnswer::Ok);
    session.prompter.expect("Node 5 detected but not present in previus project, add?", PromptAnswer::Yes);
    form_user::click(session.form(), "Detect");

    session.Screenshot("detect");
    const ProjectRecord& rec = session.form().Project();
    EXPECT_EQ(rec.view(5).address(), 5);
    EXPECT_EQ(rec.view(5).deviceType(), 4);
    EXPECT_EQ(rec.view(5).changed(), 1);
    EXPECT_EQ(form_user::lightsRoot(session.form())->childCount(), 6);
    EXPECT_TRUE(session.prompter.allAnswered());
}

TEST(Detect, ABallastAnsweringEmergencyKeepsItsTypeOnNo)
{
    const ProjectRecord project = ProjectWithNodes({2}, 0);
    LiveSession session(Line(GearsAt({2}, 1)), &project);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());

    session.prompter.expect(DetectCaution, PromptAnswer::Ok);
    session.prompter.expect("Node 2 present in previus project but with different type, change?", PromptAnswer::No);
    form_user::click(session.form(), "Detect");

    EXPECT_EQ(session.form().Project().view(2).deviceType(), 0);
    EXPECT_TRUE(session.prompter.allAnswered());
}

TEST(Detect, WithoutQuestionsTheScanEndsAtTheFourthSilentAddress)
{
    LiveSession session(Line(GearsAt({0, 2, 4, 6, 8}, 6)));
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    for (int n : {0, 2, 4, 6})
        session.prompter.expect("Node " + std::to_string(n) + " detected but not present in previus project, add?",
                                PromptAnswer::Yes);

    session.form().DetectInstallation(0);
    ASSERT_EQ(session.Finish(false), 0);

    const std::vector<int> asked = AskedAddresses(session.Frames());
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), 7) << "the scan ended after address 7";
    EXPECT_EQ(std::count(asked.begin(), asked.end(), 8), 0);
}

TEST(Detect, CancelAfterAddressTenOffersToDeleteTheNodesNotScanned)
{
    std::vector<int> nodes(20);
    std::iota(nodes.begin(), nodes.end(), 0);
    const ProjectRecord project = ProjectWithNodes(nodes, 6);
    LiveSession session(Line(GearsAt(nodes, 6)), &project);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());

    // The user presses "Cancel Operation" while address 10 is asked: the
    // click is seen after that exchange, before the next address.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (form_user::control<QPlainTextEdit>(session.form(), "Memo1")
                ->toPlainText()
                .contains("Node found in position 9") &&
            form_user::control<QPushButton>(session.form(), "ButtonCancelOperation")->isVisible())
            form_user::click(session.form(), "ButtonCancelOperation");
    });
    watcher.start(0);
    session.prompter.expect(DetectCaution, PromptAnswer::Ok);
    for (int n = 11; n < 20; ++n)
        session.prompter.expect("Node " + std::to_string(n) + " present in previus project but not detected, delete?",
                                PromptAnswer::No);
    form_user::click(session.form(), "Detect");
    watcher.stop();

    const auto lines = session.LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Cancelled"), lines.end());
    EXPECT_EQ(session.form().Project().countNodes(), 20u) << "No keeps every node";
    EXPECT_TRUE(session.prompter.allAnswered());
}

TEST(Detect, CancelInTheFirstQuestionSendsNothing)
{
    const ProjectRecord project = ProjectWithNodes({1}, 6);
    LiveSession session(Line(GearsAt({1, 3}, 6)), &project);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    const auto before = session.form().Project().itemSlots();
    const int items = form_user::lightsRoot(session.form())->childCount();

    session.prompter.expect(DetectCaution, PromptAnswer::Cancel);
    form_user::click(session.form(), "Detect");

    EXPECT_EQ(session.form().Project().itemSlots(), before);
    EXPECT_EQ(form_user::lightsRoot(session.form())->childCount(), items);
    ASSERT_EQ(session.Finish(false), 0);
    EXPECT_TRUE(session.Frames().empty()) << session.HostErrors();
}

TEST(Detect, OkStoresTheDetectedNodesAndTheirKnxSetUp)
{
    LiveSession session(Line({{6, 0}, {1, 1}}));
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    session.prompter.expect(DetectCaution, PromptAnswer::Ok);
    for (int n : {0, 1})
        session.prompter.expect("Node " + std::to_string(n) + " detected but not present in previus project, add?",
                                PromptAnswer::Yes);
    form_user::click(session.form(), "Detect");
    ASSERT_EQ(session.Finish(true), 0) << session.HostErrors();

    const std::string dump = session.Dump();
    const auto has = [&](const std::string& line) { return dump.find(line + "\n") != std::string::npos; };
    EXPECT_TRUE(has("object 1\tDali Balast 0\t97"));
    EXPECT_TRUE(has("object 7\tDali Emergency 1\t97"));
    EXPECT_TRUE(has("object 500\tDali Emergency 1\t4f"));
    EXPECT_TRUE(has("object 509\tDali Emergency 1\t97"));
    EXPECT_TRUE(has("param 1\t1"));
    EXPECT_TRUE(has("param 490\t0"));
    EXPECT_TRUE(has("param 500\t1"));
    EXPECT_TRUE(has("param 1131\t1"));
    EXPECT_TRUE(has("param 1132\t0"));
    EXPECT_NE(dump.find("param 482\t 0 0"), std::string::npos) << "the record, node 0 in slot 0 first";
}

// A self-contained emergency LED gear (device types 1 and 6) answers QUERY
// DEVICE TYPE with MASK and lists its types: every run that finds it keeps
// it as emergency, so the emergency panel is offered and the plug-in sets
// up its emergency objects.
TEST(Detect, AGearOfTypesOneAndSixIsFoundAsEmergencyByEveryRun)
{
    struct Case {
        const char* button;
        const char* caution;
        bool addressed;  // the gear already has its short address 1
    } const cases[] = {
        {"Detect", DetectCaution, true},
        {"Reset", "Caution: the DALI line will be initialized and any node address may change", false},
        {"Expand", "Caution: Nodes without an address will be initialized", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        gateway::LineFile line = Line({{6, 0}});
        // The LED module is found first, also after the search's RANDOMISE.
        line.gears[0].randomAddress = 0x100000;
        line.gears[0].nextRandomAddresses = {0x100000};
        gateway::GearState emergencyLed;
        emergencyLed.deviceTypes = {1, 6};
        emergencyLed.deviceType = 1;
        emergencyLed.randomAddress = 0x200000;
        emergencyLed.nextRandomAddresses = {0x200000};
        if (c.addressed)
            emergencyLed.shortAddress = 1;
        line.gears.push_back(emergencyLed);
        const ProjectRecord project = ProjectWithNodes({0}, 6);
        LiveSession session(line, &project);
        ASSERT_TRUE(session.Started());
        ASSERT_TRUE(session.GoOnline());

        session.prompter.expect(c.caution, PromptAnswer::Ok);
        session.prompter.expect("Node 1 detected but not present in previus project, add?", PromptAnswer::Yes);
        form_user::click(session.form(), c.button);
        EXPECT_TRUE(session.prompter.allAnswered());

        TForm1& form = session.form();
        EXPECT_EQ(form.Project().view(1).deviceType(), DeviceTypeEmergency);
        const auto lines = session.LogLines();
        std::string log;
        for (const std::string& l : lines)
            log += l + "\n";
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Node found in position 1 (device types 1, 6)"), lines.end())
            << log;
        QTreeWidgetItem* node = form_user::lightsRoot(form)->child(1);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->text(0).toStdString(), "DALI Emergency Balast (A1)");
        form_user::doubleClickItem(node);
        EXPECT_TRUE(form_user::control<QPushButton>(form, "BotonEmergencia")->isVisible());

        ASSERT_EQ(session.Finish(true), 0) << session.HostErrors();
        const std::string dump = session.Dump();
        const auto has = [&](const std::string& text) { return dump.find(text + "\n") != std::string::npos; };
        EXPECT_TRUE(has("object 1\tDali Balast 0\t97"));
        EXPECT_TRUE(has("object 7\tDali Emergency 1\t97"));
        EXPECT_TRUE(has("object 500\tDali Emergency 1\t4f"));
        EXPECT_TRUE(has("object 509\tDali Emergency 1\t97"));
    }
}

// The demo of the run command: the demo line's addressed gears are found,
// "O.K." stores them, and the next run shows them from the project.
TEST(Detect, TheDemoLineIsFoundStoredAndShownAgain)
{
    gateway::LineFile demo = gateway::demoLine();
    demo.timing = gateway::Timing::zero();
    const gateway::LineFile& line = demo;
    std::string kept;
    {
        LiveSession first(line);
        ASSERT_TRUE(first.Started());
        ASSERT_TRUE(first.GoOnline());
        first.prompter.expect(DetectCaution, PromptAnswer::Ok);
        for (int n = 0; n < 5; ++n)
            first.prompter.expect("Node " + std::to_string(n) + " detected but not present in previus project, add?",
                                  PromptAnswer::Yes);
        form_user::click(first.form(), "Detect");
        ASSERT_EQ(first.Finish(true), 0) << first.HostErrors();
        kept = ::testing::TempDir() + "/demo-project.db";
        std::filesystem::copy_file(first.projectFile(), kept, std::filesystem::copy_options::overwrite_existing);
    }
    LiveSession second(line, nullptr, nullptr, kept);
    ASSERT_TRUE(second.Started());
    std::filesystem::remove(kept);
    std::vector<std::string> shown;
    QTreeWidgetItem* lights = form_user::lightsRoot(second.form());
    for (int i = 0; i < lights->childCount(); ++i)
        shown.push_back(lights->child(i)->text(0).toStdString());
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[3], record::nodeCaption(1, 3)) << "the emergency gear at 3";
}

// A quick line, about 0.6 of the default timing (some 110 ms an exchange),
// through the real host and plug-in on real time: the plug-in holds each
// answer to 150 ms, so the configurator takes none of them for a lost link
// and finds every gear. The scan is cancelled once the five are found (or
// at the first lost link), the rest of it would only ask empty addresses.
TEST(Detect, OnAQuickLineEveryGearIsFound)
{
    const ProjectRecord project = ProjectWithNodes({0, 1, 2, 3, 4}, 6);
    gateway::LineFile file = Line(GearsAt({0, 1, 2, 3, 4}, 6), false, true);
    const gateway::Timing standard;
    const auto scaled = [](unsigned ms) { return ms * 6 / 10; };
    file.timing = {scaled(standard.writeMs),      scaled(standard.readMs),       scaled(standard.commandFrameMs),
                   scaled(standard.queryFrameMs), scaled(standard.twiceFrameMs), scaled(standard.gatewayOpMs)};
    ASSERT_LT(file.timing.writeMs + file.timing.queryFrameMs + file.timing.readMs, 150u);
    RealTimeClock clock;
    LiveSession session(file, &project, &clock);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());

    TForm1& form = session.form();
    bool stopped = false;
    QTimer hook;
    QObject::connect(&hook, &QTimer::timeout, [&] {
        const bool lost = form_user::control<QPlainTextEdit>(form, "Memo1")
                              ->toPlainText()
                              .contains(QStringLiteral("ETS connection lost"));
        if (stopped || (form.Project().countNodes() < 5 && !lost))
            return;
        stopped = true;
        form_user::click(form, "ButtonCancelOperation");
    });
    hook.start(0);
    session.prompter.expect(DetectCaution, PromptAnswer::Ok);
    form_user::click(form, "Detect");
    hook.stop();

    const std::vector<std::string> log = session.LogLines();
    EXPECT_EQ(std::count(log.begin(), log.end(), "ETS connection lost. Re-Connecting"), 0);
    for (int n = 0; n < 5; ++n)
        EXPECT_EQ(std::count(log.begin(), log.end(), "Node found in position " + std::to_string(n)), 1) << n;
    EXPECT_EQ(form_user::lightsRoot(form)->childCount(), 5);
    EXPECT_TRUE(session.prompter.allAnswered());
    EXPECT_EQ(session.Finish(false), 0) << session.HostErrors();
}

// Not part of the suite: a timed run of a full detection on the gateway's
// default bus time, for comparison with the bus time it must take.
// Run with --gtest_also_run_disabled_tests --gtest_filter='*TimedFullDetection*'.
TEST(Detect, DISABLED_TimedFullDetection)
{
    std::vector<int> all(64);
    std::iota(all.begin(), all.end(), 0);
    const ProjectRecord project = ProjectWithNodes(all, 6);
    RealTimeClock clock;
    LiveSession session(Line(GearsAt(all, 6), false, true), &project, &clock);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    session.prompter.expect(DetectCaution, PromptAnswer::Ok);
    const auto start = std::chrono::steady_clock::now();
    form_user::click(session.form(), "Detect");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Each query: the block written (55 ms), the query frame (37 ms), the
    // block read back (95 ms).
    const long busMs = 64 * (55 + 37 + 95);
    std::printf("full detection of 64 gears: %lld ms; bus time alone: %ld ms\n", static_cast<long long>(took.count()),
                busMs);
    EXPECT_EQ(session.form().Project().countNodes(), 64u);
    EXPECT_GE(took.count(), busMs);
}

// A cancelled Detect leaves its request pending: every frame of the panels
// and of the node editor is refused ("Communication operations cancelled.
// Please wait") until Timer5 drops the request, and so is the fast-search
// query of a New Initialization, which then takes the standard search.
struct AfterACancel {
    const char* name;
    std::function<void(LiveSession&)> use;
    unsigned refused;      // "Please wait" lines: frames refused
    bool sendsAfterwards;  // the operation goes on and clears the request
};

void CancelADetect(LiveSession& session)
{
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (form_user::control<QPlainTextEdit>(session.form(), "Memo1")
                ->toPlainText()
                .contains("Node found in position 0") &&
            form_user::control<QPushButton>(session.form(), "ButtonCancelOperation")->isVisible())
            form_user::click(session.form(), "ButtonCancelOperation");
    });
    watcher.start(0);
    session.prompter.expect(DetectCaution, PromptAnswer::Ok);
    form_user::click(session.form(), "Detect");
}

TEST(Detect, AfterACancelledDetectThePanelsAreRefusedUntilTimer5DropsTheRequest)
{
    const ProjectRecord project = ProjectWithNodes({0}, 6);
    const gateway::LineFile line = Line(GearsAt({0}, 6), true);  // the gateway offers its own search
    const auto editNode = [](LiveSession& s) { form_user::clickItem(form_user::lightsRoot(s.form())->child(0)); };
    const AfterACancel cases[] = {
        {"dimmer panel",
         [&](LiveSession& s) {
             editNode(s);
             form_user::click(s.form(), "ButtonDALIParams");
         },
         7, false},
        {"Apply",
         [&](LiveSession& s) {
             editNode(s);
             form_user::control<QLineEdit>(s.form(), "DirDali")->setText(QStringLiteral("5"));
             form_user::click(s.form(), "Button4");
         },
         1, false},  // the question whether a gear holds the address: nothing moves
        {"Recall Groups",
         [&](LiveSession& s) {
             editNode(s);
             form_user::click(s.form(), "BotonGrupos");
         },
         0, false},  // the reading ends before its first query
        {"New Initialization",
         [](LiveSession& s) {
             s.prompter.expect("Caution: the DALI line will be initialized and any node address may change",
                               PromptAnswer::Ok);
             form_user::click(s.form(), "Reset");
         },
         1, true},
    };
    const std::string refusal = "Communication operations cancelled. Please wait";
    for (const AfterACancel& c : cases) {
        SCOPED_TRACE(c.name);
        LiveSession session(line, &project);
        ASSERT_TRUE(session.Started());
        ASSERT_TRUE(session.GoOnline());
        CancelADetect(session);
        ASSERT_EQ(session.LogLines().back(), "Cancelled");
        ASSERT_TRUE(session.form().CancelRequested);

        const std::size_t lines = session.LogLines().size();
        const std::size_t frames = session.Frames().size();
        const auto record = session.form().Project().bytes();
        c.use(session);
        const std::vector<std::string> log = session.LogLines();
        EXPECT_EQ(
            static_cast<unsigned>(std::count(log.begin() + static_cast<std::ptrdiff_t>(lines), log.end(), refusal)),
            c.refused);
        EXPECT_TRUE(session.prompter.allAnswered());
        if (c.sendsAfterwards) {
            // The gateway's search was not asked for: the standard search
            // clears the request and addresses the line itself.
            const auto standard =
                std::find(log.begin(), log.end(), "Fast Searching Not Supported doing Standard Searching...");
            ASSERT_NE(standard, log.end());
            EXPECT_EQ(*(standard - 1), refusal);
            EXPECT_EQ(log.back(), "Search process is complete");
        } else {
            EXPECT_EQ(session.Frames().size(), frames) << "a frame reached the line";
            EXPECT_TRUE(session.form().Project().bytes() == record) << "the project changed";
            EXPECT_TRUE(session.form().CancelRequested) << "the request is still pending";
        }
        if (std::string(c.name) == "dimmer panel") {
            // The fourth tick that finds the request drops it; the panel
            // then reads the gear.
            for (int tick = 0; tick < 4; ++tick)
                session.clock().advanceTo(*session.form().Timer5);
            ASSERT_FALSE(session.form().CancelRequested);
            form_user::click(session.form(), "Cerrar");
            c.use(session);
            // The seven readings, the identification (DTR1, DTR0 and the 16
            // bytes of memory bank 0) and QUERY DEVICE TYPE, which tells a
            // gear of type 6 is no colour gear.
            EXPECT_EQ(session.Frames().size(), frames + 7 + 18 + 1);
        }
        session.Finish(false);
    }
}

}  // namespace
}  // namespace e2e
