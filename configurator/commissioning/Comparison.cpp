/*
 * Reconciles what a scan of the line found with a copy of the project taken before it. The copy is
 * the working side: accepted differences are written into it, refused ones leave it alone, and at
 * the end it replaces the item slots of the record. The copy must therefore be taken before the
 * record is cleared and refilled, and any forgetting of groups and scenes has to come before the
 * comparison to reach the record.
 */
#include "Comparison.h"

#include <algorithm>
#include <cstdio>

namespace commissioning {

namespace {

std::string Format(const char* pattern, unsigned position)
{
    // snprintf cuts a longer text to 127 characters and still terminates it.
    char text[128];
    std::snprintf(text, sizeof text, pattern, position);
    return text;
}

// Slots lie one after another in a flat array, so field f of slot 2 is at 2 * SlotSize + f.
// Returning a reference lets callers write through it.
std::uint8_t& At(PreviousProject& p, std::size_t slot, std::size_t field) { return p[slot * record::SlotSize + field]; }

// Asks one question unless an earlier answer "to all" already settled its
// kind; remembers such an answer for the rest of the run.
class SeriesOfQuestions {
public:
    enum Kind { Delete, Add, Change, Kinds };
    explicit SeriesOfQuestions(const Question& ask) : ask_(ask) {}
    bool yes(Kind kind, const std::string& text)
    {
        // Each kind is settled separately: "yes to all" for deletions still leaves additions and
        // type changes to be asked.
        if (settled_[kind] != Unsettled)
            return settled_[kind] == AllYes;
        switch (ask_(text)) {
        case Answer::Yes: return true;
        case Answer::No: return false;
        case Answer::YesToAll: settled_[kind] = AllYes; return true;
        case Answer::NoToAll: settled_[kind] = AllNo; return false;
        }
        // Reached only by a value outside the four answers, which counts as a refusal.
        return false;
    }

private:
    enum Settled { Unsettled, AllYes, AllNo };
    // Held by reference, so the caller's function must outlive this object.
    const Question& ask_;
    Settled settled_[Kinds] = {Unsettled, Unsettled, Unsettled};
};

}  // namespace

PreviousProject TakePrevious(const record::ProjectRecord& rec)
{
    PreviousProject previous{};
    std::copy_n(rec.bytes().begin(), ItemSlotBytes, previous.begin());
    return previous;
}

// The texts as the users know them, spelling included.
std::string NotDetectedQuestion(unsigned position)
{
    return Format("Node %d present in previus project but not detected, delete?", position);
}
std::string NotInPreviousQuestion(unsigned position)
{
    return Format("Node %d detected but not present in previus project, add?", position);
}
std::string DifferentTypeQuestion(unsigned position)
{
    return Format("Node %d present in previus project but with different type, change?", position);
}

// Example: slot 5 held address 5 and was found free. Yes frees it in `previous`; No keeps 5, and
// the final copy puts the node back into the record although the scan did not find it.
void CompareWithPrevious(record::ProjectRecord& rec, PreviousProject& previous, const Question& ask)
{
    using namespace record;
    // Built anew per call, so an answer "to all" does not carry over to the next comparison.
    SeriesOfQuestions questions(ask);
    for (std::size_t i = 0; i < NodeSlots; ++i) {
        const auto position = static_cast<unsigned>(i);
        std::uint8_t& previousAddress = At(previous, i, field::Address);
        const std::uint8_t foundAddress = rec.slot(i, field::Address);
        const std::uint8_t foundType = rec.slot(i, field::DeviceType);
        // Two differing addresses, neither of them free, match no branch below: nothing is asked
        // and the previous slot stands.
        if (foundAddress != previousAddress) {
            if (foundAddress == FreeAddress) {
                if (questions.yes(SeriesOfQuestions::Delete, NotDetectedQuestion(position))) {
                    previousAddress = FreeAddress;
                    At(previous, i, field::Changed) = 1;
                }
            } else if (previousAddress == FreeAddress) {
                if (questions.yes(SeriesOfQuestions::Add, NotInPreviousQuestion(position))) {
                    // A node's address is its slot number, so slot 7 gets 7. The type is taken
                    // over too, since the slot may still hold an older one.
                    previousAddress = static_cast<std::uint8_t>(i);
                    At(previous, i, field::Changed) = 1;
                    At(previous, i, field::DeviceType) = foundType;
                }
            }
        } else if (foundAddress != FreeAddress && foundType != At(previous, i, field::DeviceType)) {
            if (questions.yes(SeriesOfQuestions::Change, DifferentTypeQuestion(position))) {
                At(previous, i, field::DeviceType) = foundType;
                At(previous, i, field::Changed) = 1;
            }
        }
    }
    // Overwrites what the scan entered; only accepted findings survive.
    std::copy(previous.begin(), previous.end(), rec.bytes().begin());
}

void ForgetResetSettings(PreviousProject& previous, const record::ProjectRecord& found,
                         const std::function<void(const std::string&)>& log)
{
    using namespace record;
    for (std::size_t i = 0; i < NodeSlots; ++i) {
        // A slot where nothing was found keeps its groups and scenes, in case the user refuses to
        // delete the node.
        if (found.isFree(i))
            continue;
        const auto scenes = previous.begin() + static_cast<std::ptrdiff_t>(i * SlotSize + field::SceneLevel);
        const auto groups = previous.begin() + static_cast<std::ptrdiff_t>(i * SlotSize + field::GroupMember);
        const bool wasNode = At(previous, i, field::Address) != FreeAddress && At(previous, i, field::Kind) == KindNode;
        // Must be read before the fills below, which erase the evidence. Every found slot is
        // cleared, but only a former node with a scene level or group set gets a log line.
        const bool claimed = std::any_of(scenes, scenes + SceneCount, [](std::uint8_t v) { return v != NotInScene; }) ||
                             std::any_of(groups, groups + GroupCount, [](std::uint8_t v) { return v != 0; });
        std::fill_n(scenes, SceneCount, NotInScene);
        std::fill_n(groups, GroupCount, 0);
        if (wasNode && claimed)
            log("Node " + std::to_string(i) + " - Groups and scenes cleared");
    }
}

void EnterFoundNode(record::ProjectRecord& rec, unsigned n, std::uint8_t deviceType)
{
    using namespace record;
    rec.slot(n, field::DeviceType) = deviceType;
    rec.slot(n, field::Reserved13) = 0;
    rec.slot(n, field::Address) = static_cast<std::uint8_t>(n);
    rec.slot(n, field::Kind) = KindNode;
}

}  // namespace commissioning
