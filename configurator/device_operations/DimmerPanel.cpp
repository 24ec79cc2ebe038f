// The dimmer panel: one gear on the live line, its status and its level and
// fade parameters read and written, and single test commands.
#include "configurator/Main.h"
#include "configurator/WindowLinePort.h"

#include "operations/DaliCommands.h"
#include "configurator/LongOperation.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTreeWidget>

namespace {
QString ValueText(const gear::Value& v) { return v ? QString::number(*v) : QString::fromLatin1(gear::Unknown); }
}  // namespace

void TForm1::TreeView1DblClick()
{
    QTreeWidgetItem* item = SelectedTreeItem();
    // Only direct children of the lights root open the panel; the root itself, other branches and
    // an empty selection are ignored.
    if (!item || !item->parent() || item->parent() != LightsRoot())
        return;
    const std::uint8_t slot = ItemSlot(item);
    if (slot == record::NoSlot || slot >= record::NodeSlots)
        return;
    // The panel's commands keep no address of their own: each looks it up in Record through
    // SelectedItem when it sends.
    SelectedItem = slot;
    if (!RequireConnected())
        return;
    LongOperation op(*this, LongOperation::Cancel::Hidden);
    GroupBox5->hide();
    GroupBox5->setEnabled(false);
    Panel1->hide();
    BotonGrupos->show();
    Log("Node " + std::to_string(SelectedItem) + " - Recalling parameters");
    const unsigned a = Record.view(SelectedItem).address();
    // The way to the emergency panel is offered only when the record gives the node that device
    // type; the gear is not asked here.
    BotonEmergencia->setVisible(Record.view(SelectedItem).deviceType() == record::DeviceTypeEmergency);
    DirDali->setText(QString::number(a));

    StringGrid1->item(0, 0)->setText(QStringLiteral("PARAMETER"));
    StringGrid1->item(0, 1)->setText(QStringLiteral("VALUE"));
    StringGrid1->item(0, 2)->setText(QStringLiteral("Value"));
    for (std::size_t r = 0; r < gear::ParameterRows; ++r)
        StringGrid1->item(static_cast<int>(r + 1), 0)->setText(QString::fromLatin1(gear::Parameters[r].name));
    Label21->setText(QStringLiteral("DALI (A%1)").arg(a));

    // All three readings come before Dimmer->show(). The show event makes the colour box visible
    // according to ColourGearOpen, which ReadGearColour sets; shown earlier, the panel would go by
    // the gear opened before.
    ReadGearParameters();
    ReadGearIdentity();
    ReadGearColour();
    // The reconnection put the panels away: nothing to show.
    if (EndedByLostLink("the gear's parameters were not read"))
        return;
    Memo1->hide();
    // Needs the value column already filled, since it takes the slider's position from the cell's
    // text.
    ShowParameterRow();
    Dimmer->show();
    Dimmer->raise();
    ProgressBar1->hide();
}

// Works on the item selected in the tree, with the same checks as a double click.
void TForm1::ButtonDALIParamsClick() { TreeView1DblClick(); }

void TForm1::CerrarClick()
{
    // Hiding the panel also hides the identification and colour boxes, through the event filter
    // installed on Dimmer.
    Dimmer->hide();
    Panel1->show();
    Memo1->show();
}

// Puts away whichever panel is open: hiding one that is already hidden does nothing, so the caller
// need not know which it was.
void TForm1::ClosePanels()
{
    Emergencia->hide();
    CerrarClick();
}

// Every reading starts afresh: what this gear does not answer shows as
// unknown, never as the value of a node read before.
void TForm1::ReadGearParameters()
{
    LastReadings = {};
    WindowLinePort line(*this);
    // Fills in only what the gear answers; the reset above leaves the rest empty, and ValueText
    // turns an empty value into the "unknown" text.
    gear::ReadGear(line, Record.view(SelectedItem).address(), LastReadings);
    if (LastReadings.status) {
        const std::array<std::string, 8> texts = gear::StatusTexts(*LastReadings.status);
        for (std::size_t i = 0; i < texts.size(); ++i)
            StatusValues[i]->setText(QString::fromStdString(texts[i]));
    } else {
        for (QLabel* value : StatusValues)
            value->setText(QString::fromLatin1(gear::Unknown));
    }
    // Each table row holds a pointer to a member of the readings, so one loop serves all
    // parameters: row r names the field, and its value goes to grid row r + 1.
    for (std::size_t r = 0; r < gear::ParameterRows; ++r)
        StringGrid1->item(static_cast<int>(r + 1), 1)->setText(ValueText(LastReadings.*gear::Parameters[r].value));
}

void TForm1::ShowParameterRow()
{
    const int row = StringGrid1->currentRow();
    // Row 0 is the caption row and -1 means no current cell; either leaves the slider and its
    // title as they were.
    if (row < 1 || row > static_cast<int>(gear::ParameterRows))
        return;
    const gear::ParameterRow& p = gear::Parameters[static_cast<std::size_t>(row - 1)];
    // The maximum must be set before the value. If the row before allowed only 15, a value of 200
    // set first would be clamped to 15 and stay there after the range had grown.
    TrackBar1->setMaximum(p.maximum);
    const QString value = StringGrid1->item(row, 1)->text();
    Label20->setText(value);
    // Text that is no number converts to 0, so a parameter the gear did not answer puts the slider
    // at its lower end.
    TrackBar1->setValue(value.toInt());  // the track bar clamps into its range
    group12->setTitle(QString::fromLatin1(p.caption));
}

// Moving the slider only changes the number shown; nothing goes to the gear until Button16Click.
void TForm1::TrackBar1Change() { Label20->setText(QString::number(TrackBar1->value())); }

// A test command is the one frame: the panel keeps what it read when it
// opened, and reads the gear again only when it is opened again.
void TForm1::TestCommandClick(std::size_t command)
{
    // The index is the button's place in gear::TestCommands; at() throws on one outside the table
    // rather than reading past it.
    const gear::TestCommand& t = gear::TestCommands.at(command);
    LongOperation op(*this, LongOperation::Cancel::Hidden);
    WindowLinePort line(*this);
    line.sendFrame(gear::TestCommandFrame(t, Record.view(SelectedItem).address()), 1);
    Log("Node " + std::to_string(SelectedItem) + t.logText);
    EndedByLostLink("the command may not have reached the gear");
}

void TForm1::ComboBox1Click()
{
    // The entries were added in scene order from 0, so the index is the scene number: the fourth
    // entry recalls scene 3.
    const int scene = ComboBox1->currentIndex();
    LongOperation op(*this, LongOperation::Cancel::Hidden);
    WindowLinePort line(*this);
    line.sendFrame(gear::SceneRecallFrame(Record.view(SelectedItem).address(), static_cast<unsigned>(scene)), 1);
    Log("Node " + std::to_string(SelectedItem) + " - recall scene " + std::to_string(scene));
    EndedByLostLink("the command may not have reached the gear");
}

void TForm1::Button16Click()
{
    LongOperation op(*this, LongOperation::Cancel::Hidden);
    const auto level = static_cast<std::uint8_t>(TrackBar1->value());
    const unsigned a = Record.view(SelectedItem).address();
    WindowLinePort line(*this);
    const int row = StringGrid1->currentRow();
    const bool rowSelected = row >= 1 && row <= static_cast<int>(gear::ParameterRows);
    // With no parameter row current, p stays null and is still passed to ParameterWriteFrames,
    // which gets the address and level alone; the grid and the node's log line are then left out.
    const gear::ParameterRow* p = rowSelected ? &gear::Parameters[static_cast<std::size_t>(row - 1)] : nullptr;
    // The frames go out in the order returned. DALI stores a parameter from a data register loaded
    // beforehand, so the order carries meaning.
    for (const dali::Frame& f : gear::ParameterWriteFrames(p, a, level))
        line.sendFrame(f, 1);
    if (p) {
        // Shows the level that was sent, not one read back; the gear's own value appears when the
        // panel is opened again.
        StringGrid1->item(row, 1)->setText(QString::number(level));
        Log("Node " + std::to_string(SelectedItem) + p->logText);
    }
    EndedByLostLink("the command may not have reached the gear");
    setEnabled(true);
}
