// Building and placing the main window's controls, and wiring their events to
// the handlers. Positions are in pixels of the 653 x 736 client area; views
// that the handlers move (the right-hand views, the pop-up panels) start where
// the handlers expect to find them.
#include "configurator/Main.h"
#include "configurator/FormBuilders.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <utility>

using namespace form_builders;

namespace {

// The right-hand views run from x 272 to 645, which leaves 4 pixels after Panel1 (ending at 268)
// and 8 before the window's right edge at 653.
constexpr int RightColumnLeft = 272;
constexpr int RightColumnWidth = 373;

// Paints GridGrupos cells in the colours the form computes for them.
class GridGruposDelegate : public QStyledItemDelegate {
public:
    using CellColor = std::function<QColor(int row, int col)>;
    // The grid becomes the delegate's QObject parent and so deletes it. Whatever cellColor
    // captures must stay valid for as long as the grid can still be painted.
    GridGruposDelegate(QTableWidget* grid, CellColor cellColor)
        : QStyledItemDelegate(grid), cellColor_(std::move(cellColor))
    {}
    // Draws the whole cell without calling the base class, so an item's own background, alignment,
    // selection and focus marks have no effect. A cell that holds no item works too: its data
    // gives an empty string, and it gets just the fill and the two lines.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->fillRect(option.rect, cellColor_(index.row(), index.column()));
        const QString text = index.data().toString();
        if (!text.isEmpty()) {
            // Row 0 and column 0 serve as headings, because the table's real headers are hidden.
            // Their text is white, so the colour callback has to return something darker for them.
            painter->setPen(index.row() == 0 || index.column() == 0 ? Qt::white : Qt::black);
            painter->drawText(option.rect.adjusted(2, 0, -1, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
        }
        // Each cell draws its right and bottom edges; the neighbours above and to the left supply
        // the other two. This way a shared edge stays one pixel wide, which matters in rows 9
        // pixels high.
        painter->setPen(QColor(0xC0, 0xC0, 0xC0));
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    }

private:
    CellColor cellColor_;
};

}  // namespace

// ---- TShape ------------------------------------------------------------------

QColor toQColor(std::uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

TShape::TShape(QWidget* parent, Form form) : QWidget(parent), form_(form) {}

// update() queues a repaint and does not draw at once. A colour set in the middle of a long
// handler shows when events are next processed, and several changes before then end in one repaint
// with the last colour.
void TShape::setBrushColor(std::uint32_t vclColor)
{
    color_ = vclColor;
    update();
}

void TShape::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0x40, 0x40, 0x40));
    // toQColor takes red from the lowest byte and blue from the third, so 0x0000FF paints red and
    // 0xFF0000 paints blue, the reverse of the usual RRGGBB reading.
    p.setBrush(toQColor(color_));
    // A one-pixel pen is centred on its path, so the shape is drawn half a pixel inside the
    // widget. For the 14-pixel LedConnect the path runs from 0.5 to 13.5 and the outline is not
    // cut off at the edges.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (form_ == Form::Circle)
        p.drawEllipse(r);
    else
        p.drawRoundedRect(r, 3, 3);
}

// ---- building ------------------------------------------------------------------

void TForm1::BuildControls()
{
    // Qt stacks a new child above its earlier siblings, so the order of these calls is also the
    // stacking order: the node editor, then the installation views and overlays that share its
    // area, then the bottom bar and the pop-ups. Moving a call can leave a panel behind another
    // one.
    BuildTopBar();
    BuildLeftColumn();
    BuildNodeEditor();
    BuildMaintenanceControls();
    BuildInstallationViews();  // after the editor: its overlays lie above it
    BuildBottomBar();
    BuildPopups();
    // Comes last because two of the timers are started straight away and call methods of the form;
    // by now the controls exist.
    BuildTimers();
}

void TForm1::BuildTopBar()
{
    DALI_Plug = button(this, "DALI_Plug", "Connect", 8, 4, 90);
    LedConnect = make<TShape>(this, "LedConnect");
    LedConnect->setGeometry(106, 9, 14, 14);
    // Red goes with the "Offline" text set below: the window starts unconnected, and both have to
    // change together when that state changes.
    LedConnect->setBrushColor(vcl_color::Red);
    LabelMode = make<QLabel>(this, "LabelMode", QStringLiteral("Mode : Offline"));
    LabelMode->setGeometry(128, 7, 88, 18);
    // What this run works on: the project, the gateway, the device, online
    // or not (ShowRunContext); the gateway's words cut where it is long,
    // all of it in its tip.
    StatusLine = make<QLabel>(this, "StatusLine");
    StatusLine->setGeometry(220, 7, 320, 18);
    LabelVersion = make<QLabel>(this, "LabelVersion", QStringLiteral("v 1.4.3a"));
    LabelVersion->setGeometry(545, 7, 100, 18);
    LabelVersion->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // It lies at x 300 to 340, inside the StatusLine span of 220 to 540, so showing it would cover
    // the status text.
    Edit2 = make<QLineEdit>(this, "Edit2", QStringLiteral("255"));
    Edit2->setGeometry(300, 4, 40, 22);
    Edit2->hide();  // never shown: carries the D value of every exchange
}

void TForm1::BuildLeftColumn()
{
    // Panel1 ends at y 496 and the log Memo1 starts at 498 as a child of the form. Hiding or
    // disabling Panel1 therefore leaves the log as it is, but takes the Clear button with it.
    Panel1 = make<QFrame>(this, "Panel1");
    Panel1->setGeometry(0, 32, 268, 464);

    TreeView1 = make<QTreeWidget>(Panel1, "TreeView1");
    TreeView1->setGeometry(8, 4, 256, 262);
    TreeView1->setHeaderHidden(true);
    TreeView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Double clicks have their own handler, TreeView1DblClick, reached through eventFilter. With
    // Qt's expansion left on, one double click would also open or close the branch.
    TreeView1->setExpandsOnDoubleClick(false);
    // Lets Qt measure one row and use its height for the others, so items of differing heights
    // would be laid out wrongly.
    TreeView1->setUniformRowHeights(true);

    AddNode = button(Panel1, "AddNode", "Add Node", 8, 272, 82);
    AddGroup = button(Panel1, "AddGroup", "Add Group", 95, 272, 82);
    Delete = button(Panel1, "Delete", "Delete", 182, 272, 82);
    Detect = button(Panel1, "Detect", "Detect", 8, 300, 56);
    Reset = button(Panel1, "Reset", "New Initialization", 68, 300, 98);
    Expand = button(Panel1, "Expand", "System Extension", 170, 300, 94);
    for (QPushButton* b : {Detect, Reset, Expand})
        b->hide();  // online only

    GroupKnxLed = box(Panel1, "GroupKnxLed", "KNX Led on/off", 8, 330, 256, 52);
    // TShape takes its parent first and its form second, while the Qt constructors that make
    // serves here take the parent last. It is therefore created directly, and its object name has
    // to be set by hand.
    ShapeProgMode = new TShape(GroupKnxLed, TShape::Form::RoundRect);
    ShapeProgMode->setObjectName(QStringLiteral("ShapeProgMode"));
    ShapeProgMode->setGeometry(14, 23, 18, 18);
    ShapeProgMode->setBrushColor(vcl_color::Silver);
    On_KNX = button(GroupKnxLed, "On_KNX", "On", 44, 20, 70);
    Off_KNX = button(GroupKnxLed, "Off_KNX", "Off", 122, 20, 70);

    GroupGeneral = box(Panel1, "GroupGeneral", "General parameters", 8, 386, 256, 48);
    label(GroupGeneral, "Cyclical transmission of feedback", 8, 20, 182, 20);
    // The sixth parameter box sits here and not in the node editor, so it stays in view when
    // EditNodo is hidden. Array indexes count from 0 but object names and ComboParChange count
    // from 1: ComboPar[5] is "ComboPar6" and reports as 6.
    ComboPar[5] = combo(GroupGeneral, "ComboPar6", 192, 19, 56);

    Clear = button(Panel1, "Clear", "Clear log", 8, 438, 80, 22);

    Memo1 = make<QPlainTextEdit>(this, "Memo1");
    Memo1->setGeometry(8, 498, 256, 194);
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Long lines wrap: the reason an exchange failed is often the longest.
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

void TForm1::BuildNodeEditor()
{
    // The groups below are children of this frame, so hiding or moving it takes them along. They
    // are stacked at y 10 to 66, 72 to 178, 182 to 234 and 240 to 472, which nearly fills the
    // height of 474; a taller group needs a taller frame.
    EditNodo = make<QFrame>(this, "EditNodo");
    EditNodo->setGeometry(RightColumnLeft, 28, RightColumnWidth, 474);
    EditNodo->hide();

    GroupBox2 = box(EditNodo, "GroupBox2", "Address", 0, 10, RightColumnWidth, 56);
    label(GroupBox2, "Address", 10, 24, 60);
    DirDali = make<QLineEdit>(GroupBox2, "DirDali");
    DirDali->setGeometry(70, 22, 60, 22);
    Button4 = button(GroupBox2, "Button4", "Apply", 140, 21, 76);

    GroupBox3 = box(EditNodo, "GroupBox3", "Parameters", 0, 72, RightColumnWidth, 106);
    label(GroupBox3, "Behavior when switching on ", 10, 20, 240);
    ComboPar[0] = combo(GroupBox3, "ComboPar1", 258, 19, 104);
    label(GroupBox3, "Allow switching on with new brightness value", 10, 41, 246);
    ComboPar[1] = combo(GroupBox3, "ComboPar2", 258, 40, 104);
    label(GroupBox3, "Switch on time (s)", 10, 62, 108);
    ComboPar[2] = combo(GroupBox3, "ComboPar3", 120, 61, 52);
    label(GroupBox3, "Switch off time (s)", 192, 62, 110);
    ComboPar[3] = combo(GroupBox3, "ComboPar4", 310, 61, 52);
    label(GroupBox3, "Fade time (s)", 10, 83, 108);
    ComboPar[4] = combo(GroupBox3, "ComboPar5", 120, 82, 52);
    ButtonDALIParams = button(GroupBox3, "ButtonDALIParams", "Device DALI Parameters", 192, 81, 170, 23);

    GroupLocalize = box(EditNodo, "GroupLocalize", "Localize", 0, 182, RightColumnWidth, 52);
    Button5 = button(GroupLocalize, "Button5", "Maximum Level", 10, 20, 110);
    Button6 = button(GroupLocalize, "Button6", "Off", 126, 20, 80);
    Button26 = button(GroupLocalize, "Button26", "Blink On", 212, 20, 90);

    BuildGroupBox5(EditNodo);
}

void TForm1::BuildGroupBox5(QWidget* parent)
{
    GroupBox5 = box(parent, "GroupBox5", "Member of Group(s)", 0, 240, RightColumnWidth, 232);
    // Object names start at CheckBox2 while groups count from 0, so the group number is kept in
    // Tag and in the array index, not to be read from the name.
    for (int g = 0; g < static_cast<int>(record::GroupCount); ++g) {
        const QByteArray name = "CheckBox" + QByteArray::number(g + 2);
        auto* c = make<QCheckBox>(GroupBox5, name.constData(), QStringLiteral("Group %1").arg(g));
        // Fills columns of eight from top to bottom. Group 11 gives 11 / 8 = 1 and 11 % 8 = 3,
        // hence x 82 and y 83. A third column would start at x 154 and run into the scene labels
        // at 162, so there is room for 16 groups.
        c->setGeometry(10 + (g / 8) * 72, 20 + (g % 8) * 21, 70, 20);
        c->setProperty("Tag", g);
        GroupCheck[g] = c;
    }
    for (int s = 0; s < static_cast<int>(record::SceneCount); ++s) {
        // Same layout of eight per column, beside the groups. Scene 9 lands in column 1, row 1:
        // the label at x 264, and the edit at x 318, y 41, ending at 358 within the 373 of the
        // box.
        const int x = 162 + (s / 8) * 102;
        const int y = 20 + (s % 8) * 21;
        label(GroupBox5, QStringLiteral("Scene %1").arg(s).toLatin1().constData(), x, y + 1, 54);
        // Names start at Edit3 because Edit2 is already the hidden field of the top bar. Scene 9
        // is thus "Edit12", with 9 in its Tag.
        const QByteArray name = "Edit" + QByteArray::number(s + 3);
        auto* e = make<QLineEdit>(GroupBox5, name.constData());
        e->setGeometry(x + 54, y, 40, 20);
        e->setProperty("Tag", s);
        SceneEdit[s] = e;
    }
    BotonGrupos = button(GroupBox5, "BotonGrupos", "Recall Groups", 8, 198, 86);
    BotonEnviarGrupos = button(GroupBox5, "BotonEnviarGrupos", "Send Groups", 97, 198, 86);
    Button27 = button(GroupBox5, "Button27", "Recall Scenes", 186, 198, 86);
    ButtonEnviaEscenasNodo = button(GroupBox5, "ButtonEnviaEscenasNodo", "Send Scenes", 275, 198, 86);
}

void TForm1::BuildInstallationViews()
{
    GroupDALILight = box(this, "GroupDALILight", "DALI Lights", RightColumnLeft, 72, RightColumnWidth, 222);
    GroupDALILight->hide();
    GroupBox1 = box(GroupDALILight, "GroupBox1", "Test Installation", 10, 22, 353, 104);
    Button20 = button(GroupBox1, "Button20", "Broadcast Maximum Level", 10, 22, 162, 26);
    Button21 = button(GroupBox1, "Button21", "Broasdcast Off", 180, 22, 162, 26);
    label(GroupBox1, "Broadcast Dimm:", 10, 66, 100);
    TrackBar2 = make<QSlider>(GroupBox1, "TrackBar2", Qt::Horizontal);
    TrackBar2->setGeometry(110, 60, 232, 30);
    // The slider's range is the level range itself, so its value needs no scaling. Nothing is
    // connected yet, so setting it up here does not run TrackBar2Change.
    TrackBar2->setRange(0, dali::MaxLevel);
    TrackBar2->setTickInterval(25);
    TrackBar2->setTickPosition(QSlider::TicksBelow);
    ButtonRecallScenes = button(GroupDALILight, "ButtonRecallScenes", "Recall Groups and scenes", 10, 140, 172, 28);
    ButtonSendGroups = button(GroupDALILight, "ButtonSendGroups", "Send Groups and scenes", 191, 140, 172, 28);
    BotonRecallGruposTodos = button(GroupDALILight, "BotonRecallGruposTodos", "Recall Groups", 10, 176, 172, 28);
    BotonRecallScenesTodos = button(GroupDALILight, "BotonRecallScenesTodos", "Recall Scenes", 191, 176, 172, 28);
    BuildReportButton();

    GroupDALIGroup = box(this, "GroupDALIGroup", "DALI Groups", RightColumnLeft, 28, RightColumnWidth, 626);
    GroupDALIGroup->hide();
    // Row 0 and column 0 are taken by the headings the delegate paints, which leaves 64 rows for
    // nodes and 16 columns for groups. A row or column number is therefore one more than a
    // zero-based position.
    GridGrupos = make<QTableWidget>(GroupDALIGroup, "GridGrupos", 65, 17);
    // 65 rows of 9 pixels and the frame; the legend of the colours below.
    GridGrupos->setGeometry(8, 20, 357, 588);
    GridGruposLegend = make<QLabel>(GroupDALIGroup, "GridGruposLegend");
    GridGruposLegend->setGeometry(8, 609, 357, 14);
    // These colours are written out as text and are not taken from GridGruposCellColor, so a
    // change of colours there has to be repeated here.
    GridGruposLegend->setText(QStringLiteral(
        "<span style='background:#00ff00'>&nbsp;&nbsp;&nbsp;&nbsp;</span> member of the group &nbsp;&nbsp;"
        "<span style='background:#ff0000'>&nbsp;&nbsp;&nbsp;&nbsp;</span> not a member &nbsp;&nbsp;"
        "<span style='background:#ffffff'>&nbsp;&nbsp;&nbsp;&nbsp;</span> no node in the row"));
    GridGrupos->horizontalHeader()->hide();
    GridGrupos->verticalHeader()->hide();
    // The minimum has to come down before the default sizes are set: Qt limits the default to the
    // current minimum, which normally follows the font and could hold the rows above 9 pixels.
    GridGrupos->horizontalHeader()->setMinimumSectionSize(1);
    GridGrupos->verticalHeader()->setMinimumSectionSize(1);
    GridGrupos->verticalHeader()->setDefaultSectionSize(9);
    GridGrupos->horizontalHeader()->setDefaultSectionSize(19);
    // Must follow setDefaultSectionSize, which resets the existing columns to the new default. The
    // total is 40 + 16 x 19 = 344 pixels, inside the 357 of the grid, so no horizontal scroll bar
    // is needed.
    GridGrupos->setColumnWidth(0, 40);
    // The delegate draws the cell lines; Qt's grid would add a second set.
    GridGrupos->setShowGrid(false);
    GridGrupos->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Turning off selection and focus does not stop cellClicked, so GridGruposClick still receives
    // clicks.
    GridGrupos->setSelectionMode(QAbstractItemView::NoSelection);
    GridGrupos->setFocusPolicy(Qt::NoFocus);
    GridGrupos->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    GridGrupos->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont small(QStringLiteral("Small Fonts"));
    // Small enough for the text to fit a 9-pixel row.
    small.setPixelSize(7);
    GridGrupos->setFont(small);
    // setItemDelegate does not take ownership; the delegate is freed through its parent, the grid.
    // The lambda asks the form for a colour at each paint, so after the data behind the colours
    // changes the grid needs a repaint, not new items.
    GridGrupos->setItemDelegate(
        new GridGruposDelegate(GridGrupos, [this](int row, int col) { return GridGruposCellColor(row, col); }));

    // Dimmer and Emergencia fill the same rectangle, the full width from y 32 to 692. They cover
    // both columns but leave the top bar and the bottom buttons at 701 within reach. Both must
    // exist before the Build calls below.
    Dimmer = box(this, "Dimmer", "", 0, 32, 653, 660);
    Emergencia = box(this, "Emergencia", "", 0, 32, 653, 660);
    makeOverlay(Dimmer);
    makeOverlay(Emergencia);
    BuildDimmer();
    BuildGearColour();
    BuildEmergency();

    PanelConnectPlease = make<QFrame>(this, "PanelConnectPlease");
    PanelConnectPlease->setGeometry(RightColumnLeft, 384, RightColumnWidth, 56);
    PanelConnectPlease->setFrameShape(QFrame::StyledPanel);
    auto* please = label(PanelConnectPlease, "Please, change to online mode to show DALI parameters", 4, 4,
                         RightColumnWidth - 8, 48);
    please->setAlignment(Qt::AlignCenter);
    please->setWordWrap(true);
    makeOverlay(PanelConnectPlease);
}

void TForm1::BuildBottomBar()
{
    ProgressBar1 = make<QProgressBar>(this, "ProgressBar1");
    // Shorter than the room allows, so that ProgressText fits beside it.
    ProgressBar1->setGeometry(8, 706, 150, 18);
    // Values are percentages. QProgressBar ignores a value outside its range and keeps the old
    // one, so a result of 101 would leave the bar where it was.
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setValue(0);
    ProgressBar1->hide();
    ProgressText = make<QLabel>(this, "ProgressText");
    // Runs from x 166 to 474, between the end of the bar at 158 and the buttons at 480.
    ProgressText->setGeometry(166, 702, 308, 26);
    ProgressText->hide();
    Button36 = button(this, "Button36", "Cancel", 480, 701, 78, 28);
    Button35 = button(this, "Button35", "O.K.", 566, 701, 78, 28);
    // Covers Button36 and Button35 exactly: 480 + 164 = 644 is also 566 + 78. Being created after
    // them it lies on top, so while it is shown neither can be clicked.
    ButtonCancelOperation = button(this, "ButtonCancelOperation", "Cancel Operation", 480, 701, 164, 28);
    ButtonCancelOperation->hide();
}

void TForm1::BuildPopups()
{
    // Shares its top left corner with GrupoAddGrupo, so the two pop-ups would overlap if both were
    // shown.
    GrupoNodeSelection = box(this, "GrupoNodeSelection", "Add Node", 198, 240, 250, 118);
    label(GrupoNodeSelection, "Address", 12, 25, 56);
    ComboBoxNodeSelection = combo(GrupoNodeSelection, "ComboBoxNodeSelection", 72, 23, 80);
    label(GrupoNodeSelection, "Type", 12, 53, 56);
    ComboBoxType = combo(GrupoNodeSelection, "ComboBoxType", 72, 51, 120);
    ComboBoxType->addItems({QStringLiteral("Balast"), QStringLiteral("Emergency")});
    // addItems on an empty combo box selects the first entry; going back to -1 leaves the type
    // blank until one is chosen. Code reading the index has to allow for -1 besides 0 for "Balast"
    // and 1 for "Emergency".
    ComboBoxType->setCurrentIndex(-1);
    NodeSel_OK = button(GrupoNodeSelection, "NodeSel_OK", "OK", 72, 84, 76, 26);
    NodeSel_Cancel = button(GrupoNodeSelection, "NodeSel_Cancel", "Cancel", 156, 84, 76, 26);
    makeOverlay(GrupoNodeSelection);

    GrupoAddGrupo = box(this, "GrupoAddGrupo", "Add Group", 198, 240, 250, 92);
    label(GrupoAddGrupo, "Group", 12, 25, 56);
    ComboBoxGrupo = combo(GrupoAddGrupo, "ComboBoxGrupo", 72, 23, 80);
    GrupoSel_OK = button(GrupoAddGrupo, "GrupoSel_OK", "OK", 72, 58, 76, 26);
    GrupoSel_Cancel = button(GrupoAddGrupo, "GrupoSel_Cancel", "Cancel", 156, 58, 76, 26);
    makeOverlay(GrupoAddGrupo);
}

void TForm1::BuildTimers()
{
    // Turns a form method into the callback clock_ expects. The callback keeps a plain pointer to
    // the form, so a timer must not fire once the form is gone. Making a timer does not start it.
    auto timer = [this](unsigned interval, TimerMode mode, void (TForm1::*handler)()) {
        return clock_.makeTimer(interval, mode, [this, handler] { (this->*handler)(); });
    };
    Timer1 = timer(1000, TimerMode::Repeating, &TForm1::Timer1Timer);  // started by the first activation
    // Being single-shot, it calls its handler once for each start; another attempt needs another
    // start.
    Timer3 = timer(100, TimerMode::SingleShot, &TForm1::Timer3Timer);  // connect attempt
    Timer4 = timer(500, TimerMode::Repeating, &TForm1::Timer4Timer);
    // Timer4 and Timer5 run from the time the window is built, before any connection, so their
    // handlers have to cope with the offline state.
    Timer4->start();
    Timer5 = timer(2000, TimerMode::Repeating, &TForm1::Timer5Timer);
    Timer5->start();
    PipeWatch = timer(500, TimerMode::Repeating, &TForm1::PipeWatchTimer);  // started once the pipe is open
}

// ---- wiring ------------------------------------------------------------------

void TForm1::ConnectHandlers()
{
    // Needs BuildControls to have run, as it uses the controls it created. Call it once: a second
    // call would connect everything again and run each handler twice per event.
    connect(DALI_Plug, &QPushButton::clicked, this, &TForm1::DALI_PlugClick);
    connect(On_KNX, &QPushButton::clicked, this, &TForm1::On_KNXClick);
    connect(Off_KNX, &QPushButton::clicked, this, &TForm1::Off_KNXClick);
    connect(Clear, &QPushButton::clicked, this, &TForm1::ClearClick);
    connect(ButtonCancelOperation, &QPushButton::clicked, this, &TForm1::ButtonCancelOperationClick);
    connect(Button35, &QPushButton::clicked, this, &TForm1::Button35Click);
    connect(Button36, &QPushButton::clicked, this, &TForm1::Button36Click);

    connect(AddNode, &QPushButton::clicked, this, &TForm1::AddNodeClick);
    connect(Detect, &QPushButton::clicked, this, &TForm1::DetectClick);
    connect(Reset, &QPushButton::clicked, this, &TForm1::ResetClick);
    // Emergency panel.
    connect(BotonEmergencia, &QPushButton::clicked, this, &TForm1::BotonEmergenciaClick);
    connect(Button22, &QPushButton::clicked, this, &TForm1::Button22Click);
    connect(Button24, &QPushButton::clicked, this, &TForm1::Button24Click);
    connect(Button23, &QPushButton::clicked, this, &TForm1::Button23Click);
    connect(Button25, &QPushButton::clicked, this, &TForm1::Button25Click);
    // Localize and broadcast tests.
    connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(Button26, &QPushButton::clicked, this, &TForm1::Button26Click);
    connect(Button20, &QPushButton::clicked, this, &TForm1::Button20Click);
    connect(Button21, &QPushButton::clicked, this, &TForm1::Button21Click);
    // valueChanged is emitted during a drag and also when code moves the slider, not just when the
    // user lets go. TrackBar1 below behaves the same way.
    connect(TrackBar2, &QSlider::valueChanged, this, &TForm1::TrackBar2Change);
    // Node editor: the address change.
    connect(DirDali, &QLineEdit::textChanged, this, &TForm1::DirDaliChange);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    // Groups and scenes to and from the gears.
    connect(BotonGrupos, &QPushButton::clicked, this, &TForm1::BotonGruposClick);
    connect(Button27, &QPushButton::clicked, this, &TForm1::Button27Click);
    connect(BotonEnviarGrupos, &QPushButton::clicked, this, &TForm1::BotonEnviarGruposClick);
    connect(ButtonEnviaEscenasNodo, &QPushButton::clicked, this, &TForm1::ButtonEnviaEscenasNodoClick);
    connect(ButtonRecallScenes, &QPushButton::clicked, this, &TForm1::ButtonRecallScenesClick);
    connect(BotonRecallGruposTodos, &QPushButton::clicked, this, &TForm1::BotonRecallGruposTodosClick);
    connect(BotonRecallScenesTodos, &QPushButton::clicked, this, &TForm1::BotonRecallScenesTodosClick);
    connect(ButtonSendGroups, &QPushButton::clicked, this, &TForm1::ButtonSendGroupsClick);
    // Dimmer panel.
    connect(ButtonDALIParams, &QPushButton::clicked, this, &TForm1::ButtonDALIParamsClick);
    connect(Cerrar, &QPushButton::clicked, this, &TForm1::CerrarClick);
    connect(StringGrid1, &QTableWidget::cellClicked, this, &TForm1::ShowParameterRow);
    connect(TrackBar1, &QSlider::valueChanged, this, &TForm1::TrackBar1Change);
    // The handler learns which button was pressed just from its position, so the order of
    // TestButtons has to match the order TestCommandClick works with.
    for (std::size_t i = 0; i < TestButtons.size(); ++i)
        connect(TestButtons[i], &QPushButton::clicked, this, [this, i] { TestCommandClick(i); });
    // activated is emitted for a choice made by the user, even of the entry already shown, and not
    // when code sets the index. ComboBox1 can thus be updated without running its handler, unlike
    // the ComboPar boxes.
    connect(ComboBox1, QOverload<int>::of(&QComboBox::activated), this, &TForm1::ComboBox1Click);
    connect(Button16, &QPushButton::clicked, this, &TForm1::Button16Click);
    connect(Expand, &QPushButton::clicked, this, &TForm1::ExpandClick);
    connect(NodeSel_OK, &QPushButton::clicked, this, &TForm1::NodeSel_OKClick);
    connect(NodeSel_Cancel, &QPushButton::clicked, this, &TForm1::NodeSel_CancelClick);
    connect(AddGroup, &QPushButton::clicked, this, &TForm1::AddGroupClick);
    connect(GrupoSel_OK, &QPushButton::clicked, this, &TForm1::GrupoSel_OKClick);
    connect(GrupoSel_Cancel, &QPushButton::clicked, this, &TForm1::GrupoSel_CancelClick);
    connect(Delete, &QPushButton::clicked, this, &TForm1::DeleteClick);

    // currentIndexChanged also fires when code sets the index, or fills an empty box and so moves
    // it from -1 to 0. Loading values into the boxes therefore reaches ComboParChange just as an
    // edit does. The number passed is one-based, 1 to 6.
    for (int i = 0; i < 6; ++i)
        connect(ComboPar[i], &QComboBox::currentIndexChanged, this, [this, i] { ComboParChange(i + 1); });
    // toggled reports every change of state, including one made with setChecked; setting a box to
    // the state it already has emits nothing.
    for (int g = 0; g < static_cast<int>(record::GroupCount); ++g)
        connect(GroupCheck[g], &QCheckBox::toggled, this, [this, g] { CheckGrupos(g); });
    // Runs at each change of the text, by typing or by setText. Typing 254 into an empty field
    // calls Edit3Change three times, with the field at 2, 25 and 254, so the handler sees
    // unfinished numbers and, after clearing, an empty text.
    for (int s = 0; s < static_cast<int>(record::SceneCount); ++s)
        connect(SceneEdit[s], &QLineEdit::textChanged, this, [this, s] { Edit3Change(s); });

    ConnectTreeAndGrid();
}

void TForm1::ConnectTreeAndGrid()
{
    // The tree's click, key and mouse-up events arrive through the event
    // filter so that they run in the order the handlers rely on: the click
    // handling first, then the multi-selection check.
    TreeView1->viewport()->installEventFilter(this);
    // Both filters are needed: a scroll area receives mouse events on its viewport, while key
    // events go to the tree widget itself, which has the focus.
    TreeView1->installEventFilter(this);
    connect(GridGrupos, &QTableWidget::cellClicked, this, &TForm1::GridGruposClick);
}

// Watches the tree's events without consuming them. The handlers are queued with zero-delay
// timers, so they run after the tree has processed the event and see the new selection, not the
// old one. Passing this as context drops a queued call if the form is destroyed first.
bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == TreeView1->viewport()) {
        if (event->type() == QEvent::MouseButtonRelease) {
            // One callback runs both handlers, so no other event can get in between them. The
            // mouse button is not checked: a release of the right button gets here as well.
            QTimer::singleShot(0, this, [this] {
                TreeView1Click();
                TreeView1MouseUp();
            });
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            // A double click arrives as press, release, double click, release. The click pair
            // therefore runs before this handler and once more after it.
            QTimer::singleShot(0, this, &TForm1::TreeView1DblClick);
        }
    } else if (watched == TreeView1 && event->type() == QEvent::KeyRelease) {
        // The key is read now because the event object no longer exists when the queued call runs;
        // the lambda carries the number, not the pointer.
        const int key = static_cast<QKeyEvent*>(event)->key();
        QTimer::singleShot(0, this, [this, key] { TreeView1KeyUp(key); });
    }
    // The base class returns false here, which lets the event go on to the tree. Returning true
    // would stop the tree from handling its own clicks and keys.
    return QWidget::eventFilter(watched, event);
}
