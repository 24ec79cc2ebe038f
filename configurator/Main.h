// TForm1: the configurator's one main window.
//
// It owns the project record for the run, the pipe to the plug-in and every
// control of the form. Controls keep their form names (as member names and as
// Qt objectNames) so that tests and later work find them by name. The class
// is declared here once; its bodies live in one file per subsystem:
//   Main.cpp                           start-up, activation, closing, the log, the
//                                      control lock, the progress pulse, Cancel
//   MainControls.cpp                   building and placing the controls, wiring
//                                      their events to the handlers
//   LongOperation.cpp (.h)             the frame of every long bus operation
//   OnSite.cpp                         the progress bar and its text (time taken
//                                      and left), the session log file, the answers
//                                      kept, the layout that fits the screen
//   Link.cpp                           Connect / Disconnect, reconnection after a
//                                      lost link, the programming LED, SendFrame,
//                                      the title and status line
//   LoadSave.cpp                       project load at start, "O.K." and "Cancel"
//   InstallationTree.cpp               the tree, add/delete by hand, the node x
//                                      group grid
//   commissioning/Detect.cpp           "Detect" and the comparison's questions
//   commissioning/NewInitialization.cpp "New Initialization", both searches
//   commissioning/SystemExtension.cpp  "System Extension"
//   device_operations/NodeEditor.cpp   the node editor's parameter lists and the
//                                      address change
//   device_operations/GroupsScenes.cpp the "Member of Group(s)" box, scene edits,
//                                      recall and send of groups and scenes
//   device_operations/DimmerControls.cpp  the dimmer panel's controls
//   device_operations/DimmerPanel.cpp  the dimmer panel's reads, writes and tests
//   device_operations/EmergencyPanel.cpp  the emergency panel
//   device_operations/Localize.cpp     "Localize", blink, "Test Installation"
//   device_operations/Report.cpp       "Report…": readings, HTML, PDF, the
//                                      emergency record
//   device_operations/Maintenance.cpp  a failed gear replaced, the known gears
//                                      put back after a New Initialization, the
//                                      gears' identities shown
// Beside the class: TransactionHost.h and WindowLinePort.h
// (the window as the core's exchanges see it), FormBuilders.h (control
// factories, a panel's title, a grid's header cells), device_operations/ReportPdf.* (the PDF pages), QtPrompter.*
// and SystemClock.* (the seams' Qt implementations), Vprogress.* (the second
// form, never shown). What needs no widget lives in operations/ and
// installation/ (docs/architecture.md).
//
// Public is what the program (pg_LUMAR.cpp), the tests and the benchmarks
// reach beyond the controls: the project to read (Project()), the byte
// flags, the window services, the transaction, the timers. The record
// itself, the tree's rebuild, the handlers' guards and the timers' counters
// are private, as are the controls and handlers: a test sets the project up
// in the plug-in's blocks, finds a control by its objectName and clicks or
// types as a user does (tests/configurator/FormUser.h). The helpers beside
// the class that work on its state (LongOperation, FillingScope, the search
// lines) are its friends.
//
// Everything runs on the user-interface thread. Pipe I/O blocks it; message
// boxes go through the Prompter seam and time through the Clock seam.
#pragma once

#include "common/Clock.h"
#include "configurator/SystemClock.h"
#include "operations/PipeClient.h"
#include "common/PipeMessages.h"
#include "installation/ProjectRecord.h"
#include "operations/commissioning/Comparison.h"
#include "operations/commissioning/LineSearch.h"
#include "operations/commissioning/Progress.h"
#include "operations/device/Colour.h"
#include "operations/device/EmergencyReadings.h"
#include "operations/device/GearParameters.h"
#include "operations/device/GroupSceneTransfer.h"
#include "operations/Prompter.h"
#include "operations/RunContext.h"
#include "operations/SessionLog.h"

#include <QStringList>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QDoubleSpinBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPoint;
class QAction;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSlider;
class QSpinBox;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

// A filled shape (the VCL TShape): a round or square patch of one colour.
class TShape : public QWidget {
    Q_OBJECT
public:
    enum class Form { Circle, RoundRect };
    explicit TShape(QWidget* parent, Form form = Form::Circle);
    void setBrushColor(std::uint32_t vclColor);
    std::uint32_t brushColor() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::uint32_t color_ = 0;
    Form form_;
};

// VCL colour values (0x00BBGGRR) the form uses.
namespace vcl_color {
inline constexpr std::uint32_t Red = 255;
inline constexpr std::uint32_t Lime = 65280;
inline constexpr std::uint32_t Silver = 12632256;
inline constexpr std::uint32_t White = 16777215;
inline constexpr std::uint32_t Gray = 8421504;
inline constexpr std::uint32_t FormBackground = 16117990;
}  // namespace vcl_color
QColor toQColor(std::uint32_t vclColor);

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // The window opens the pipe by `pipeName` (the plug-in's pipe by default).
    explicit TForm1(Prompter& prompter, Clock& clock = systemClock(), const std::string& pipeName = {});
    ~TForm1() override;
    PipeClient& Pipe() { return pipe_; }  // main asks whether the pipe was refused as busy
    // The window is closing: its close question may be open.
    bool Closing() const { return closing_; }
    void SetPrompter(Prompter& p) { prompter_ = &p; }

    // ---- window services used by every operation -----------------------
    // During a long operation the window's lines wait for CatchUpView, so
    // that the log is laid out, moved and painted once a catch-up, not once
    // a line; the session file gets each line at once either way.
    void Log(const std::string& line);
    std::array<QWidget*, 22> BusControls() const;  // what LockControls disables
    void ShowConnectFirst();
    void ProgressPulse();

    // ---- link to the plug-in and the DALI transaction ------------------
    void ConnectAttempt();  // what Timer3 does when it fires: one connect request
    void Reconnect();
    std::uint8_t DaliTransaction(std::uint8_t& c, int& d, std::uint8_t& d1, std::uint8_t& d2, std::uint8_t retry);
    int EditD() const;  // the D of every exchange, from the hidden Edit2

    // ---- detection, the report -----------------------------------------
    void DetectInstallation(std::uint8_t ask);
    // The record with what each gear answers now (online), the emergency
    // test record appended, written as `<stem>.html` and `<stem>.pdf`.
    void WriteReport(const std::string& chosenPath);

    // ---- state ------------------------------------------------------------
    // The project as the window holds it now, to read: it changes only as
    // the user and the runs change it, and comes from the plug-in's blocks.
    const record::ProjectRecord& Project() const { return Record; }
    // The byte flags are 0 or 1 and are read by truth: if (Connected).
    std::uint8_t Connected = 0;
    std::uint8_t DataModified = 0;
    std::uint8_t ScriptModified = 0;
    std::uint8_t SelectedItem = 0;
    std::uint8_t CancelRequested = 0;
    // Set when a lost link was not restored; cleared by the next outermost
    // long-operation frame and by a connect that succeeds.
    std::uint8_t LinkLost = 0;
    std::uint8_t ProjectLoaded = 0;
    // The four transaction variables shared by every DALI exchange.
    int D = 0;
    std::uint8_t C = 0;
    std::uint8_t D1 = 0;
    std::uint8_t D2 = 0;

    // Timers, made by the window's clock; each runs its handler TimerNTimer.
    std::unique_ptr<WindowTimer> Timer1;  // the start-up load, started by the first activation
    std::unique_ptr<WindowTimer> Timer3;  // the connect attempt, one shot
    std::unique_ptr<WindowTimer> Timer4;  // hides the progress bar once an operation is over
    std::unique_ptr<WindowTimer> Timer5;  // lapses a pending cancel, blinks the node
    // Looks, between operations, whether the plug-in's end of the pipe has
    // closed (ets3-host killed): the window then says so once and only closes.
    std::unique_ptr<WindowTimer> PipeWatch;
    static constexpr const char* PluginGoneText =
        "The connection to ETS has ended: the plug-in is gone (ETS was closed or stopped). Nothing done in this "
        "window can be stored any more, and what was not stored before is lost. Close this window and open the "
        "plug-in again.";

    // Every line of Memo1, stamped, also in this session's file (SessionLog.h);
    // made with the first line.
    std::unique_ptr<SessionLog> SessionFile;
    // The form keeps its 653 x 736 where the screen has room; on a smaller
    // (or scaled) screen the window shrinks to the available area and its
    // content scrolls.
    static constexpr int FormWidth = 653;
    static constexpr int FormHeight = 736;
    void FitInto(const QRect& available);  // to a screen's available area

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window's own helpers beside the class (LongOperation.h,
    // WindowLinePort.h) work on its state.
    friend class LongOperation;
    friend class FillingScope;
    friend class WindowLinePort;

    // ---- start-up, activation, closing --------------------------------
    void FormCreate();
    void FormActivate();
    void Timer1Timer();
    void Timer4Timer();
    void ClearClick();
    void ButtonCancelOperationClick();

    // ---- window services used by every operation -----------------------
    // What a long operation changed and left waiting, put into the widgets:
    // the log's lines, the nodes found. Runs a few times a second while the
    // operation's requests are on their way (RepaintThrottle), before every
    // question, and when the operation ends.
    void CatchUpView();
    void AppendToLog(const QStringList& lines);
    void AppendFoundNodes();
    QStringList pendingLog_;    // window lines a long operation has not shown yet
    QStringList pendingNodes_;  // captions of the nodes found that the tree does not show yet
    // Empties the log, the lines still waiting included.
    void ClearLog();
    // A new long operation catches up at its first exchange, whatever the
    // one before it did: it shows that it started, and takes a click at once.
    void RestartCatchUpPace();
    // Shows a change at the toolkit's pace: marks `widget` (the window when
    // null) for painting, which happens when events next run, never at once.
    void ShowChange(QWidget* widget = nullptr);
    void LockControls();
    void UnlockControls();
    void PipeWatchTimer();
    // Every control disabled but "Cancel" (and the window's own close): with
    // the plug-in gone they could only lose work.
    void LockAllButClose();
    bool PluginGone = false;
    // True when online; otherwise the "connect first" warning, and false.
    bool RequireConnected();
    // The long-operation frame (LongOperation.h) keeps these.
    int LongOperationDepth = 0;
    bool ClosePending = false;  // a close waits for the operation to end
    bool LongOperationRunning() const { return LongOperationDepth > 0; }
    void CloseWhenIdle();  // the waiting close, once the operation has ended
    // The record as the outermost frame found it: what a run that lost its
    // link puts back.
    std::optional<record::ProjectRecord> RecordAtStart;
    // After a run: true when it lost its link for good. The record is then
    // back as the run found it (the tree with it) and the log says, in one
    // line, "ETS connection lost: " and `notDone`.
    bool EndedByLostLink(const std::string& notDone);

    // ---- link to the plug-in and the DALI transaction ------------------
    void DALI_PlugClick();
    void Timer3Timer();
    void Disconnect();
    void On_KNXClick();
    void Off_KNXClick();
    void Timer5Timer();
    bool PipeTransaction(std::uint8_t& c, int& d, std::uint8_t& d1, std::uint8_t& d2);
    // One frame through DaliTransaction with C, D1, D2 filled and D taken
    // afresh; the trace line first when TraceFrames is on and `trace` asks
    // for it. The answer is in D1 and D2 as the exchange left them.
    commissioning::Reply SendFrame(std::uint8_t c, std::uint8_t d1, std::uint8_t d2, std::uint8_t retry,
                                   bool trace = true);

    // ---- project load and save -----------------------------------------
    void LoadProject();
    void Button35Click();  // "O.K."
    void Button36Click();  // "Cancel"
    void SendRecord();
    void SendScript();
    void SaveModified();  // what "O.K." saves before it closes

    // ---- installation tree and item management -------------------------
    void RebuildTree();
    std::uint8_t ItemSlot(QTreeWidgetItem* item) const;  // record::NoSlot for roots and strangers
    void ClearTree();                                    // just the two top items, empty
    QTreeWidgetItem* SelectedTreeItem() const;
    void TreeView1Click();
    void TreeView1KeyUp(int key);
    void TreeView1MouseUp();
    void TreeView1DblClick();
    void AddNodeClick();
    void NodeSel_OKClick();
    void NodeSel_CancelClick();
    void AddGroupClick();
    void GrupoSel_OKClick();
    void GrupoSel_CancelClick();
    void DeleteClick();
    void GridGruposClick(int row, int col);
    QColor GridGruposCellColor(int row, int col) const;
    int EnsureGroup(int group);
    int OfferGroupRemoval(int group);

    // ---- commissioning: detection ----------------------------------------
    void DetectClick();
    void CompareWithPrevious();
    commissioning::PreviousProject PreviousProject{};

    // ---- commissioning: line initialisation -------------------------------
    void ResetClick();  // "New Initialization"
    commissioning::PassResult SearchPass(unsigned pos);
    // `extending`: a node added beside existing ones, traced as such.
    void AddFoundNode(unsigned pos, bool extending = false);
    void ShowFoundNode(unsigned pos);  // its item in the tree, during a run
    // Polls the gateway's own search; false when it did not end in time.
    bool WaitForGatewaySearch(std::optional<std::uint64_t>& searchMs);
    // The common end of initialisation and extension; `run` names it when
    // the link was lost.
    // `cancelledNote`: what a cancel leaves on the line, logged before the
    // comparison's questions when the run was cancelled.
    // `keepKnown`: a New Initialization, after which the known gears may be
    // put back at their addresses (KeepKnownAddresses).
    void FinishSearchRun(const std::string& run, const std::string& cancelledNote = {}, bool keepKnown = false);

    // ---- commissioning: system extension ---------------------------------
    void ExpandClick();  // "System Extension"
    int FirstFreePosition() const;

    // ---- dimmer panel -------------------------------------------------------
    void ButtonDALIParamsClick();
    void CerrarClick();
    // The dimmer and emergency panels put away, the tree and the log back.
    void ClosePanels();
    void ReadGearParameters();
    void ShowParameterRow();
    void TrackBar1Change();
    void TestCommandClick(std::size_t command);  // Button7..Button15
    void ComboBox1Click();
    void Button16Click();  // "Send Command"
    gear::Readings LastReadings;
    // Beside the panel, in the right column (device_operations/GearColour.cpp):
    // the gear's identification from memory bank 0, its IDENTIFY, and for a
    // colour gear (device type 8) its colour, read and set.
    void BuildGearColour();
    void ReadGearIdentity();
    void ReadGearColour();
    void ShowGearColour();
    void ButtonIdentifyClick();
    void ButtonSetKelvinClick();
    void ButtonSetXyClick();
    void ButtonSetRgbwafClick();
    // After a colour was sent: the gear read back, the log line.
    void ColourSent(bool taken, const std::string& what);
    colour::Reading LastColour;
    bool ColourGearOpen = false;  // the panel's gear lists device type 8

    // ---- emergency panel ------------------------------------------------------
    void BotonEmergenciaClick();
    void ReadEmergencyParameters();
    void Button22Click();  // "Start Function Test"
    void Button24Click();  // "Start Duration Test"
    void Button23Click();  // "Stop Test"
    void Button25Click();  // "Close"
    void StringGrid2Click() {}
    void EmergencyTest(std::uint8_t opcode);
    emergency::Readings EmergencyReadings{};

    // ---- installation report (device_operations/Report.cpp) --------------------
    QPushButton* ButtonReport = nullptr;  // "Report…", in the "DALI Lights" view
    void BuildReportButton();
    void ButtonReportClick();
    // The report's site, client and installer; false when the user cancelled.
    bool AskCommissioning();

    // ---- maintenance (device_operations/Maintenance.cpp) -------------------------
    // ButtonReplaceGear: "Replace Failed Gear…", in the node editor's Address
    // box; TreeMenu: the tree's context menu, whose ActionReplaceGear does the
    // same for the node under the pointer.
    QPushButton* ButtonReplaceGear = nullptr;
    QMenu* TreeMenu = nullptr;
    QAction* ActionReplaceGear = nullptr;
    void BuildMaintenanceControls();
    void TreeContextMenu(const QPoint& at);
    void ReplaceGearClick();
    // After a New Initialization's search, before the comparison: the gears
    // the project knows by their identity, found at other addresses, put back
    // where they were (asked once); the identities kept where the gears are.
    void KeepKnownAddresses();
    // The script block (the report's fields, the gears' identities) is
    // fetched from the plug-in once, the first time it is needed; false when
    // it could not be.
    bool EnsureScript();
    std::uint8_t ScriptLoaded = 0;
    // The identity kept at address a, in words; empty when none is known.
    std::string IdentityLine(unsigned a) const;
    // The tree's node items and the Address box say which gear each is.
    void ShowIdentities();
    void ShowIdentityInEditor(std::uint8_t slot);

    // ---- localize and broadcast tests -----------------------------------------
    void Button6Click();   // "Off"
    void Button5Click();   // "Maximum Level" / "On"
    void Button26Click();  // "Blink On" / "Blink Off"
    void Button20Click();  // "Broadcast Maximum Level"
    void Button21Click();  // "Broasdcast Off"
    void TrackBar2Change();
    void SwitchSelected(bool& guardFlag, bool on);
    void Broadcast(bool& guardFlag, const std::string& logLine, const dali::Frame& frame);

    // ---- node editor: parameters, groups and scenes -------------------
    void FillParameterLists();
    void DirDaliChange();
    void Button4Click();            // "Apply": the node's new short address
    void ComboParChange(int list);  // list 1..6
    void FillGroupsAndScenes();
    void CheckGrupos(int group);
    void Edit3Change(int scene);
    // Moving the tables to and from the gears.
    void RecallSelectedScenes();
    void RecallSelectedGroups();
    void SendNodeGroups(unsigned n);
    void SendNodeScenes(unsigned n);
    void SendAllGroupsAndScenes();
    void BotonGruposClick();             // "Recall Groups"
    void Button27Click();                // "Recall Scenes"
    void BotonEnviarGruposClick();       // "Send Groups"
    void ButtonEnviaEscenasNodoClick();  // "Send Scenes"
    void ButtonRecallScenesClick();      // "Recall Groups and scenes" (all)
    void BotonRecallGruposTodosClick();  // "Recall Groups" (all)
    void BotonRecallScenesTodosClick();  // "Recall Scenes" (all)
    void ButtonSendGroupsClick();        // "Send Groups and scenes" (all)
    void RecallForEditor(const std::function<void()>& recall);
    void SendForEditor(const std::function<void()>& send);
    void RecallWholeInstallation(groups_scenes::Tables tables, bool rebuildTree);

    // ---- state ------------------------------------------------------------
    record::ProjectRecord Record;
    std::array<std::uint8_t, record::ScriptSize> ScriptBlock{};
    std::uint8_t FillingControls = 0;
    std::uint8_t ExitWithoutSave = 0;
    std::uint8_t FirstActivationDone = 0;
    std::uint8_t TraceFrames = 0;
    int SelectedAddress = 0;
    int CancelTicks = 0;  // Timer5 ticks seen while a cancel is pending
    int BlinkTicks = 0;
    int Tag = 0;  // progress bar auto-hide countdown
    // One re-entry guard per localize and broadcast handler: a second click
    // while the frame is in flight is dropped, not queued.
    struct SwitchGuards {
        bool off = false, on = false, broadcastOn = false, broadcastOff = false, dim = false;
    } Guards;

    // ---- controls (form names) ------------------------------------------
    // Top bar.
    QPushButton* DALI_Plug = nullptr;
    TShape* LedConnect = nullptr;
    QLabel* LabelMode = nullptr;
    QLabel* LabelVersion = nullptr;
    QLabel* StatusLine = nullptr;
    // Left column: tree, item and commissioning buttons, LED box, general parameters.
    QFrame* Panel1 = nullptr;
    QTreeWidget* TreeView1 = nullptr;
    QPushButton* AddNode = nullptr;
    QPushButton* AddGroup = nullptr;
    QPushButton* Delete = nullptr;
    QPushButton* Detect = nullptr;
    QPushButton* Reset = nullptr;   // "New Initialization"
    QPushButton* Expand = nullptr;  // "System Extension"
    QPushButton* Clear = nullptr;
    QGroupBox* GroupKnxLed = nullptr;
    TShape* ShapeProgMode = nullptr;
    QPushButton* On_KNX = nullptr;
    QPushButton* Off_KNX = nullptr;
    QGroupBox* GroupGeneral = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLineEdit* Edit2 = nullptr;  // hidden: the D value of every DALI exchange
    // Node editor.
    QFrame* EditNodo = nullptr;
    QGroupBox* GroupBox2 = nullptr;  // "Address"
    QLineEdit* DirDali = nullptr;
    QPushButton* Button4 = nullptr;        // "Apply"
    QGroupBox* GroupBox3 = nullptr;        // "Parameters"
    std::array<QComboBox*, 6> ComboPar{};  // ComboPar1..ComboPar6 at [0..5]
    QPushButton* ButtonDALIParams = nullptr;
    QGroupBox* GroupBox5 = nullptr;                           // "Member of Group(s)"
    std::array<QCheckBox*, record::GroupCount> GroupCheck{};  // CheckBox2..CheckBox17
    std::array<QLineEdit*, record::SceneCount> SceneEdit{};   // Edit3..Edit18
    QPushButton* BotonGrupos = nullptr;                       // "Recall Groups"
    QPushButton* BotonEnviarGrupos = nullptr;                 // "Send Groups"
    QPushButton* Button27 = nullptr;                          // "Recall Scenes"
    QPushButton* ButtonEnviaEscenasNodo = nullptr;            // "Send Scenes"
    QGroupBox* GroupLocalize = nullptr;
    QPushButton* Button5 = nullptr;   // "On" / "Maximum Level"
    QPushButton* Button6 = nullptr;   // "Off"
    QPushButton* Button26 = nullptr;  // "Blink On"
    // Whole-installation view ("DALI Lights").
    QGroupBox* GroupDALILight = nullptr;
    QGroupBox* GroupBox1 = nullptr;   // "Test Installation"
    QPushButton* Button20 = nullptr;  // "Broadcast Maximum Level"
    QPushButton* Button21 = nullptr;  // "Broasdcast Off"
    QSlider* TrackBar2 = nullptr;
    QPushButton* ButtonRecallScenes = nullptr;      // "Recall Groups and scenes"
    QPushButton* BotonRecallGruposTodos = nullptr;  // "Recall Groups"
    QPushButton* BotonRecallScenesTodos = nullptr;  // "Recall Scenes"
    QPushButton* ButtonSendGroups = nullptr;        // "Send Groups and scenes"
    // Group grid view ("DALI Groups").
    QGroupBox* GroupDALIGroup = nullptr;
    QTableWidget* GridGrupos = nullptr;
    // Dimmer panel.
    QGroupBox* Dimmer = nullptr;
    QLabel* Label21 = nullptr;  // "DALI (An)"
    QGroupBox* Status = nullptr;
    std::array<QLabel*, 8> StatusValues{};  // Label11..Label16, Label18, Label19
    QTableWidget* StringGrid1 = nullptr;
    QGroupBox* group12 = nullptr;  // caption: the selected parameter
    QLabel* Label20 = nullptr;     // the value being edited
    QSlider* TrackBar1 = nullptr;
    QPushButton* Button16 = nullptr;            // "Send Command"
    QGroupBox* Test = nullptr;                  // "Check Configuration"
    std::array<QPushButton*, 9> TestButtons{};  // in the order of gear::TestCommands
    QComboBox* ComboBox1 = nullptr;             // "Recall Scene 0" .. "Recall Scene 15"
    QPushButton* Cerrar = nullptr;              // "Close"
    QPushButton* BotonEmergencia = nullptr;     // "Emergency Parameters"
    QGroupBox* GroupIdentity = nullptr;         // "Identification", shown with the panel
    std::array<QLabel*, 3> IdentityValues{};    // LabelGtin, LabelFirmware, LabelSerial
    QPushButton* ButtonIdentify = nullptr;      // "Identify"
    QGroupBox* GroupColour = nullptr;           // "Colour", shown with the panel for a colour gear
    std::array<QLabel*, 3> ColourValues{};      // LabelColourType, LabelColourLimits, LabelColourNow
    QSpinBox* SpinKelvin = nullptr;             // colour temperature, K
    QPushButton* ButtonSetKelvin = nullptr;     // "Set"
    QDoubleSpinBox* SpinX = nullptr;            // x, 0..1
    QDoubleSpinBox* SpinY = nullptr;            // y, 0..1
    QPushButton* ButtonSetXy = nullptr;         // "Set"
    std::array<QSpinBox*, 6> SpinRgbwaf{};      // R G B W A F levels
    QPushButton* ButtonSetRgbwaf = nullptr;     // "Set"
    // Emergency panel.
    QGroupBox* Emergencia = nullptr;
    QLabel* Label42 = nullptr;  // "DALI Emergency Balast (An)"
    QTableWidget* StringGrid2 = nullptr;
    QPushButton* Button22 = nullptr;  // "Start Function Test"
    QPushButton* Button24 = nullptr;  // "Start Duration Test"
    QPushButton* Button23 = nullptr;  // "Stop Test"
    QPushButton* Button25 = nullptr;  // "Close"
    QFrame* PanelConnectPlease = nullptr;
    // Bottom bar.
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* Button36 = nullptr;  // "Cancel"
    QPushButton* Button35 = nullptr;  // "O.K."
    QPushButton* ButtonCancelOperation = nullptr;
    // Pop-up panels.
    QGroupBox* GrupoNodeSelection = nullptr;
    QComboBox* ComboBoxNodeSelection = nullptr;
    QComboBox* ComboBoxType = nullptr;
    QPushButton* NodeSel_OK = nullptr;
    QPushButton* NodeSel_Cancel = nullptr;
    QGroupBox* GrupoAddGrupo = nullptr;
    QComboBox* ComboBoxGrupo = nullptr;
    QPushButton* GrupoSel_OK = nullptr;
    QPushButton* GrupoSel_Cancel = nullptr;

    QTreeWidgetItem* LightsRoot() const;
    QTreeWidgetItem* GroupsRoot() const;

    // ==== on site: how far a run is, the session log file (OnSite.cpp) ====
    // ProgressText: beside ProgressBar1 while a commissioning run goes on,
    // what it is doing, the time taken and an estimate of what is left.
    QLabel* ProgressText = nullptr;
    struct RunProgress {
        commissioning::ProgressMeter meter;
        unsigned found = 0;                              // gears addressed by this search
        unsigned pass = 0;                               // search passes begun
        unsigned passExchanges = 0;                      // the meter's count when the pass began
        std::optional<std::uint32_t> lastRandomAddress;  // of the gear found last
        // What ShowProgress last said, painted at most every ProgressPaintMs.
        QString text;
        int percent = 0;
        std::optional<std::uint64_t> paintedMs;
    };
    std::optional<RunProgress> Progress;
    void BeginProgress();
    // `done` steps so far, `toCome` still to come (Progress.h); the bar shows
    // their share, or `percent` where the steps are not the run's.
    void ShowProgress(const std::string& step, unsigned done, unsigned toCome, const std::string& left = "left",
                      std::optional<int> percent = std::nullopt);
    void ShowSearchProgress();  // after each exchange of a search pass
    void SearchPassBegins();
    void EndProgress();  // the outermost long-operation frame ends
    void PaintProgressWhenDue();
    // A run over the project's nodes: "node 3 of 12", from its first node on.
    void ShowNodeProgress(unsigned done, unsigned all);
    void LogToFile(const std::string& line);
    // Ask with `details` under the question (what a delete deletes).
    bool Ask(const std::string& text, const std::string& details, PromptButtons buttons, PromptAnswer yes);
    // Every question goes through here: Return presses `safe`, and the
    // question with its answer goes into the session's file.
    PromptAnswer Answered(const std::string& text, const std::string& details, PromptButtons buttons,
                          PromptAnswer safe);
    QScrollArea* FormScroll = nullptr;  // holds every control of the form but the bottom bar
    QWidget* BottomBar = nullptr;       // progress and the closing buttons, always in view
    void SplitScrolledForm();
    void LayOutForm();  // to the window's size: the tree and the log take what is more
    // A right-column box to its form place, wherever the column stands now.
    void MoveInRightColumn(QWidget* w, int x, int y);
    std::vector<QWidget*> rightColumn_;
    std::vector<QWidget*> belowTree_;
    int rightShift_ = 0;  // how far the right column stands right of its form place
    int treeGrowth_ = 0;  // how much taller the tree is than on the form
    int logGrowth_ = 0;
    int bottomShift_ = 0;
    void FitScreen();                // to the screen the window is on
    void SayStartedWithoutPlugin();  // once, on standard error and in the session file
    std::string ItemCaptions(const std::vector<std::uint8_t>& itemSlots) const;  // one tree caption a line
    // Scene levels in decimal; 255 ("not in the scene") with a tooltip saying so.
    void ShowSceneLevel(std::size_t scene, std::uint8_t level);
    QLabel* GridGruposLegend = nullptr;  // the colours of GridGrupos

    // ==== end of on site ====

    // Building the form (MainControls.cpp).
    void BuildControls();
    void BuildTopBar();
    void BuildLeftColumn();
    void BuildNodeEditor();
    void BuildGroupBox5(QWidget* parent);
    void BuildInstallationViews();
    void BuildBottomBar();
    void BuildPopups();
    void BuildTimers();
    void BuildDimmer();      // device_operations/DimmerControls.cpp
    void BuildEmergency();   // device_operations/EmergencyPanel.cpp
    void LayOutEmergency();  // the grid's rows to their names, the buttons below
    void ConnectHandlers();
    void ConnectTreeAndGrid();

    // Link (Link.cpp).
    void SendShort(pipe_msg::Code code);
    void ShowMode(bool online);
    // The title and StatusLine name the project, the gateway and the mode.
    void ShowRunContext(bool online);
    run_context::RunContext runContext_ = run_context::FromEnvironment();
    // The host's line of cause and remedy after a connection failed, when it
    // told one: a failed "Connect" logs it at once, a lost link once the
    // operation has said what it did not do (EndedByLostLink).
    void LogLinkProblem();
    bool reconnecting_ = false;
    void SetProgModeLed(std::uint8_t value, std::uint32_t color);
    class TransactionHost;
    void CreateTransactionHost();
    std::unique_ptr<TransactionHost> transactionHost_;

    // Closing (Main.cpp).
    void FormClose();
    bool Ask(const std::string& text, PromptButtons buttons, PromptAnswer yes);
    bool ConfirmRun(const std::string& text);
    void Warn(const std::string& text);

    // Tree helpers (InstallationTree.cpp).
    void ShowEditorForSlot(std::uint8_t slot);
    void FillEditorFromSlot(std::uint8_t slot);
    void CollectSelectedSlots(std::vector<std::uint8_t>& itemSlots) const;
    void SelectRoot(QTreeWidgetItem* root);

    Prompter* prompter_;
    Clock& clock_;
    PipeClient pipe_;
    bool closing_ = false;
    bool closed_ = false;  // Close sent, pipe closed
};
