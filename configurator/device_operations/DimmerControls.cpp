// The dimmer panel's controls: it stands in the left column, over the tree
// and the log, while it is shown.
#include "configurator/FormBuilders.h"
#include "configurator/Main.h"

#include <QFont>
#include <QHeaderView>
#include <QSlider>
#include <QTableWidget>

using namespace form_builders;

namespace {
constexpr int PanelWidth = 257;
// The 8 pixel margin on either side: 257 - 16 leaves 241 for each box and for the grid.
constexpr int Inner = PanelWidth - 16;
// Paired by index with StatusValueNames below and with the texts from gear::StatusTexts, which
// ReadGearParameters writes by position. Reordering one of the three alone would put a value
// beside the wrong caption.
const char* const StatusCaptions[8] = {"Ready",        "Lamp on",      "Lamp Failure",    "Limit violation",
                                       "Scene active", "Reset values", "Address missing", "Power On Level"};
// The form names of the labels that show the status values, row by row.
const char* const StatusValueNames[8] = {"Label11", "Label12", "Label13", "Label14",
                                         "Label15", "Label16", "Label18", "Label19"};
}  // namespace

void TForm1::BuildDimmer()
{
    Dimmer->setGeometry(8, 34, PanelWidth, 660);
    Label21 = titleLabel(Dimmer, "Label21", Inner);

    Status = box(Dimmer, "Status", "Status", 8, 28, Inner, 156);
    for (int row = 0; row < 8; ++row) {
        label(Status, StatusCaptions[row], 10, 20 + 16 * row, 130, 16);
        QLabel* value = label(Status, "", 150, 20 + 16 * row, 80, 16);
        value->setObjectName(QString::fromLatin1(StatusValueNames[row]));
        StatusValues[static_cast<std::size_t>(row)] = value;
    }

    // Row 0 carries the captions, so gear::Parameters[r] stands in row r + 1. The three columns
    // take 128 + 56 + 52 = 236 of the 241 pixels; with both scroll bars off, anything wider would
    // be cut.
    StringGrid1 = make<QTableWidget>(Dimmer, "StringGrid1", 8, 3);
    StringGrid1->setGeometry(8, 190, Inner, 8 * 18 + 4);
    StringGrid1->horizontalHeader()->hide();
    StringGrid1->verticalHeader()->hide();
    StringGrid1->verticalHeader()->setDefaultSectionSize(18);
    StringGrid1->setColumnWidth(0, 128);
    StringGrid1->setColumnWidth(1, 56);
    StringGrid1->setColumnWidth(2, 52);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    StringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A QTableWidget cell has no item until one is set, and the panel's code writes through
    // item(row, column) without a null check, so the cells must exist before the panel is first
    // opened.
    makeCellsWithHeaders(StringGrid1, 8, 3, palette().button());
    // Starts on the first parameter: ShowParameterRow ignores row 0 and an empty selection.
    StringGrid1->setCurrentCell(1, 1);

    group12 = box(Dimmer, "group12", "", 8, 342, Inner, 84);
    Label20 = make<QLabel>(group12, "Label20");
    Label20->setGeometry(10, 20, 60, 18);
    TrackBar1 = make<QSlider>(group12, "TrackBar1", Qt::Horizontal);
    TrackBar1->setGeometry(8, 40, Inner - 16, 22);
    // Only a starting range: ShowParameterRow sets the maximum anew for the row chosen.
    TrackBar1->setRange(0, dali::MaxLevel);
    TrackBar1->setTickPosition(QSlider::NoTicks);
    Button16 = button(group12, "Button16", "Send Command", Inner - 110, 14, 100, 24);

    Test = box(Dimmer, "Test", "Check Configuration", 8, 432, Inner, 180);
    for (std::size_t i = 0; i < gear::TestCommands.size(); ++i) {
        const gear::TestCommand& t = gear::TestCommands[i];
        const int column = static_cast<int>(i % 2);
        const int row = static_cast<int>(i / 2);
        // Two to a row: i = 3 lands in column 1, row 1, at x 124, y 46. The ninth, i = 8, has row
        // 4 to itself and takes the full width. TestButtons keeps the order of gear::TestCommands,
        // the table TestCommandClick indexes.
        TestButtons[i] = button(Test, t.control, t.caption, 8 + column * 116, 18 + row * 28, i == 8 ? Inner - 16 : 112);
    }
    ComboBox1 = combo(Test, "ComboBox1", 8, 18 + 5 * 28, Inner - 16);
    // Added from 0 upwards because ComboBox1Click sends the entry's index as the scene number.
    for (int scene = 0; scene < static_cast<int>(record::SceneCount); ++scene)
        ComboBox1->addItem(QStringLiteral("Recall Scene %1").arg(scene));
    ComboBox1->setCurrentIndex(0);

    BotonEmergencia = button(Dimmer, "BotonEmergencia", "Emergency Parameters", 8, 622, 150, 26);
    Cerrar = button(Dimmer, "Cerrar", "Close", PanelWidth - 88, 622, 80, 26);
}
