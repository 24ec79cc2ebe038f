// Reconciling a scan's result with the previous project: which questions
// are asked, and what each answer leaves in the record.
#include "operations/commissioning/Comparison.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using namespace record;

// Writes a node straight into its slot, where the address equals the slot's index. Tests use it
// for the previous project only; the scan's side goes through EnterFoundNode.
void Node(ProjectRecord& rec, unsigned a, std::uint8_t type)
{
    rec.view(a).address() = static_cast<std::uint8_t>(a);
    rec.view(a).kind() = KindNode;
    rec.view(a).deviceType() = type;
}

using commissioning::Answer;

// Answers from a queue and remembers what was asked.
struct Answers {
    std::deque<Answer> queue;
    std::vector<std::string> asked;
    // The callable keeps a pointer to this object, so it must not outlive it. Run uses it up
    // within a single call.
    commissioning::Question question()
    {
        return [this](const std::string& text) {
            asked.push_back(text);
            EXPECT_FALSE(queue.empty()) << "unexpected question: " << text;
            // The EXPECT above lets the test go on, and front() on an empty queue is undefined, so
            // a question too many is answered No.
            if (queue.empty())
                return Answer::No;
            const Answer a = queue.front();
            queue.pop_front();
            return a;
        };
    }
};

// Plays a scan against an earlier project: Run leaves the reconciled record in `rec` and the
// questions in `answers`, which a test fills beforehand.
struct Comparison : ::testing::Test {
    // `before` becomes the previous project; the scan's result replaces
    // the node slots as a scan would.
    void Run(const ProjectRecord& before, const std::vector<std::pair<unsigned, std::uint8_t>>& found)
    {
        rec = before;
        // Must come before the clear, which wipes the slots the comparison needs later.
        previous = commissioning::TakePrevious(rec);
        rec.clear();
        for (auto [a, type] : found)
            commissioning::EnterFoundNode(rec, a, type);
        commissioning::CompareWithPrevious(rec, previous, answers.question());
    }
    ProjectRecord rec;
    commissioning::PreviousProject previous{};
    Answers answers;
};

TEST_F(Comparison, AMatchingLineAsksNothingAndKeepsEverySlot)
{
    ProjectRecord before;
    Node(before, 0, 0);
    Node(before, 3, 6);
    // The scan enters only address and type, so the scene level and group membership can be equal
    // afterwards only if they were brought back from the previous project.
    before.view(3).sceneLevel(2) = 77;
    before.view(3).groupMember(5) = 1;
    before.ensureGroup(5);
    Run(before, {{0, 0}, {3, 6}});
    EXPECT_TRUE(answers.asked.empty());
    EXPECT_EQ(rec.itemSlots(), before.itemSlots());
}

TEST_F(Comparison, EachDifferenceAsksItsQuestionAndOnlyYesChangesTheProject)
{
    struct Case {
        const char* what;
        std::vector<unsigned> previousNodes;  // type 0
        std::vector<std::pair<unsigned, std::uint8_t>> found;
        bool answer;
        std::string question;
        // What slot 5 holds after the answer. A refused addition leaves it free and unmarked, a
        // refused type change keeps the old type 0, and an accepted deletion frees it but still
        // marks it changed.
        std::uint8_t address5;
        std::uint8_t type5;
        std::uint8_t changed5;
    };
    const Case cases[] = {
        {"added, yes",
         {0, 1, 2, 3, 4},
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 6}},
         true,
         "Node 5 detected but not present in previus project, add?",
         5,
         6,
         1},
        {"added, no",
         {0, 1, 2, 3, 4},
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 6}},
         false,
         "Node 5 detected but not present in previus project, add?",
         FreeAddress,
         0,
         0},
        {"type changed, yes",
         {5},
         {{5, 1}},
         true,
         "Node 5 present in previus project but with different type, change?",
         5,
         1,
         1},
        {"type changed, no",
         {5},
         {{5, 1}},
         false,
         "Node 5 present in previus project but with different type, change?",
         5,
         0,
         0},
        {"missing, yes",
         {5},
         {},
         true,
         "Node 5 present in previus project but not detected, delete?",
         FreeAddress,
         0,
         1},
        {"missing, no", {5}, {}, false, "Node 5 present in previus project but not detected, delete?", 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProjectRecord before;
        for (unsigned a : c.previousNodes)
            Node(before, a, 0);
        // A fresh object for each case, so neither answers nor questions carry over from the one
        // before.
        answers = Answers{{c.answer ? Answer::Yes : Answer::No}, {}};
        Run(before, c.found);
        // Comparing the whole list also proves that nodes 0 to 4, which match, asked nothing.
        EXPECT_EQ(answers.asked, std::vector<std::string>{c.question});
        EXPECT_EQ(rec.view(5).address(), c.address5);
        EXPECT_EQ(rec.view(5).deviceType(), c.type5);
        EXPECT_EQ(rec.view(5).changed(), c.changed5);
    }
}

TEST_F(Comparison, QuestionsComeInAddressOrderAndGroupsAreNeverCompared)
{
    ProjectRecord before;
    for (unsigned a = 0; a < 20; ++a)
        Node(before, a, 0);
    before.ensureGroup(3);
    std::vector<std::pair<unsigned, std::uint8_t>> found;
    // Nodes 0 to 10 are found and 11 to 19 are missing, which makes nine questions.
    for (unsigned a = 0; a <= 10; ++a)
        found.push_back({a, 0});
    answers.queue.assign(9, Answer::No);
    Run(before, found);
    // Stops the test on a wrong count, since front() and back() below need a list that is not
    // empty.
    ASSERT_EQ(answers.asked.size(), 9u);
    EXPECT_EQ(answers.asked.front(), "Node 11 present in previus project but not detected, delete?");
    EXPECT_EQ(answers.asked.back(), "Node 19 present in previus project but not detected, delete?");
    // Each deletion was refused, so the 11 found nodes and the 9 missing ones are all there.
    EXPECT_EQ(rec.countNodes(), 20u);
    // The scan found no groups, yet group 3 is kept without a question.
    EXPECT_TRUE(rec.isUsedGroup(FirstGroupSlot + 3));
}

// "Yes to all" / "No to all" answer the rest of the run's questions of the
// same kind: an answer to "add?" never deletes a node nor changes a type.
TEST_F(Comparison, AnAnswerToAllAnswersTheRestOfItsKind)
{
    // Previous: nodes 0..3 of type 0. Found: 2, 3 with type 6, 4..6 new.
    // Questions: delete 0, delete 1, change 2, change 3, add 4, add 5, add 6.
    struct Case {
        const char* what;
        std::vector<Answer> answers;
        // Seven questions are possible, and an answer to all saves the later ones of its kind. In
        // the first case "yes to all" at node 0 also deletes node 1, which leaves six. In the
        // third, "yes to all" at node 3 has no later change to save, but "no to all" at node 4
        // saves 5 and 6, which leaves five.
        std::size_t asked;
        std::uint8_t address0, address1;  // delete?
        // An answer to all does not reach back: in the third case node 2 keeps type 0 from its
        // single No, while node 3 becomes 6.
        std::uint8_t type2, type3;        // change?
        std::uint8_t address4, address6;  // add?
    };
    const Case cases[] = {
        {"yes to all deletions, then one by one",
         {Answer::YesToAll, Answer::No, Answer::Yes, Answer::No, Answer::Yes, Answer::No},
         6,
         FreeAddress,
         FreeAddress,
         0,
         6,
         FreeAddress,
         FreeAddress},
        {"no to all deletions",
         {Answer::NoToAll, Answer::Yes, Answer::Yes, Answer::Yes, Answer::Yes, Answer::Yes},
         6,
         0,
         1,
         6,
         6,
         4,
         6},
        {"yes to all changes after one no",
         {Answer::No, Answer::No, Answer::No, Answer::YesToAll, Answer::NoToAll},
         5,
         0,
         1,
         0,
         6,
         FreeAddress,
         FreeAddress},
        {"yes to all additions at the first",
         {Answer::No, Answer::No, Answer::Yes, Answer::Yes, Answer::YesToAll},
         5,
         0,
         1,
         6,
         6,
         4,
         6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProjectRecord before;
        for (unsigned a : {0u, 1u, 2u, 3u})
            Node(before, a, 0);
        answers = Answers{{c.answers.begin(), c.answers.end()}, {}};
        Run(before, {{2, 6}, {3, 6}, {4, 0}, {5, 0}, {6, 0}});
        EXPECT_EQ(answers.asked.size(), c.asked);
        // Finds an answer too many, as the queue itself reports a question too many; together they
        // fix how answers and questions pair up.
        EXPECT_TRUE(answers.queue.empty());
        EXPECT_EQ(rec.view(0).address(), c.address0);
        EXPECT_EQ(rec.view(1).address(), c.address1);
        EXPECT_EQ(rec.view(2).deviceType(), c.type2);
        EXPECT_EQ(rec.view(3).deviceType(), c.type3);
        EXPECT_EQ(rec.view(4).address(), c.address4);
        EXPECT_EQ(rec.view(6).address(), c.address6);
    }
}

}  // namespace
