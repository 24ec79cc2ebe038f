// "Detect": the installation read back from the line by asking each short
// address for its device type, then reconciled with the project as it was.
// Nothing but QUERY DEVICE TYPE is sent, so no gear changes.
#include "configurator/Main.h"
#include "configurator/WindowLinePort.h"

#include "configurator/LongOperation.h"
#include "operations/commissioning/DetectScan.h"

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

void TForm1::DetectClick() { DetectInstallation(1); }

void TForm1::DetectInstallation(std::uint8_t ask)
{
    PreviousProject = commissioning::TakePrevious(Record);
    if (!RequireConnected())
        return;
    if (ask && !ConfirmRun("Caution: the current configuration of the gateway may change"))
        return;
    // Cancel is offered while the line is scanned, not during the questions.
    LongOperation op(*this, LongOperation::Cancel::Hidden);
    ClearTree();
    Record.clear();
    ClearLog();
    Log("Detecting installation");
    ShowChange();

    {
        LongOperation scan(*this);
        BeginProgress();
        ShowProgress(commissioning::DetectStep(0, 0), 0, commissioning::DetectAddresses);
        WindowLinePort line(*this, WindowLinePort::Trace::Every, WindowLinePort::Shows::NodeProgress,
                            WindowLinePort::Completion::NotLogged);
        commissioning::ScanEvents events;
        events.asked = [this](unsigned asked, unsigned answered) {
            ShowProgress(commissioning::DetectStep(asked, answered), asked, commissioning::DetectAddresses - asked);
        };
        events.found = [this](unsigned n) {
            if (TraceFrames)
                Log("Node added in position " + std::to_string(n));
            ShowFoundNode(n);
        };
        commissioning::ScanAddresses(line, Record, !ask, events);
    }
    // A scan cut short by a lost link says nothing of the installation: no
    // question is asked on its strength, the record stays as it was.
    if (EndedByLostLink(ask ? "Detect stopped, nothing changed"
                            : "New Initialization stopped, the project is unchanged"))
        return;
    Log(CancelRequested ? "Cancelled" : "Detection process is complete");
    ProgressBar1->setValue(0);
    ProgressBar1->hide();
    // After the gateway's own search, as after the standard one.
    if (!ask && !CancelRequested) {
        KeepKnownAddresses();
        if (EndedByLostLink("New Initialization stopped, the project is unchanged"))
            return;
    }
    DataModified = 1;
    CompareWithPrevious();
    RebuildTree();
}

void TForm1::CompareWithPrevious()
{
    commissioning::CompareWithPrevious(Record, PreviousProject, [this](const std::string& text) {
        raise();
        activateWindow();
        // As Ask: a question still open when the window closed is refused.
        const PromptAnswer answer = Answered(text, std::string(), PromptButtons::YesNoToAll, PromptAnswer::No);
        if (closed_)
            return commissioning::Answer::No;
        switch (answer) {
        case PromptAnswer::Yes: return commissioning::Answer::Yes;
        case PromptAnswer::YesToAll: return commissioning::Answer::YesToAll;
        case PromptAnswer::NoToAll: return commissioning::Answer::NoToAll;
        default: return commissioning::Answer::No;
        }
    });
}
