// Project load at start and the two buttons that end a run: "O.K." saves
// what changed, "Cancel" leaves without saving.
#include "configurator/Main.h"

#include "configurator/LongOperation.h"
#include "operations/ProjectTransfer.h"

#include <QComboBox>
#include <QProgressBar>
#include <QTableWidget>

void TForm1::LoadProject()
{
    transfer::loadRecord(pipe_, Record, [this](const std::string& line) { Log(line); });
    {
        FillingScope filling(*this);
        ComboPar[5]->setCurrentIndex(Record.cyclicFeedback());
    }
    RebuildTree();
}

void TForm1::SendRecord() { transfer::sendRecord(pipe_, Record, clock_); }

void TForm1::SendScript() { transfer::sendScript(pipe_, ScriptBlock, clock_); }

void TForm1::SaveModified()
{
    GridGrupos->setEnabled(false);
    ProgressBar1->show();
    if (DataModified) {
        Log("Saving data...");
        SendRecord();
        DataModified = 0;
    }
    if (ScriptModified) {
        Log("Saving script...");
        SendScript();
        ScriptModified = 0;
    }
}

void TForm1::Button35Click()
{
    SaveModified();
    close();  // both flags are clear now, so closing asks nothing
}

void TForm1::Button36Click()
{
    if ((DataModified || ScriptModified) && !PluginGone) {
        raise();
        activateWindow();
        if (!Ask("Exit without save changes?", PromptButtons::YesNo, PromptAnswer::Yes))
            return;
    }
    ExitWithoutSave = 1;
    close();
}
