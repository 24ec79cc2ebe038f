// "System Extension": new gears, those without a short address, are found
// by the random-address search and given positions that are free in the
// project, beside the installation that is already there.
#include "configurator/Main.h"
#include "configurator/WindowLinePort.h"

#include "configurator/LongOperation.h"

#include <QPlainTextEdit>
#include <QPushButton>

int TForm1::FirstFreePosition() const
{
    const unsigned free = commissioning::FirstFreePosition(PreviousProject, Record);
    return free == commissioning::NoPosition ? -1 : static_cast<int>(free);
}

void TForm1::ExpandClick()
{
    if (!RequireConnected())
        return;
    if (!ConfirmRun("Caution: Nodes without an address will be initialized"))
        return;
    // Cancel is offered while the line is searched, not during the questions.
    LongOperation op(*this, LongOperation::Cancel::Hidden);
    {
        LongOperation search(*this);
        PreviousProject = commissioning::TakePrevious(Record);
        // No free position is kept as the byte 255, which programs "no address".
        const auto nextFree = [this] { return commissioning::FirstFreePosition(PreviousProject, Record); };
        ClearLog();
        Log("Extending installation ...");
        ShowChange();

        WindowLinePort line(*this, WindowLinePort::Trace::Every, WindowLinePort::Shows::SearchProgress);
        BeginProgress();
        commissioning::ExtendLine(line, nextFree, [this](unsigned pos) { AddFoundNode(pos, true); });
    }
    FinishSearchRun("System Extension");
}
