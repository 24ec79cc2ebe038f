#include "configurator/LongOperation.h"

#include "configurator/Main.h"

#include <QProgressBar>
#include <QPushButton>

LongOperation::LongOperation(TForm1& form, Cancel cancel) : form_(form)
{
    if (form_.LongOperationDepth++ == 0) {
        form_.LinkLost = 0;
        form_.RecordAtStart = form_.Record;
        form_.LockControls();
        form_.RestartCatchUpPace();
    }
    // A loop that offers Cancel starts with no request pending. A frame
    // that offers none (a panel's reading, an address change, the gateway's
    // search query) leaves a pending request alone, so that its frames are
    // refused until Timer5 drops it. A close waiting for the operation
    // keeps its cancel: the operation only winds down.
    if (cancel == Cancel::Shown && !form_.ClosePending)
        form_.CancelRequested = 0;
    if (cancel == Cancel::Shown && form_.ButtonCancelOperation->isHidden() && !form_.CancelRequested) {
        form_.ButtonCancelOperation->show();
        form_.ButtonCancelOperation->raise();
        showedCancel_ = true;
    }
}

LongOperation::~LongOperation()
{
    if (showedCancel_)
        form_.ButtonCancelOperation->hide();
    form_.CatchUpView();
    if (--form_.LongOperationDepth > 0)
        return;
    form_.ButtonCancelOperation->hide();
    form_.EndProgress();
    form_.UnlockControls();
    if (form_.ClosePending)
        form_.CloseWhenIdle();
}

bool TForm1::EndedByLostLink(const std::string& notDone)
{
    if (!LinkLost)
        return false;
    if (RecordAtStart && RecordAtStart->bytes() != Record.bytes()) {
        Record = *RecordAtStart;
        RebuildTree();
    }
    ProgressBar1->setValue(0);
    ProgressBar1->hide();
    Log("ETS connection lost: " + notDone);
    LogLinkProblem();
    return true;
}

FillingScope::FillingScope(TForm1& form) : form_(form), previous_(form.FillingControls) { form_.FillingControls = 1; }

FillingScope::~FillingScope() { form_.FillingControls = previous_; }
