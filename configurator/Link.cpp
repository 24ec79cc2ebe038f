// Going online and offline through the plug-in, reconnecting after a lost
// link, the gateway's programming LED, and the one routine every DALI frame
// goes through.
#include "configurator/Main.h"

#include "operations/DaliTransaction.h"
#include "configurator/TransactionHost.h"
#include "operations/device/LocalizeSteps.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <utility>

void TForm1::CreateTransactionHost() { transactionHost_ = std::make_unique<TransactionHost>(*this); }

void TForm1::RestartCatchUpPace()
{
    if (transactionHost_)
        transactionHost_->restartPace();
}

namespace {
constexpr int ConnectDelayMs = 100;
constexpr int ReconnectWaits = 10;
constexpr unsigned ReconnectWaitMs = 100;
}  // namespace

void TForm1::SendShort(pipe_msg::Code code) { pipe_.send(pipe_msg::makeMessage(code)); }

// A window whose plug-in was killed would take edits and an "O.K." that
// store nothing, silently. An operation under way sees the end in its own
// exchanges; the watch waits for it to end, then says it once.
void TForm1::PipeWatchTimer()
{
    if (closed_ || LongOperationRunning() || !pipe_.peerGone())
        return;
    PipeWatch->stop();
    PluginGone = true;
    Connected = 0;
    LockAllButClose();
    Log("ETS connection ended: the plug-in is gone; nothing more can be stored");
    raise();
    activateWindow();
    Warn(PluginGoneText);
}

void TForm1::LockAllButClose()
{
    for (QWidget* w : findChildren<QWidget*>()) {
        const bool input = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                           qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                           qobject_cast<QSlider*>(w) || qobject_cast<QAbstractItemView*>(w);
        if (input && w != Button36)
            w->setEnabled(false);
    }
}

void TForm1::DALI_PlugClick()
{
    if (Connected)
        Disconnect();
    else
        Timer3->start(ConnectDelayMs);
}

void TForm1::Timer3Timer()
{
    Timer3->stop();
    ConnectAttempt();
}

void TForm1::ConnectAttempt()
{
    pipe_msg::Bytes msg = pipe_msg::makeMessage(pipe_msg::Code::Connect);
    msg[pipe_msg::off::Result] = 255;  // stays when nothing is read: a failure
    Log("Conecting...");
    // Painted now, not when events next run: the connect blocks until the
    // plug-in answers, and the user should see what the window waits for.
    CatchUpView();
    Memo1->repaint();
    setEnabled(false);
    if (pipe_.send(msg))
        pipe_.receive(msg);
    const std::uint8_t result = msg[pipe_msg::off::Result];

    if (result == static_cast<std::uint8_t>(pipe_msg::ConnectResult::NoConnectionObject)) {
        Log("Connect fail");
        Log("The device has no physical address, or the device does not respond");
        setEnabled(true);
        Connected = 0;
        if (!reconnecting_)
            LogLinkProblem();
        return;
    }
    if (result != static_cast<std::uint8_t>(pipe_msg::ConnectResult::Connected)) {
        SendShort(pipe_msg::Code::Disconnect);  // the plug-in drops whatever it holds
        Log("Fail");
        setEnabled(true);
        Connected = 0;
        Log("Connect error");
        DALI_Plug->setText(QStringLiteral("Connect"));
        if (!reconnecting_)
            LogLinkProblem();
        return;
    }
    Log("Conected");
    // The host has checked the device by now and says which it is.
    run_context::ReadDevice(runContext_);
    ShowMode(true);
    Connected = 1;
    LinkLost = 0;
    PanelConnectPlease->hide();
    setEnabled(true);
    ProgressBar1->hide();
    ClosePanels();
    for (QPushButton* b : {Detect, Reset, Expand})
        b->show();
    TreeView1Click();
}

void TForm1::ShowMode(bool online)
{
    DALI_Plug->setText(online ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
    LabelMode->setText(online ? QStringLiteral("Mode: Online") : QStringLiteral("Mode: Offline"));
    LedConnect->setBrushColor(online ? vcl_color::Lime : vcl_color::Red);
    ShowRunContext(online);
}

void TForm1::ShowRunContext(bool online)
{
    setWindowTitle(QString::fromStdString(run_context::WindowTitle(runContext_, online)));
    // What does not fit is cut from the end of the gateway's words (its
    // address comes first): the project, the device and the mode stay whole
    // where they can.
    run_context::StatusParts parts = run_context::ShortStatusParts(runContext_, online);
    const QFontMetrics metrics = StatusLine->fontMetrics();
    const auto width = [&](const run_context::StatusParts& p) {
        return metrics.horizontalAdvance(QString::fromStdString(run_context::JoinStatus(p)));
    };
    if (width(parts) > StatusLine->width() && !parts.gateway.empty()) {
        run_context::StatusParts without = parts;
        without.gateway.clear();
        const int room = StatusLine->width() - width(without) - metrics.horizontalAdvance(QStringLiteral(" | "));
        parts.gateway =
            metrics.elidedText(QString::fromStdString(parts.gateway), Qt::ElideRight, std::max(room, 0)).toStdString();
    }
    const QString shown = QString::fromStdString(run_context::JoinStatus(parts));
    StatusLine->setText(metrics.elidedText(shown, Qt::ElideMiddle, StatusLine->width()));
    StatusLine->setToolTip(QString::fromStdString(run_context::StatusLine(runContext_, online)));
}

void TForm1::Disconnect()
{
    SendShort(pipe_msg::Code::Disconnect);
    Connected = 0;
    Log("Disconnected");
    ShowMode(false);
    ClosePanels();
    for (QPushButton* b : {Detect, Reset, Expand})
        b->hide();
    TreeView1Click();
}

void TForm1::Reconnect()
{
    Log("Re-Conecting...");
    CatchUpView();
    ShowChange(Memo1);
    if (!Connected)
        return;  // the user was offline: nothing to restore
    Disconnect();
    // One new attempt, the connect delay after the disconnect. The wait is
    // measured on the window's clock, as every wait here is, so it is not
    // left to a toolkit timer that runs on time of its own.
    const std::uint64_t due = clock_.nowMs() + ConnectDelayMs;
    bool attempted = false;
    // Why it failed is told once the operation has said what it left undone.
    const bool wasReconnecting = std::exchange(reconnecting_, true);
    QCoreApplication::processEvents();
    for (int i = 0; i < ReconnectWaits && !Connected; ++i) {
        clock_.sleepMs(ReconnectWaitMs);
        QCoreApplication::processEvents();
        if (!attempted && clock_.nowMs() >= due) {
            attempted = true;
            ConnectAttempt();
        }
        Log("Waiting for ETS");
        CatchUpView();
    }
    reconnecting_ = wasReconnecting;
}

void TForm1::LogLinkProblem()
{
    if (const std::optional<std::string> why = run_context::ReadLinkProblem(runContext_))
        Log(*why);
}

void TForm1::SetProgModeLed(std::uint8_t value, std::uint32_t color)
{
    if (!RequireConnected())
        return;
    pipe_.send(pipe_msg::makeProgModeWrite(value));
    ShapeProgMode->setBrushColor(color);
    setEnabled(true);
}

void TForm1::On_KNXClick() { SetProgModeLed(pipe_msg::ProgModeLedOn, vcl_color::Lime); }

void TForm1::Off_KNXClick() { SetProgModeLed(pipe_msg::ProgModeLedOff, vcl_color::Silver); }

void TForm1::Timer5Timer()
{
    if (CancelRequested && CancelLapses(CancelTicks))
        CancelRequested = 0;
    ++BlinkTicks;
    // Blinking alternates off and full level while the node editor shows;
    // it pauses while a long operation has the line.
    if (Button26->text() == QStringLiteral("Blink Off") && EditNodo->isVisible() && !LongOperationRunning()) {
        if (localize::BlinkStepIsOn(static_cast<unsigned>(BlinkTicks - 1)))
            Button5Click();
        else
            Button6Click();
    }
}

int TForm1::EditD() const { return Edit2->text().toInt(); }

namespace {
// Runs one exchange step on the caller's four variables.
template <typename Step>
auto onVars(std::uint8_t& c, int& d, std::uint8_t& d1, std::uint8_t& d2, Step step)
{
    dali::Vars v{d, c, d1, d2};
    const auto result = step(v);
    d = v.D;
    c = v.C;
    d1 = v.D1;
    d2 = v.D2;
    return result;
}
}  // namespace

std::uint8_t TForm1::DaliTransaction(std::uint8_t& c, int& d, std::uint8_t& d1, std::uint8_t& d2, std::uint8_t retry)
{
    return onVars(c, d, d1, d2,
                  [&](dali::Vars& v) { return dali::daliTransaction(pipe_, clock_, *transactionHost_, v, retry); });
}

commissioning::Reply TForm1::SendFrame(std::uint8_t c, std::uint8_t d1, std::uint8_t d2, std::uint8_t retry, bool trace)
{
    C = c;
    D1 = d1;
    D2 = d2;
    D = EditD();
    if (trace && TraceFrames)
        Log(dali::traceLine({D, C, D1, D2}));
    const bool exchanged = DaliTransaction(C, D, D1, D2, retry) != 0;
    return {D1, D2, exchanged};
}

bool TForm1::PipeTransaction(std::uint8_t& c, int& d, std::uint8_t& d1, std::uint8_t& d2)
{
    return onVars(c, d, d1, d2,
                  [&](dali::Vars& v) { return dali::pipeTransaction(pipe_, clock_, *transactionHost_, v); });
}
