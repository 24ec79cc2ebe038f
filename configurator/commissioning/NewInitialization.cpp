// "New Initialization": every gear on the line loses its short address and
// its groups and is found again by the random-address search, getting the
// addresses 0, 1, 2, ... in the order found; or the gateway's own search
// does it when it offers one. Either way the result is reconciled with the
// project as it was.
#include "configurator/Main.h"
#include "configurator/WindowLinePort.h"

#include "operations/DaliFrames.h"
#include "operations/DaliTransaction.h"
#include "configurator/LongOperation.h"
#include "operations/commissioning/CancelledSearch.h"
#include "operations/commissioning/DeviceTypes.h"

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include <utility>

namespace {

// The gateway's search is polled once a second, FastSearchPolls times; while
// the gateway says that it is still searching, on up to FastSearchLimitMs.
constexpr unsigned FastSearchPolls = commissioning::FastSearchPolls;
constexpr std::uint64_t FastSearchLimitMs = commissioning::FastSearchLimitMs;

std::string Seconds(std::uint64_t ms) { return std::to_string((ms + 500) / 1000) + " s"; }

}  // namespace

commissioning::PassResult TForm1::SearchPass(unsigned pos)
{
    WindowLinePort line(*this, WindowLinePort::Trace::Every, WindowLinePort::Shows::SearchProgress);
    return commissioning::SearchPass(line, pos);
}

// The types are asked before the node is logged, so that its line can name
// every type of a gear of several.
void TForm1::AddFoundNode(unsigned pos, bool extending)
{
    WindowLinePort line(*this, WindowLinePort::Trace::Every, WindowLinePort::Shows::SearchProgress);
    const std::optional<commissioning::GearTypes> types =
        commissioning::QueryDeviceTypes(line, pos, commissioning::SearchRetry);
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
// is rebuilt from the record when it ends. The item waits for the next
// catch-up (CatchUpView) with the log's lines: a row inserted at once would
// have the view lay itself out and paint on its own zero timer at the next
// exchange's events, once a node.
void TForm1::ShowFoundNode(unsigned pos)
{
    const int row = LightsRoot()->childCount() + static_cast<int>(pendingNodes_.size());
    Record.view(pos).treePosition() = record::treePosition(row);
    pendingNodes_ << QString::fromStdString(record::nodeCaption(Record.view(pos).deviceType(), pos));
    if (!LongOperationRunning())
        CatchUpView();
}

// The nodes found since the last catch-up, in one insertion, laid out now so
// that the paint that follows shows them.
void TForm1::AppendFoundNodes()
{
    if (pendingNodes_.isEmpty())
        return;
    QList<QTreeWidgetItem*> items;
    for (const QString& caption : std::exchange(pendingNodes_, {}))
        items << new QTreeWidgetItem(QStringList{caption});
    QTreeWidgetItem* lights = LightsRoot();
    lights->addChildren(items);
    // Expanding once is enough: expandAll walks every item at every gear found.
    if (!lights->isExpanded())
        lights->setExpanded(true);
    TreeView1->doItemsLayout();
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
    WindowLinePort line(*this, WindowLinePort::Trace::Every, WindowLinePort::Shows::SearchProgress);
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
    // What reached the line, for what a cancel leaves there.
    commissioning::SearchRecorder recorder(line);
    {
        LongOperation search(*this);
        PreviousProject = commissioning::TakePrevious(Record);
        ClearTree();
        Record.clear();
        Log("Initializing installation");
        ShowChange();
        BeginProgress();
        commissioning::AddressLine(
            recorder, [this](unsigned pos) { AddFoundNode(pos); }, record::NodeSlots);
    }
    FinishSearchRun("New Initialization", commissioning::CancelledSearchNote(recorder.state()), true);
}

// Polls the gateway's search to its end (commissioning::WaitForGatewaySearch
// says when the line may be read back). A search still going on after the
// limit is not read back: the read-back would find nothing and the run
// would look like a success. `searchMs`: how long the search took, when its
// end was seen.
bool TForm1::WaitForGatewaySearch(std::optional<std::uint64_t>& searchMs)
{
    WindowLinePort line(*this, WindowLinePort::Trace::Every, WindowLinePort::Shows::SearchProgress);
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

void TForm1::FinishSearchRun(const std::string& run, const std::string& cancelledNote, bool keepKnown)
{
    if (EndedByLostLink(run + " stopped, the project is unchanged"))
        return;
    Log(CancelRequested ? "Cancelled" : "Search process is complete");
    // Before the comparison's questions: what the line holds now is what
    // the user answers them on.
    if (CancelRequested && !cancelledNote.empty())
        Log(cancelledNote);
    ProgressBar1->setValue(0);
    ProgressBar1->hide();
    if (keepKnown && !CancelRequested) {
        KeepKnownAddresses();
        if (EndedByLostLink(run + " stopped, the project is unchanged"))
            return;
    }
    CompareWithPrevious();
    RebuildTree();
    DataModified = 1;
}
