// "Localize" switches the selected node or group fully on or off, or makes
// it blink, so the engineer sees which luminaires answer; "Test
// Installation" switches and dims the whole line by broadcast.
#include "configurator/Main.h"
#include "configurator/WindowLinePort.h"
#include "operations/device/LocalizeSteps.h"

#include "operations/DaliFrames.h"
#include "operations/DaliTransaction.h"

#include <QPushButton>
#include <QSlider>

#include <utility>

namespace {

// Holds a handler's guard for the length of its run.
class GuardHold {
public:
    explicit GuardHold(bool& guard) : guard_(guard), held_(!guard) { guard_ = true; }
    ~GuardHold()
    {
        if (held_)
            guard_ = false;
    }
    bool held() const { return held_; }

private:
    bool& guard_;
    bool held_;
};

// The selected item as the frames address it.
localize::Target TargetOf(record::ConstSlotView item) { return {item.kind() == record::KindNode, item.address()}; }

std::string SwitchLog(std::uint8_t selected, const char* what)
{
    if (selected < record::NodeSlots)
        return "Node " + std::to_string(selected) + what;
    return "Group " + std::to_string(selected - record::FirstGroupSlot) + what;
}

}  // namespace

// These are single frames, not long operations: they lock no control (a
// blink step every 2 s would grey the window out and back), and they leave
// a pending cancel alone, so that right after a cancelled operation they
// are refused until Timer5 lets the request lapse.
// The localize buttons share their frame: guard, link, one frame with
// retries, the log line.
void TForm1::SwitchSelected(bool& guardFlag, bool on)
{
    GuardHold guard(guardFlag);
    if (!guard.held())
        return;
    if (!RequireConnected())
        return;
    WindowLinePort line(*this);
    localize::Switch(line, TargetOf(std::as_const(Record).view(SelectedItem)), on);
    const std::string what = SwitchLog(SelectedItem, on ? " - Switch on" : " - Switch off");
    // The link lost for good on the way: the frame never reached the line.
    if (LinkLost) {
        Log(what + " not sent: the ETS connection is lost");
        LogLinkProblem();
    } else {
        Log(what);
    }
    setEnabled(true);
}

void TForm1::Button6Click() { SwitchSelected(Guards.off, false); }
void TForm1::Button5Click() { SwitchSelected(Guards.on, true); }

void TForm1::Button26Click()
{
    Button26->setText(Button26->text() == QStringLiteral("Blink Off") ? QStringLiteral("Blink On")
                                                                      : QStringLiteral("Blink Off"));
}

// The broadcast tests share their frame: log first, one attempt.
void TForm1::Broadcast(bool& guardFlag, const std::string& logLine, const dali::Frame& frame)
{
    GuardHold guard(guardFlag);
    if (!guard.held())
        return;
    if (!RequireConnected())
        return;
    Log(logLine);
    SendFrame(frame.c, frame.d1, frame.d2, 0, false);
    if (LinkLost) {
        Log(logLine + " not sent: the ETS connection is lost");
        LogLinkProblem();
    }
    setEnabled(true);
}

void TForm1::Button20Click()
{
    Broadcast(Guards.broadcastOn, "Broadcast ON", dali::toBroadcast(dali::command::RecallMaxLevel));
}
void TForm1::Button21Click() { Broadcast(Guards.broadcastOff, "Broadcast OFF", dali::toBroadcast(dali::command::Off)); }

void TForm1::TrackBar2Change()
{
    const int position = TrackBar2->value();
    Broadcast(Guards.dim, "Broadcast Dimm: " + std::to_string(position * 100 / dali::MaxLevel) + "%",
              dali::directLevel(dali::BroadcastLevel, static_cast<std::uint8_t>(position)));
}
