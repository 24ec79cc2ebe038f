// "New Initialization" end to end: the configurator re-addresses the
// simulated line through the plug-in, the host and the gateway.
#include "tests/e2e/LiveSession.h"

#include "gateway/LineFile.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace e2e {
namespace {

using namespace record;

constexpr const char* Initialize = "Caution: the DALI line will be initialized and any node address may change";

std::string AddQuestion(int n)
{
    return "Node " + std::to_string(n) + " detected but not present in previus project, add?";
}

// Gears without short addresses and with the random addresses given, so
// that the order of the search is known.
gateway::LineFile UnaddressedLine(const std::vector<std::pair<int, std::uint32_t>>& typesAndRandoms, bool fast = false)
{
    gateway::LineFile file;
    file.fastSearch = fast;
    file.seed = 3;
    file.timing = gateway::Timing::zero();
    for (auto [type, random] : typesAndRandoms) {
        gateway::GearState g;
        g.deviceType = static_cast<std::uint8_t>(type);
        g.randomAddress = random;
        g.nextRandomAddresses = {random};
        file.gears.push_back(g);
    }
    return file;
}

std::vector<std::string> TreeTexts(TForm1& form)
{
    std::vector<std::string> texts;
    for (int i = 0; i < form_user::lightsRoot(form)->childCount(); ++i)
        texts.push_back(form_user::lightsRoot(form)->child(i)->text(0).toStdString());
    return texts;
}

TEST(NewInitialization, TheGearsAreAddressedInTheOrderOfTheirRandomAddresses)
{
    LiveSession session(UnaddressedLine({{6, 0x300000}, {1, 0x100000}, {4, 0x200000}}));
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    session.prompter.expect(Initialize, PromptAnswer::Ok);
    for (int n = 0; n < 3; ++n)
        session.prompter.expect(AddQuestion(n), PromptAnswer::Yes);
    form_user::click(session.form(), "Reset");

    EXPECT_EQ(TreeTexts(session.form()),
              (std::vector<std::string>{nodeCaption(1, 0), nodeCaption(4, 1), nodeCaption(6, 2)}));
    const auto lines = session.LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Fast Searching Not Supported doing Standard Searching..."),
              lines.end());
    EXPECT_EQ(lines.back(), "Search process is complete");
    EXPECT_TRUE(session.form().DataModified);
    ASSERT_EQ(session.Finish(true), 0) << session.HostErrors();

    // The gears keep their new addresses on the line.
    const gateway::LineFile line = gateway::loadLineFile(session.lineFile());
    EXPECT_EQ(line.gears[0].shortAddress, 2);
    EXPECT_EQ(line.gears[1].shortAddress, 0);
    EXPECT_EQ(line.gears[2].shortAddress, 1);
    EXPECT_TRUE(session.prompter.allAnswered());
}

// The standard search's frames, written out step by step as the search is
// defined, for gears whose random addresses the test knows.
class SearchFrames {
public:
    const std::vector<std::string>& frames() const { return frames_; }

    void LineReset()
    {
        Once(0xA1, 0x00);   // TERMINATE
        Twice(0xA5, 0x00);  // INITIALISE, all gears
        Once(0xA3, 0xFF);   // DTR 0xFF
        Twice(0xFF, 0x80);  // STORE DTR AS SHORT ADDRESS, broadcast
        for (int g = 0; g < 16; ++g)
            Twice(0xFF, 0x70 + g);  // REMOVE FROM GROUP g, broadcast
        Randomise();
    }
    void Randomise() { Twice(0xA7, 0x00); }
    void End() { Twice(0xA1, 0x00); }  // TERMINATE
    void ExhaustedPass() { Once(0xB5, 0xFF), Once(0xB3, 0xFF), Once(0xB1, 0xFF), Once(0xA9, 0x00); }
    // A pass whose lowest random address is `lowest`, programmed at `pos`
    // and verified, then the device-type query of the node found.
    void AddressedPass(std::uint32_t lowest, int pos)
    {
        SearchAndProgram(lowest, pos);
        Once(0xBB, 0x00);  // QUERY SHORT ADDRESS, answered
        Once(0xAB, 0x00);  // WITHDRAW
        Once(2 * pos + 1, 0x99);
    }
    // A pass that programmed two gears at once: QUERY SHORT ADDRESS reads
    // no answer, the address is taken back, and the gears draw anew.
    void UnverifiedPass(std::uint32_t lowest, int pos)
    {
        SearchAndProgram(lowest, pos);
        Once(0xBB, 0x00);
        Once(0xB7, 0xFF);  // PROGRAM SHORT ADDRESS 0xFF: whoever took it gives it back
        Randomise();
    }

private:
    void Once(int d1, int d2) { frames_.push_back(Frame(d1, d2)); }
    void Twice(int d1, int d2) { frames_.push_back(Frame(d1, d2) + " twice"); }
    static std::string Frame(int d1, int d2)
    {
        char text[16];
        std::snprintf(text, sizeof text, "dali %02X %02X", d1, d2);
        return text;
    }
    // The bit loop of one byte, most significant bit first: the bits above
    // the one tried are those of `result`, the highest value at which no
    // gear answers; COMPARE follows every try.
    void BitLoop(int command, int result)
    {
        for (int mask = 0x80; mask != 0; mask >>= 1) {
            Once(command, (result & ~(2 * mask - 1)) | mask);
            Once(0xA9, 0x00);
        }
    }
    void SearchAndProgram(std::uint32_t lowest, int pos)
    {
        Once(0xB5, 0xFF), Once(0xB3, 0xFF), Once(0xB1, 0xFF), Once(0xA9, 0x00);
        Once(0xB5, 0x00), Once(0xB3, 0x00);
        const std::uint32_t silent = lowest - 1;  // the highest address nobody answers at
        const int h = static_cast<int>(silent >> 16), m = static_cast<int>(silent >> 8 & 0xFF),
                  l = static_cast<int>(silent & 0xFF);
        BitLoop(0xB1, h);
        Once(0xB1, h);
        BitLoop(0xB3, m);
        Once(0xB3, m);
        BitLoop(0xB5, l);
        // The successor: its low byte, and the higher bytes when it carried.
        Once(0xB5, static_cast<int>(lowest & 0xFF));
        if ((lowest & 0xFF) == 0)
            Once(0xB3, static_cast<int>(lowest >> 8 & 0xFF)), Once(0xB1, static_cast<int>(lowest >> 16));
        Once(0xB7, 2 * pos + 1);  // PROGRAM SHORT ADDRESS
    }

    std::vector<std::string> frames_;
};

// Every frame of a standard search of four gears, in order: one whose
// successor carries into the higher bytes, and two on one random address
// that draw apart after their pass could not verify them.
TEST(NewInitialization, TheStandardSearchSendsItsFramesAndNoOthers)
{
    gateway::LineFile file = UnaddressedLine({{6, 0x010000}, {1, 0x123456}, {4, 0x234567}, {0, 0x234567}});
    file.gears[2].nextRandomAddresses = {0x234567, 0x345678};
    file.gears[3].nextRandomAddresses = {0x234567, 0x456789};
    LiveSession session(file);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    session.prompter.expect(Initialize, PromptAnswer::Ok);
    session.prompter.expect(AddQuestion(0), PromptAnswer::YesToAll);
    form_user::click(session.form(), "Reset");
    EXPECT_EQ(TreeTexts(session.form()),
              (std::vector<std::string>{nodeCaption(6, 0), nodeCaption(1, 1), nodeCaption(4, 2), nodeCaption(0, 3)}));
    ASSERT_EQ(session.Finish(false), 0) << session.HostErrors();

    SearchFrames expected;
    expected.LineReset();
    expected.AddressedPass(0x010000, 0);
    expected.AddressedPass(0x123456, 1);
    expected.UnverifiedPass(0x234567, 2);
    expected.AddressedPass(0x345678, 2);
    expected.AddressedPass(0x456789, 3);
    for (int attempt = 0; attempt < 6; ++attempt)
        expected.ExhaustedPass();
    expected.End();
    // The reset, four gears of 61 (their device types included), the pass
    // that could not verify (61 with its mend and RANDOMISE), six exhausted
    // passes, TERMINATE; and the two bytes of the one carry.
    ASSERT_EQ(expected.frames().size(), 21u + 4 * 61 + 61 + 6 * 4 + 1 + 2);
    const std::vector<std::string> sent = session.SentFrames();
    EXPECT_EQ(sent.size(), expected.frames().size());
    const auto [got, want] =
        std::mismatch(sent.begin(), sent.end(), expected.frames().begin(), expected.frames().end());
    if (got != sent.end() || want != expected.frames().end())
        ADD_FAILURE() << "frame " << (got - sent.begin()) << ": sent "
                      << (got != sent.end() ? *got : std::string("nothing")) << ", expected "
                      << (want != expected.frames().end() ? *want : std::string("nothing"));
    EXPECT_TRUE(session.prompter.allAnswered());
}

TEST(NewInitialization, AnEmptyLineOffersToDeleteTheProjectsNodes)
{
    const ProjectRecord project = ProjectWithNodes({0, 1}, 6);
    LiveSession session(UnaddressedLine({}), &project);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    session.prompter.expect(Initialize, PromptAnswer::Ok);
    session.prompter.expect("Node 0 present in previus project but not detected, delete?", PromptAnswer::Yes);
    session.prompter.expect("Node 1 present in previus project but not detected, delete?", PromptAnswer::No);
    form_user::click(session.form(), "Reset");

    EXPECT_EQ(session.form().Project().view(0).address(), FreeAddress);
    EXPECT_EQ(session.form().Project().view(1).address(), 1);
    EXPECT_EQ(session.LogLines().back(), "Search process is complete");
    EXPECT_TRUE(session.prompter.allAnswered());
}

TEST(NewInitialization, TheGatewaysOwnSearchIsUsedWhenOffered)
{
    LiveSession session(UnaddressedLine({{6, 0x200000}, {0, 0x100000}}, true));
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    session.prompter.expect(Initialize, PromptAnswer::Ok);
    for (int n = 0; n < 2; ++n)
        session.prompter.expect(AddQuestion(n), PromptAnswer::Yes);
    form_user::click(session.form(), "Reset");

    EXPECT_EQ(TreeTexts(session.form()), (std::vector<std::string>{nodeCaption(0, 0), nodeCaption(6, 1)}));
    ASSERT_EQ(session.Finish(false), 0);
    // The configurator sent no frame of its own search: no RANDOMISE, no
    // COMPARE; the detection after it asked device types only.
    for (const TracedFrame& frame : session.Frames())
        EXPECT_EQ(frame.meaning.find("RANDOMISE"), std::string::npos) << frame.Sent() << " " << frame.meaning;
    const std::string errors = session.HostErrors();
    EXPECT_NE(errors.find("fast search ended"), std::string::npos) << errors;
}

// A gateway that serves nothing but the polls during its search, through the
// whole chain: the host reads the option from the line file, and the read-back
// after the search's end finds the full line.
TEST(NewInitialization, ABusyGatewaysSearchOfAFullLineIsReadBackWhole)
{
    gateway::LineFile file = UnaddressedLine({}, true);
    file.busyDuringSearch = true;
    file.gears.resize(64);
    for (std::size_t i = 0; i < file.gears.size(); ++i)
        file.gears[i].deviceType = i % 2 ? 6 : 0;
    LiveSession session(file);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    session.prompter.expect(Initialize, PromptAnswer::Ok);
    session.prompter.expect(AddQuestion(0), PromptAnswer::YesToAll);
    form_user::click(session.form(), "Reset");

    EXPECT_EQ(form_user::lightsRoot(session.form())->childCount(), 64);
    EXPECT_EQ(session.LogLines().back().rfind("Gateway search took ", 0), 0u) << session.LogLines().back();
    ASSERT_EQ(session.Finish(true), 0) << session.HostErrors();
    std::set<int> addresses;
    for (const gateway::GearState& g : gateway::loadLineFile(session.lineFile()).gears)
        if (g.shortAddress)
            addresses.insert(*g.shortAddress);
    EXPECT_EQ(addresses.size(), 64u);
    EXPECT_TRUE(session.prompter.allAnswered());
}

// The project keeps its design whichever search ran: the nodes found keep
// the previous project's groups, scenes and parameters, and the group slots
// stay. The configurator's line reset removes the gears from their groups
// only; their scenes stay on the gears.
TEST(NewInitialization, TheNodesFoundKeepTheProjectsGroupsAndScenes)
{
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "the gateway's search" : "the configurator's search");
        ProjectRecord project = ProjectWithNodes({0, 1}, 6);
        for (int n : {0, 1}) {
            project.view(n).groupMember(2) = 1;
            project.view(n).sceneLevel(4) = 120;
            project.view(n).params()[1] = static_cast<std::uint8_t>(90 + n);
        }
        project.ensureGroup(2);
        gateway::LineFile file = UnaddressedLine({{6, 0x200000}, {6, 0x100000}}, fast);
        for (gateway::GearState& g : file.gears) {
            g.groups = 1u << 2;
            g.scenes[4] = 120;
        }
        LiveSession session(file, &project);
        ASSERT_TRUE(session.Started());
        ASSERT_TRUE(session.GoOnline());
        session.prompter.expect(Initialize, PromptAnswer::Ok);
        form_user::click(session.form(), "Reset");

        const ProjectRecord& rec = session.form().Project();
        for (int n : {0, 1}) {
            EXPECT_TRUE(std::ranges::equal(project.view(static_cast<std::size_t>(n)).bytes(),
                                           rec.view(static_cast<std::size_t>(n)).bytes()))
                << "node " << n << " is the previous project's";
        }
        EXPECT_TRUE(std::ranges::equal(project.view(FirstGroupSlot + 2).bytes(), rec.view(FirstGroupSlot + 2).bytes()));
        for (const std::string& line : session.LogLines())
            EXPECT_EQ(line.find("cleared"), std::string::npos) << line;
        EXPECT_TRUE(session.prompter.allAnswered());
        ASSERT_EQ(session.Finish(false), 0);
        if (fast)
            continue;  // what the gateway's own search does to the gears is its own business
        for (const gateway::GearState& g : gateway::loadLineFile(session.lineFile()).gears) {
            EXPECT_EQ(g.groups, 0u);
            EXPECT_EQ(g.scenes[4], 120) << "the line reset leaves the scenes";
        }
    }
}

TEST(NewInitialization, CancelInTheFirstQuestionSendsNothing)
{
    LiveSession session(UnaddressedLine({{6, 0x100000}}));
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    session.prompter.expect(Initialize, PromptAnswer::Cancel);
    form_user::click(session.form(), "Reset");
    ASSERT_EQ(session.Finish(false), 0);
    EXPECT_TRUE(session.Frames().empty());
}

// Cancelled in the middle of the search, the run says what it leaves on the
// line before the comparison asks anything: the line reset took every
// gear's short address, the search gave two of them one again. The line
// file agrees, and the comparison's questions are the usual ones.
TEST(NewInitialization, ACancelledSearchSaysWhatItLeftOnTheLineBeforeTheQuestions)
{
    const ProjectRecord project = ProjectWithNodes({0, 1, 2, 3, 4, 5}, 6);
    LiveSession session(
        UnaddressedLine({{6, 0x100000}, {6, 0x200000}, {6, 0x300000}, {6, 0x400000}, {6, 0x500000}, {6, 0x600000}}),
        &project);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    TForm1& form = session.form();

    // "Cancel Operation" once two gears are entered.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (form_user::lightsRoot(form)->childCount() >= 2 &&
            form_user::control<QPushButton>(form, "ButtonCancelOperation")->isVisible())
            form_user::click(form, "ButtonCancelOperation");
    });
    watcher.start(0);
    std::vector<std::string> logAtFirstQuestion;
    session.prompter.onAsk = [&](const std::string& text) {
        if (logAtFirstQuestion.empty() && text != Initialize)
            logAtFirstQuestion = session.LogLines();
    };
    session.prompter.expect(Initialize, PromptAnswer::Ok);
    for (int n = 2; n < 6; ++n)
        session.prompter.expect("Node " + std::to_string(n) + " present in previus project but not detected, delete?",
                                PromptAnswer::No);
    form_user::click(form, "Reset");
    watcher.stop();
    EXPECT_TRUE(session.prompter.allAnswered());

    const std::string note =
        "The search was cancelled: only the 2 gears found have a short address, the other "
        "gears on the line have none; run System Extension to address them";
    ASSERT_GE(logAtFirstQuestion.size(), 2u);
    EXPECT_EQ(logAtFirstQuestion[logAtFirstQuestion.size() - 2], "Cancelled");
    EXPECT_EQ(logAtFirstQuestion.back(), note);
    EXPECT_EQ(form.Project().countNodes(), 6u) << "No keeps the nodes";

    ASSERT_EQ(session.Finish(false), 0) << session.HostErrors();
    int addressed = 0;
    for (const auto& g : gateway::loadLineFile(session.lineFile()).gears)
        addressed += g.shortAddress ? 1 : 0;
    EXPECT_EQ(addressed, 2) << "the line as the note tells it";
}

}  // namespace
}  // namespace e2e
