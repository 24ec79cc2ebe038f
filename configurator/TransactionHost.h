// The window as the DALI transaction sees it: the cancel flag, the log,
// reconnection, the message pump and the progress pulse.
#pragma once

#include "operations/DaliTransaction.h"
#include "configurator/Main.h"
#include "operations/RepaintThrottle.h"

#include <QCoreApplication>
#include <QEvent>

#include <optional>

// The window as the transaction sees it.
class TForm1::TransactionHost final : public dali::Host {
public:
    explicit TransactionHost(TForm1& form) : form_(form), throttle_(form.clock_) {}
    bool cancelRequested() override { return form_.CancelRequested; }
    bool linkLost() override { return form_.LinkLost; }
    void log(const std::string& line) override { form_.Log(line); }
    // A reconnection that leaves the window offline ends the operation as a
    // cancel does: every loop stops at its next test.
    void reconnect() override
    {
        form_.Reconnect();
        if (!form_.Connected) {
            form_.LinkLost = 1;
            form_.CancelRequested = 1;
        }
    }
    // The one place a long operation lets the window take clicks. The
    // pace is set while the request is on its way: the painting is done
    // then, and the events that may start handlers follow the answer.
    void paintWhileWaiting() override
    {
        pumpDue_ = throttle_.due();
        if (*pumpDue_) {
            form_.CatchUpView();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        }
    }
    void pumpMessages() override
    {
        const bool due = pumpDue_ ? *pumpDue_ : throttle_.due();
        pumpDue_.reset();
        if (due) {
            form_.CatchUpView();
            QCoreApplication::processEvents();
        }
    }
    void progressPulse() override { form_.ProgressPulse(); }
    void restartPace()
    {
        throttle_.restart();
        pumpDue_.reset();
    }

private:
    TForm1& form_;
    RepaintThrottle throttle_;
    std::optional<bool> pumpDue_;  // decided while the last request was on its way
};
