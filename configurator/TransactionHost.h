// The window as the DALI transaction sees it: the cancel flag, the log,
// reconnection, the message pump and the progress pulse.
#pragma once

#include "operations/DaliTransaction.h"
#include "configurator/Main.h"
#include "operations/RepaintThrottle.h"

#include <QCoreApplication>
#include <QEvent>

#include <utility>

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
    // While the request is on its way, a few times a second
    // (RepaintThrottle): what the operation changed goes into the widgets
    // and is painted, so that the painting overlaps the bus instead of
    // delaying the next request. No event runs here: nothing may start an
    // exchange.
    void paintWhileWaiting() override
    {
        waited_ = true;
        if (throttle_.due()) {
            form_.CatchUpView();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        }
    }
    // After every exchange: the window's pending events, so that a click on
    // "Cancel Operation" is taken before the next exchange. The log's lines
    // and the nodes found wait for the next catch-up, so these events paint
    // little more than what they themselves changed. An exchange whose
    // request could not be sent had no wait to catch up in: it does so here.
    void pumpMessages() override
    {
        if (!std::exchange(waited_, false) && throttle_.due())
            form_.CatchUpView();
        QCoreApplication::processEvents();
    }
    void progressPulse() override { form_.ProgressPulse(); }
    void restartPace() { throttle_.restart(); }

private:
    TForm1& form_;
    RepaintThrottle throttle_;
    bool waited_ = false;  // the last exchange's request was sent
};
