// "Localize" switches the selected node or group fully on or off, or makes
// it blink, so the engineer sees which luminaires answer; "Test
// Installation" switches and dims the whole line by broadcast.
#include "Main.h"

#include "DaliFrames.h"
#include "DaliTransaction.h"

#include <QPushButton>
#include <QSlider>

namespace {

constexpr std::uint8_t FullLevel = 254;
constexpr std::uint8_t Off = 0x00;
constexpr std::uint8_t RecallMaxLevel = 0x05;

// Holds a handler's guard for the length of its run.
class GuardHold {
public:
    explicit GuardHold(bool& guard) : guard_(guard), held_(!guard) { guard_ = true; }
    ~GuardHold()
    {
        if (held_) guard_ = false;
    }
    bool held() const { return held_; }

private:
    bool& guard_;
    bool held_;
};

// The selected item as the frames address it.
struct Target {
    bool node;
    unsigned number;  // short address or group
};

Target SelectedTarget(const TForm1& form) {
    const std::size_t s = form.SelectedItem;
    const bool node = form.Record.slot(s, record::field::Kind) == record::KindNode;
    return {node, form.Record.slot(s, record::field::Address)};
}

std::string SwitchLog(std::uint8_t selected, const char* what) {
    if (selected < record::NodeSlots) return "Node " + std::to_string(selected) + what;
    return "Group " + std::to_string(selected - record::FirstGroupSlot) + what;
}

}  // namespace

void TForm1::Button6Click() {
    GuardHold guard(Guards.off);
    if (!guard.held()) return;
    if (!Connected) {
        ShowConnectFirst();
        return;
    }
    const Target t = SelectedTarget(*this);
    // A node is switched off; a group goes to level 0.
    C = dali::SendOnce;
    D1 = t.node ? dali::shortAddressCommand(t.number) : dali::groupLevel(t.number);
    D2 = Off;
    D = EditD();
    if (TraceFrames) Log(dali::traceLine({D, C, D1, D2}));
    DaliTransaction(C, D, D1, D2, 1);
    Log(SwitchLog(SelectedItem, " - Switch off"));
    setEnabled(true);
}

void TForm1::Button5Click() {
    GuardHold guard(Guards.on);
    if (!guard.held()) return;
    if (!Connected) {
        ShowConnectFirst();
        return;
    }
    const Target t = SelectedTarget(*this);
    C = dali::SendOnce;
    D1 = t.node ? dali::shortAddressLevel(t.number) : dali::groupLevel(t.number);
    D2 = FullLevel;
    D = EditD();
    if (TraceFrames) Log(dali::traceLine({D, C, D1, D2}));
    DaliTransaction(C, D, D1, D2, 1);
    Log(SwitchLog(SelectedItem, " - Switch on"));
    setEnabled(true);
}

void TForm1::Button26Click() {
    Button26->setText(Button26->text() == QStringLiteral("Blink Off") ? QStringLiteral("Blink On")
                                                                        : QStringLiteral("Blink Off"));
}

namespace {
// The broadcast tests share their frame: log first, one attempt.
void Broadcast(TForm1& form, bool& guardFlag, const std::string& logLine, std::uint8_t d1, std::uint8_t d2) {
    GuardHold guard(guardFlag);
    if (!guard.held()) return;
    if (!form.Connected) {
        form.ShowConnectFirst();
        return;
    }
    form.C = dali::SendOnce;
    form.D1 = d1;
    form.D2 = d2;
    form.D = form.EditD();
    form.Log(logLine);
    form.DaliTransaction(form.C, form.D, form.D1, form.D2, 0);
    form.setEnabled(true);
}
}  // namespace

void TForm1::Button20Click() { Broadcast(*this, Guards.broadcastOn, "Broadcast ON", dali::BroadcastCommand, RecallMaxLevel); }
void TForm1::Button21Click() { Broadcast(*this, Guards.broadcastOff, "Broadcast OFF", dali::BroadcastCommand, Off); }

void TForm1::TrackBar2Change() {
    const int position = TrackBar2->value();
    Broadcast(*this, Guards.dim, "Broadcast Dimm: " + std::to_string(position * 100 / 254) + "%", dali::BroadcastLevel,
              static_cast<std::uint8_t>(position));
}
