// The comparison after a scan on a full line asks one question per position:
// "Yes to all" / "No to all" answer the rest of them at once.
#include "tests/configurator/LineFixture.h"

#include "configurator/QtPrompter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

using namespace record;

// Expectations are made by text, so the spelling here has to stay equal to the window's own
// question.
std::string AddQuestion(unsigned n)
{
    return "Node " + std::to_string(n) + " detected but not present in previus project, add?";
}

class AnswersToAll : public LineWindowTest {};

TEST_F(AnswersToAll, DetectAddsEveryNewNodeAfterOneYesToAll)
{
    // Pairs of address and device type. The types differ so that the check at the end also shows
    // that nodes 2 to 4, which are added without a question of their own, get their own type and
    // not that of the node last asked about.
    const std::vector<std::pair<int, std::uint8_t>> gears{{0, 6}, {1, 6}, {2, 1}, {3, 6}, {4, 0}};
    // The project is empty, so every gear on the line counts as new.
    StartOnline(LineWithGears(gears), ProjectRecord{});
    prompter.expect(DetectQuestion, PromptAnswer::Ok);
    prompter.expect(AddQuestion(0), PromptAnswer::Yes);
    prompter.expect(AddQuestion(1), PromptAnswer::YesToAll);

    click("Detect");

    // The three are the detection warning, node 0 and node 1.
    EXPECT_EQ(prompter.asked().size(), 3u) << "nothing asked after Yes to all";
    EXPECT_EQ(prompter.buttons().back(), PromptButtons::YesNoToAll);
    for (const auto& [address, type] : gears) {
        EXPECT_EQ(form->Project().view(address).address(), address);
        EXPECT_EQ(form->Project().view(address).deviceType(), type);
    }
}

// Node 1 is refused by the answer itself and node 2 without being asked, while the Yes already
// given for node 0 stands: one node remains of three.
TEST_F(AnswersToAll, NoToAllLeavesTheRestOut)
{
    const std::vector<std::pair<int, std::uint8_t>> gears{{0, 6}, {1, 6}, {2, 6}};
    StartOnline(LineWithGears(gears), ProjectRecord{});
    prompter.expect(DetectQuestion, PromptAnswer::Ok);
    prompter.expect(AddQuestion(0), PromptAnswer::Yes);
    prompter.expect(AddQuestion(1), PromptAnswer::NoToAll);

    click("Detect");

    EXPECT_EQ(form->Project().countNodes(), 1u);
    EXPECT_EQ(form->Project().view(0).address(), 0);
}

// The real box: the four answers are there, under their own names, and each
// comes back as the answer it is.
TEST(QtPrompterBox, OffersYesToAllAndNoToAllBesideTheSingleAnswers)
{
    const std::pair<const char*, PromptAnswer> cases[] = {{"YesToAll", PromptAnswer::YesToAll},
                                                          {"NoToAll", PromptAnswer::NoToAll}};
    for (const auto& [button, answer] : cases) {
        SCOPED_TRACE(button);
        QtPrompter prompter;
        QStringList texts;
        // ask() blocks in the box's own event loop, so the click has to be queued before the call;
        // the timer fires once that loop runs. The references captured stay valid because ask()
        // returns within this same scope.
        QTimer::singleShot(0, [&, name = QString::fromLatin1(button)] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            // The '&' that marks a keyboard shortcut is taken out, so that only the words are
            // compared.
            for (QAbstractButton* b : box->buttons())
                texts << b->text().remove('&');
            auto* chosen = box->findChild<QPushButton*>(name);
            ASSERT_NE(chosen, nullptr);
            chosen->click();
        });
        EXPECT_EQ(prompter.ask(AddQuestion(3), CautionCaption, PromptButtons::YesNoToAll), answer);
        // Sorted because the test is about which buttons there are, not the order in which the box
        // holds them.
        texts.sort();
        EXPECT_EQ(texts, (QStringList{"No", "No to all", "Yes", "Yes to all"}));
    }
}

}  // namespace
