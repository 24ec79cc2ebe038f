// "Detect": the installation read back from the line by asking each short
// address for its device type, then reconciled with the project as it was.
// Nothing but QUERY DEVICE TYPE is sent, so no gear changes.
#include "Main.h"

#include "DaliFrames.h"
#include "DaliTransaction.h"
#include "LongOperation.h"

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

namespace {
// An installation has at most this many short addresses.
constexpr unsigned ShortAddresses = commissioning::DetectAddresses;
// Without questions (after the gateway's own search) the scan ends at the
// fourth address that does not answer.
constexpr unsigned MissesBeforeEnd = 3;
}  // namespace

void TForm1::DetectClick() { DetectInstallation(1); }

void TForm1::DetectInstallation(std::uint8_t ask) {
    PreviousProject = commissioning::TakePrevious(Record);
    if (!RequireConnected()) return;
    if (ask) {
        raise();
        activateWindow();
        if (!Ask("Caution: the current configuration of the gateway may change", PromptButtons::OkCancel,
                 PromptAnswer::Ok))
            return;
    }
    // Cancel is offered while the line is scanned, not during the questions.
    LongOperation op(*this, LongOperation::Cancel::Hidden);
    TreeView1->clear();
    auto* lights = new QTreeWidgetItem(TreeView1, {QStringLiteral("DALI Lights")});
    new QTreeWidgetItem(TreeView1, {QStringLiteral("DALI Groups")});
    Record.clear();
    Memo1->clear();
    Log("Detecting installation");
    ShowChange();

    {
        unsigned misses = 0;
        unsigned found = 0;
        LongOperation scan(*this);
        BeginProgress();
        ShowProgress(commissioning::DetectStep(0, 0), 0, ShortAddresses);
        for (unsigned n = 0; n < ShortAddresses && !CancelRequested; ++n) {
            const commissioning::Reply type =
                SendFrame(dali::SendOnce, dali::shortAddressCommand(n), dali::QueryDeviceType, 1);
            if (type.answered()) ++found;
            ShowProgress(commissioning::DetectStep(n + 1, found), n + 1, ShortAddresses - (n + 1));
            if (!type.answered()) {
                if (++misses > MissesBeforeEnd && !ask) break;
                continue;
            }
            commissioning::EnterFoundNode(Record, n, type.d2);
            Log("Node found in position " + std::to_string(n));
            if (TraceFrames) Log("Node added in position " + std::to_string(n));
            auto* item = new QTreeWidgetItem(lights, {QString::fromStdString(record::nodeCaption(type.d2, n))});
            Record.slot(n, record::field::TreePosition) = static_cast<std::uint8_t>(lights->indexOfChild(item) + 64);
            TreeView1->expandAll();
            ShowChange(TreeView1);
        }
    }
    Log(CancelRequested ? "Cancelled" : "Detection process is complete");
    ProgressBar1->setValue(0);
    ProgressBar1->hide();
    DataModified = 1;
    // Without questions this closes a New Initialization: the gateway's
    // search reset every gear's groups and scenes.
    if (!ask) commissioning::ForgetResetSettings(PreviousProject, Record, [this](const std::string& text) { Log(text); });
    CompareWithPrevious();
    RebuildTree();
}

void TForm1::CompareWithPrevious() {
    commissioning::CompareWithPrevious(Record, PreviousProject, [this](const std::string& text) {
        raise();
        activateWindow();
        // As Ask: a question still open when the window closed is refused.
        const PromptAnswer answer = prompter_->ask(text, CautionCaption, PromptButtons::YesNoToAll);
        if (closed_) return commissioning::Answer::No;
        switch (answer) {
        case PromptAnswer::Yes: return commissioning::Answer::Yes;
        case PromptAnswer::YesToAll: return commissioning::Answer::YesToAll;
        case PromptAnswer::NoToAll: return commissioning::Answer::NoToAll;
        default: return commissioning::Answer::No;
        }
    });
}
