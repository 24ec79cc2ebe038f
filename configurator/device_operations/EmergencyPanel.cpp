// The emergency panel: an emergency gear's battery, test and level values,
// and its function and duration tests started and stopped. Reached from the
// dimmer panel for a node of device type 1.
#include "configurator/WindowLinePort.h"
#include "configurator/FormBuilders.h"
#include "configurator/Main.h"

#include "operations/DaliFrames.h"
#include "operations/DaliTransaction.h"
#include "configurator/LongOperation.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>

using namespace form_builders;

namespace {
// As wide as the dimmer panel it replaces, so the node editor beside it stays
// whole: the row names wrap in their column rather than push the panel over
// the editor's labels.
constexpr int PanelWidth = 257;
constexpr int Inner = PanelWidth - 16;
constexpr int ValueColumn = 56;  // "unknown" and three digits
constexpr int NameColumn = Inner - ValueColumn - 4;
constexpr int GridRows = 15;
constexpr int RowHeight = 18;
constexpr int GridTop = 30;
}  // namespace

void TForm1::BuildEmergency()
{
    Emergencia->setGeometry(8, 32, PanelWidth, 660);
    Label42 = titleLabel(Emergencia, "Label42", Inner);

    StringGrid2 = make<QTableWidget>(Emergencia, "StringGrid2", GridRows, 2);
    StringGrid2->horizontalHeader()->hide();
    StringGrid2->verticalHeader()->hide();
    StringGrid2->verticalHeader()->setDefaultSectionSize(RowHeight);
    StringGrid2->setColumnWidth(0, NameColumn);
    StringGrid2->setColumnWidth(1, ValueColumn);
    StringGrid2->setWordWrap(true);
    StringGrid2->setTextElideMode(Qt::ElideNone);
    StringGrid2->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGrid2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    makeCellsWithHeaders(StringGrid2, GridRows, 2, palette().button());

    Button22 = button(Emergencia, "Button22", "Start Function Test", 8, 0, Inner, 26);
    Button24 = button(Emergencia, "Button24", "Start Duration Test", 8, 0, Inner, 26);
    Button23 = button(Emergencia, "Button23", "Stop Test", 8, 0, Inner, 26);
    Button25 = button(Emergencia, "Button25", "Close", PanelWidth - 88, 622, 80, 26);
    LayOutEmergency();
}

// The grid is as tall as its rows, the long names wrapped; the test buttons
// follow it.
void TForm1::LayOutEmergency()
{
    StringGrid2->resizeRowsToContents();
    int height = 4;
    for (int r = 0; r < GridRows; ++r)
        height += StringGrid2->rowHeight(r);
    StringGrid2->setGeometry(8, GridTop, Inner, height);
    const int buttons = GridTop + height + 14;
    Button22->move(8, buttons);
    Button24->move(8, buttons + 32);
    Button23->move(8, buttons + 64);
}

void TForm1::BotonEmergenciaClick()
{
    LongOperation op(*this, LongOperation::Cancel::Hidden);
    StringGrid2->item(0, 0)->setText(QStringLiteral("PARAMETER"));
    StringGrid2->item(0, 1)->setText(QStringLiteral("VALUE"));
    for (std::size_t i = 0; i < emergency::ShownReadings; ++i)
        StringGrid2->item(static_cast<int>(i + 1), 0)->setText(QString::fromLatin1(emergency::Queries[i].row));
    for (std::size_t i = 0; i < emergency::UnknownRows.size(); ++i)
        StringGrid2->item(static_cast<int>(emergency::ShownReadings + 1 + i), 0)
            ->setText(QString::fromLatin1(emergency::UnknownRows[i]));
    LayOutEmergency();
    const unsigned a = Record.view(SelectedItem).address();
    DirDali->setText(QString::number(a));
    Label42->setText(QStringLiteral("DALI Emergency Balast (A%1)").arg(a));
    Log("Emergency node " + std::to_string(SelectedItem) + " - Recalling parameters");
    ReadEmergencyParameters();
    // The reconnection put the panels away: nothing to show.
    if (EndedByLostLink("the emergency parameters were not read"))
        return;
    Memo1->hide();
    for (std::size_t i = 0; i < emergency::ShownReadings; ++i)
        StringGrid2->item(static_cast<int>(i + 1), 1)
            ->setText(EmergencyReadings[i] ? QString::number(*EmergencyReadings[i])
                                           : QString::fromLatin1(emergency::Unknown));
    for (std::size_t i = 0; i < emergency::UnknownRows.size(); ++i)
        StringGrid2->item(static_cast<int>(emergency::ShownReadings + 1 + i), 1)
            ->setText(QString::fromLatin1(emergency::Unknown));
    Emergencia->show();
    Emergencia->raise();
    Dimmer->hide();
}

void TForm1::EmergencyTest(std::uint8_t opcode)
{
    LongOperation op(*this, LongOperation::Cancel::Hidden);
    // When a test was started or stopped is part of the site's record.
    if (const std::string words = emergency::TestCommandWords(opcode); !words.empty())
        LogToFile("Emergency node " + std::to_string(SelectedItem) + " - " + words);
    WindowLinePort line(*this);
    emergency::TestCommand(line, Record.view(SelectedItem).address(), opcode);
    EndedByLostLink("the test command may not have reached the gear");
}

// Every reading starts afresh: what this gear does not answer shows as
// unknown, never as the value of a node read before.
void TForm1::ReadEmergencyParameters()
{
    EmergencyReadings = {};
    WindowLinePort line(*this);
    emergency::ReadEmergency(line, Record.view(SelectedItem).address(), EmergencyReadings);
}

void TForm1::Button22Click() { EmergencyTest(dali::emergency::StartFunctionTest); }
void TForm1::Button24Click() { EmergencyTest(dali::emergency::StartDurationTest); }
void TForm1::Button23Click() { EmergencyTest(dali::emergency::StopTest); }

void TForm1::Button25Click()
{
    Emergencia->hide();
    Dimmer->show();
    Dimmer->raise();
}
