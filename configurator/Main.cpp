// Start-up, activation and closing of the main window, and the services every
// operation uses: the log, the control lock, the progress pulse and the
// cancel button.
#include "configurator/Main.h"

#include "configurator/LongOperation.h"
#include "configurator/TransactionHost.h"
#include "common/PipeMessages.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QTableWidget>
#include <QTextCursor>
#include <QTreeWidget>

#include <utility>

TForm1::TForm1(Prompter& prompter, Clock& clock, const std::string& pipeName)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      prompter_(&prompter),
      clock_(clock),
      pipe_(pipeName.empty() ? std::string(pipe_msg::PipeName) : pipeName)
{
    setObjectName(QStringLiteral("Form1"));
    setFixedSize(653, 736);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, toQColor(vcl_color::FormBackground));
    setPalette(pal);
    setAutoFillBackground(true);
    // The form's font where it exists, else the narrowest look-alike at hand.
    QFont f;
    f.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                   QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    f.setPointSize(8);
    setFont(f);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    CreateTransactionHost();
    BuildControls();
    RebuildTree();
    ConnectHandlers();
    FormCreate();
    ShowRunContext(false);
    FitScreen();
}

TForm1::~TForm1()
{
    // Filters that reach into the window's widgets go first.
    delete findChild<QObject*>(QStringLiteral("FollowDimmerPanel"), Qt::FindDirectChildrenOnly);
}

void TForm1::FormCreate()
{
    // Without the plug-in's pipe the window still works as an editor; every
    // later exchange then fails and says so in the log.
    if (!pipe_.open()) {
        // A pipe held by another configurator is said by main, which ends.
        if (!pipe_.openRefusedAsBusy())
            SayStartedWithoutPlugin();
        return;
    }
    Panel1->move(0, Panel1->y());
    Dimmer->move(0, 32);
    Emergencia->move(0, 32);
    PipeWatch->start();
}

void TForm1::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
    QWidget::changeEvent(event);
}

// Without a window manager the window may never become active; the first
// activation (and with it the start-up load) must not wait for that.
void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!FirstActivationDone)
        FormActivate();
}

void TForm1::FormActivate()
{
    Button5->setText(QStringLiteral("On"));
    FillParameterLists();
    if (FirstActivationDone)
        return;

    Record.clear();
    setWindowTitle(QStringLiteral("Loading................."));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    repaint();
    QApplication::restoreOverrideCursor();
    repaint();

    GridGrupos->setColumnWidth(0, 40);
    for (int s = 0; s < static_cast<int>(record::NodeSlots); ++s)
        GridGrupos->setItem(s + 1, 0, new QTableWidgetItem(QString::asprintf("Node %d", s)));
    for (int g = 0; g < static_cast<int>(record::GroupCount); ++g)
        GridGrupos->setItem(0, g + 1, new QTableWidgetItem(QString::asprintf("G%d", g)));

    ShowRunContext(Connected);
    setEnabled(true);
    GrupoNodeSelection->move(198, 240);
    GrupoAddGrupo->move(198, 240);
    ProgressBar1->hide();

    FirstActivationDone = 1;
    Timer1->start(1000);
}

void TForm1::Timer1Timer()
{
    if (ProjectLoaded)
        return;
    LoadProject();
    ProjectLoaded = 1;
    for (std::size_t s = 0; s < record::SlotCount; ++s)
        Record.view(s).changed() = 0;
}

void TForm1::Timer4Timer()
{
    if (Tag == 1 && !ProgressBar1->isHidden()) {
        Tag = 0;
        ProgressBar1->hide();
    } else if (Tag > 0) {
        --Tag;
    }
}

void TForm1::ClearClick() { ClearLog(); }

void TForm1::ButtonCancelOperationClick()
{
    CancelRequested = 1;
    ButtonCancelOperation->hide();
}

// ---- closing ------------------------------------------------------------------

void TForm1::closeEvent(QCloseEvent* event)
{
    if (LongOperationRunning()) {
        // Saving now would store a half-built record, and the operation would
        // go on against a closed pipe: cancel it, and close when it has ended.
        ClosePending = true;
        CancelRequested = 1;
        ButtonCancelOperation->hide();
        event->ignore();
        return;
    }
    if (!closing_) {
        closing_ = true;
        FormClose();
    }
    event->accept();
}

void TForm1::FormClose()
{
    // With the plug-in gone a save reaches nobody: asking would promise it.
    if ((DataModified || ScriptModified) && !ExitWithoutSave && !PluginGone) {
        raise();
        activateWindow();
        // Return keeps the work: saving is the answer that loses nothing.
        if (Answered("Save changes?", std::string(), PromptButtons::YesNo, PromptAnswer::Yes) == PromptAnswer::Yes &&
            !closed_)
            SaveModified();
    }
    // The plug-in waits for this to store what it received and end its run,
    // whatever the user chose above.
    pipe_.send(pipe_msg::makeMessage(pipe_msg::Code::Close));
    pipe_.close();
    closed_ = true;
}

void TForm1::CloseWhenIdle()
{
    ClosePending = false;
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

// A question still open when the window closed (the close button or SIGTERM
// while it was shown) counts as refused: nothing may start on a closed pipe.
bool TForm1::Ask(const std::string& text, PromptButtons buttons, PromptAnswer yes)
{
    return Ask(text, std::string(), buttons, yes);
}

// A commissioning run may change the line: the window comes to the front
// and the installer confirms with OK.
bool TForm1::ConfirmRun(const std::string& text)
{
    raise();
    activateWindow();
    return Ask(text, PromptButtons::OkCancel, PromptAnswer::Ok);
}

void TForm1::Warn(const std::string& text) { Answered(text, std::string(), PromptButtons::Ok, PromptAnswer::Ok); }

// ---- window services ------------------------------------------------------------

void TForm1::ShowChange(QWidget* widget) { (widget ? widget : this)->update(); }

void TForm1::Log(const std::string& line)
{
    pendingLog_ << QString::fromStdString(StampedForTheWindow(SessionLog::LocalTime(), line));
    if (!LongOperationRunning())
        CatchUpView();
    LogToFile(line);
}

void TForm1::ClearLog()
{
    pendingLog_.clear();
    Memo1->clear();
}

void TForm1::CatchUpView()
{
    AppendToLog(std::exchange(pendingLog_, {}));
    AppendFoundNodes();
}

// One edit a line: the log then lays out the new line alone and marks only
// it for painting (lines put in by one edit make it lay out and paint all it
// shows again). A log that showed its end follows it, moved up once for all
// the new lines: each move copies all it shows.
void TForm1::AppendToLog(const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    QScrollBar* bar = Memo1->verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    QTextCursor end(Memo1->document());
    for (const QString& line : lines) {
        end.beginEditBlock();
        end.movePosition(QTextCursor::End);
        if (!Memo1->document()->isEmpty())
            end.insertBlock();
        end.insertText(line);
        end.endEditBlock();
    }
    if (following)
        bar->setValue(bar->maximum());
}

// The controls a bus operation locks, in the order they are disabled and
// enabled again. After the form's own list come the right-hand views it
// left live: the node editor (address, parameters, localize), the
// installation tests and the group grid, each of which changes the record
// or starts bus work, and the gear's identification and colour beside the
// dimmer panel.
std::array<QWidget*, 22> TForm1::BusControls() const
{
    return {Panel1,
            Emergencia,
            Dimmer,
            TreeView1,
            Button36,
            Button35,
            DALI_Plug,
            ButtonSendGroups,
            Button5,
            Button6,
            On_KNX,
            Off_KNX,
            ButtonRecallScenes,
            Button26,
            BotonRecallGruposTodos,
            BotonRecallScenesTodos,
            GroupBox5,
            EditNodo,
            GroupDALILight,
            GroupDALIGroup,
            GroupIdentity,
            GroupColour};
}

void TForm1::LockControls()
{
    for (QWidget* w : BusControls())
        w->setEnabled(false);
}

void TForm1::UnlockControls()
{
    for (QWidget* w : BusControls())
        w->setEnabled(true);
    for (QPushButton* b : {BotonGrupos, BotonEnviarGrupos, Button27, ButtonEnviaEscenasNodo})
        b->show();
}

void TForm1::ShowConnectFirst()
{
    raise();
    activateWindow();
    Warn("Please connect first to bus");
}

bool TForm1::RequireConnected()
{
    if (Connected)
        return true;
    ShowConnectFirst();
    return false;
}

void TForm1::ProgressPulse()
{
    if (Progress)
        Progress->meter.exchanged();
    ProgressBar1->show();
    // A lone exchange is whole once it is answered; a measured run shows
    // its share done (PaintProgressWhenDue), never a bar that loops.
    if (!Progress)
        ProgressBar1->setValue(100);
    PaintProgressWhenDue();
    Tag = 2;
}
