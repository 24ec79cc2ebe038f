/*
 * Merges the nodes a run found with the project as it was before, asking the user about each
 * difference. TakePrevious copies the item slots before the run, EnterFoundNode fills the record
 * during it, and CompareWithPrevious then edits the copy and writes it back over the record.
 * FirstFreePosition consults both sides, so it depends on that copy being taken before the record
 * is rebuilt.
 */
#include "operations/commissioning/Comparison.h"

#include "common/TextFormat.h"

#include <algorithm>
#include <utility>

namespace commissioning {

namespace {

// Asks one question unless an earlier answer "to all" already settled its
// kind; remembers such an answer for the rest of the run.
class SeriesOfQuestions {
public:
    enum Kind { Delete, Add, Change, Kinds };
    explicit SeriesOfQuestions(const Question& ask) : ask_(ask) {}
    bool yes(Kind kind, const std::string& text)
    {
        // A settled kind returns here without calling the user again; the other two kinds keep
        // asking.
        if (settled_[kind] != Unsettled)
            return settled_[kind] == AllYes;
        switch (ask_(text)) {
        case Answer::Yes: return true;
        case Answer::No: return false;
        case Answer::YesToAll: settled_[kind] = AllYes; return true;
        case Answer::NoToAll: settled_[kind] = AllNo; return false;
        }
        return false;
    }

private:
    enum Settled { Unsettled, AllYes, AllNo };
    const Question& ask_;
    Settled settled_[Kinds] = {Unsettled, Unsettled, Unsettled};
};

}  // namespace

PreviousProject TakePrevious(const record::ProjectRecord& rec) { return rec.itemSlots(); }

// The texts as the users know them, spelling included.
std::string NotDetectedQuestion(unsigned position)
{
    return text::format("Node %u present in previus project but not detected, delete?", position);
}
std::string NotInPreviousQuestion(unsigned position)
{
    return text::format("Node %u detected but not present in previus project, add?", position);
}
std::string DifferentTypeQuestion(unsigned position)
{
    return text::format("Node %u present in previus project but with different type, change?", position);
}

// The merge is built in `previous`, so answering No keeps the old state: an undetected node stays
// in the project, and a newly found one drops out of the record at the final write.
void CompareWithPrevious(record::ProjectRecord& rec, PreviousProject& previous, const Question& ask)
{
    using namespace record;
    SeriesOfQuestions questions(ask);
    for (std::size_t i = 0; i < NodeSlots; ++i) {
        const auto position = static_cast<unsigned>(i);
        const SlotView was = slotIn(previous, i);
        const ConstSlotView found = std::as_const(rec).view(i);
        // Differing addresses with neither slot free match no branch below, so that position keeps
        // its previous content without a question.
        if (found.address() != was.address()) {
            if (found.isFree()) {
                if (questions.yes(SeriesOfQuestions::Delete, NotDetectedQuestion(position))) {
                    was.address() = FreeAddress;
                    was.changed() = 1;
                }
            } else if (was.isFree()) {
                if (questions.yes(SeriesOfQuestions::Add, NotInPreviousQuestion(position))) {
                    was.address() = static_cast<std::uint8_t>(i);
                    was.changed() = 1;
                    // Only address, type and the changed mark are set; the slot's other fields
                    // stay as `previous` had them.
                    was.deviceType() = found.deviceType();
                }
            }
        } else if (!found.isFree() && found.deviceType() != was.deviceType()) {
            if (questions.yes(SeriesOfQuestions::Change, DifferentTypeQuestion(position))) {
                was.deviceType() = found.deviceType();
                was.changed() = 1;
            }
        }
    }
    // Overwrites what the run entered, including nodes the user declined to add.
    rec.setItemSlots(previous);
}

unsigned FirstFreePosition(const PreviousProject& previous, const record::ProjectRecord& rec)
{
    for (std::size_t i = 0; i < record::NodeSlots; ++i) {
        // A position whose old node was not found again is free in the record but not in
        // `previous`; skipping it keeps a new gear from inheriting that node's place.
        if (record::slotIn(previous, i).isFree() && rec.isFree(i))
            return static_cast<unsigned>(i);
    }
    return NoPosition;
}

void EnterFoundNode(record::ProjectRecord& rec, unsigned n, std::optional<std::uint8_t> deviceType)
{
    using namespace record;
    const SlotView node = rec.view(n);
    if (deviceType)
        node.deviceType() = *deviceType;
    node.reserved13() = 0;
    node.address() = static_cast<std::uint8_t>(n);
    node.kind() = KindNode;
}

}  // namespace commissioning
