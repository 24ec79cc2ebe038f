// "New Initialization": every gear on the line loses its short address and
// its groups and is found again by the random-address search, getting the
// addresses 0, 1, 2, ... in the order found; or the gateway's own search
// does it when it offers one. Either way the result is reconciled with the
// project as it was.
#include "configurator/Main.h"
#include "configurator/commissioning/WindowSearchLine.h"

#include "operations/DaliFrames.h"
#include "operations/DaliTransaction.h"
#include "configurator/LongOperation.h"
#include "operations/commissioning/DeviceTypes.h"

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// The gateway's search is polled once a second, FastSearchPolls times; while
// the gateway says that it is still searching, on up to FastSearchLimitMs.
constexpr unsigned FastSearchPolls = commissioning::FastSearchPolls;
constexpr std::uint64_t FastSearchLimitMs = commissioning::FastSearchLimitMs;

std::string Seconds(std::uint64_t ms) { return std::to_string((ms + 500) / 1000) + " s"; }

}  // namespace

commissioning::Reply TForm1::SearchRequest(std::uint8_t c, std::uint8_t d1, std::uint8_t d2)
{
    const commissioning::Reply reply = SendFrame(c, d1, d2, 0);
    ShowSearchProgress();
    // A refused or lost exchange is a request without an answer.
    if (!reply.exchanged)
        return {};
    return reply;
}

commissioning::PassResult TForm1::SearchPass(unsigned pos)
{
    WindowSearchLine line(*this, clock_);
    return commissioning::SearchPass(line, pos);
}

// The types are asked before the node is logged, so that its line can name
// every type of a gear of several.
void TForm1::AddFoundNode(unsigned pos, bool extending)
{
    WindowSearchLine line(*this, clock_);
    const std::optional<commissioning::GearTypes> types = commissioning::QueryDeviceTypes(line, pos);
    Log(commissioning::FoundNodeLine(pos, types));
    if (Progress)
        ++Progress->found;
    if (TraceFrames)
        Log((extending ? "Node added in position " : "Added node in position ") + std::to_string(pos));
    commissioning::EnterFoundNode(
        Record, pos, types ? std::optional<std::uint8_t>(commissioning::DeviceTypeToRecord(*types)) : std::nullopt);
    ShowFoundNode(pos);
}

// The found node's item under "DALI Lights", while the run goes on; the tree
// is rebuilt from the record when it ends.
void TForm1::ShowFoundNode(unsigned pos)
{
    QTreeWidgetItem* lights = LightsRoot();
    auto* item =
        new QTreeWidgetItem(lights, {QString::fromStdString(record::nodeCaption(Record.view(pos).deviceType(), pos))});
    Record.view(pos).treePosition() = record::treePosition(lights->indexOfChild(item));
    // Expanding once is enough: expandAll walks every item at every gear found.
    if (!lights->isExpanded())
        lights->setExpanded(true);
    // Laid out with the log's lines before the next paint (CatchUpView), not
    // on the view's own zero timer: once for every node found since, and
    // painted with everything else that changed while a request is on its
    // way, not in a paint of its own.
    treeLayoutPending_ = true;
}

void TForm1::ResetClick()
{
    if (!RequireConnected())
        return;
    if (!ConfirmRun("Caution: the DALI line will be initialized and any node address may change"))
        return;
    // One frame for the whole run, from the first request on. The gateway's
    // search offers no Cancel; the reading back that ends it, and the
    // standard search, do.
    LongOperation run(*this, LongOperation::Cancel::Hidden);
    WindowSearchLine line(*this, clock_);
    const bool fast = commissioning::FastSearchOffered(line);
    if (EndedByLostLink("New Initialization stopped, nothing changed"))
        return;
    if (fast) {
        Log("Fast Searching Supported Please Wait...");
        std::optional<std::uint64_t> searchMs;
        const bool searchEnded = WaitForGatewaySearch(searchMs);
        if (EndedByLostLink("New Initialization stopped, the project is unchanged") || !searchEnded)
            return;
        DetectInstallation(0);
        // After the read-back, which starts the log afresh; a read-back cut
        // short by a lost link has said its last line.
        if (searchMs && !LinkLost)
            Log("Gateway search took " + Seconds(*searchMs));
        return;
    }

    Log("Fast Searching Not Supported doing Standard Searching...");
    {
        LongOperation search(*this);
        PreviousProject = commissioning::TakePrevious(Record);
        ClearTree();
        Record.clear();
        Log("Initializing installation");
        ShowChange();
        BeginProgress();
        commissioning::AddressLine(
            line, [this](unsigned pos) { AddFoundNode(pos); }, record::NodeSlots);
    }
    FinishSearchRun("New Initialization");
}

// Polls the gateway's search to its end (commissioning::WaitForGatewaySearch
// says when the line may be read back). A search still going on after the
// limit is not read back: the read-back would find nothing and the run
// would look like a success. `searchMs`: how long the search took, when its
// end was seen.
bool TForm1::WaitForGatewaySearch(std::optional<std::uint64_t>& searchMs)
{
    WindowSearchLine line(*this, clock_);
    // Only a close asks to stop here: the reading back then winds down.
    BeginProgress();
    const commissioning::GatewaySearch search = commissioning::WaitForGatewaySearch(
        line, clock_, FastSearchPolls, FastSearchLimitMs, [this](unsigned poll, unsigned toCome) {
            ShowProgress(commissioning::FastSearchStep(poll), poll, toCome, "left at most");
        });
    if (LinkLost)
        return false;  // the caller says what was not done
    if (search.end == commissioning::GatewaySearch::End::StillSearching) {
        Log("Gateway search did not end within " + std::to_string(FastSearchLimitMs / 60000) +
            " minutes: the line was not read back");
        ProgressBar1->setValue(0);
        ProgressBar1->hide();
        return false;
    }
    Log("End of Fast Searching...");
    searchMs = search.tookMs;
    return true;
}

void TForm1::FinishSearchRun(const std::string& run)
{
    if (EndedByLostLink(run + " stopped, the project is unchanged"))
        return;
    Log(CancelRequested ? "Cancelled" : "Search process is complete");
    ProgressBar1->setValue(0);
    ProgressBar1->hide();
    CompareWithPrevious();
    RebuildTree();
    DataModified = 1;
}
