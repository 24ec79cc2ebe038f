// The dimmer and emergency panels against the simulated line: what they show
// of the node they were opened for, and how they give way when the link
// changes.
#include "tests/configurator/LineFixture.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

namespace {

using namespace record;

class Panels : public LineWindowTest {
protected:
    // Two emergency lights: the one at 1 answers everything, the one at 2
    // leaves some queries unanswered.
    void Start(const std::vector<std::uint8_t>& unansweredAt2)
    {
        gateway::LineFile file = LineWithGears({{1, 1}, {2, 1}});
        file.gears[0].maxLevel = 250;
        file.gears[0].emergency.durationTestResult = 17;
        file.gears[1].minLevel = 30;
        file.gears[1].ignoredQueries = unansweredAt2;
        StartOnline(file, ProjectWith({{1, 1}, {2, 1}}));
    }
    void OpenDimmer(int child)
    {
        SelectItem(lightsRoot()->child(child));
        click("ButtonDALIParams");
        ASSERT_TRUE(control<QGroupBox>("Dimmer")->isVisible());
    }
    void OpenEmergency(int child)
    {
        OpenDimmer(child);
        click("BotonEmergencia");
        ASSERT_TRUE(control<QGroupBox>("Emergencia")->isVisible());
    }
    void CloseEmergency()
    {
        click("Button25");
        click("Cerrar");
    }
    std::string DimmerCell(int row) const
    {
        return control<QTableWidget>("StringGrid1")->item(row, 1)->text().toStdString();
    }
    std::string EmergencyCell(int row) const
    {
        return control<QTableWidget>("StringGrid2")->item(row, 1)->text().toStdString();
    }
};

// Rows: actual, max, min, power on, system failure, fade time, fade rate.
TEST_F(Panels, AnUnansweredDimmerReadingShowsUnknownNotTheNodeReadBefore)
{
    Start({0x90, 0xA1});  // QUERY STATUS, QUERY MAX LEVEL
    OpenDimmer(0);
    EXPECT_EQ(DimmerCell(2), "250");
    EXPECT_EQ(control<QLabel>("Label11")->text().toStdString(), "Ok");
    click("Cerrar");

    OpenDimmer(1);
    EXPECT_EQ(control<QLabel>("Label21")->text().toStdString(), "DALI (A2)");
    EXPECT_EQ(DimmerCell(2), "unknown");
    EXPECT_EQ(DimmerCell(3), "30") << "an answered reading shows";
    for (QLabel* value : form_user::statusValues(*form))
        EXPECT_EQ(value->text().toStdString(), "unknown");
    Screenshot("dimmer-unknown");
}

TEST_F(Panels, AnUnansweredEmergencyReadingShowsUnknownNotTheNodeReadBefore)
{
    Start({0xF3});  // QUERY DURATION TEST RESULT
    OpenEmergency(0);
    EXPECT_EQ(EmergencyCell(2), "17");
    CloseEmergency();

    OpenEmergency(1);
    EXPECT_EQ(control<QLabel>("Label42")->text().toStdString(), "DALI Emergency Balast (A2)");
    EXPECT_EQ(EmergencyCell(2), "unknown");
    EXPECT_EQ(EmergencyCell(1), "254") << "an answered reading shows";
}

// A test command is its frame alone: the panel reads nothing after it, and
// shows what it read when it opened.
TEST_F(Panels, ATestCommandSendsItsFrameAndReadsNothingAfterIt)
{
    Start({});
    OpenDimmer(0);
    EXPECT_EQ(DimmerCell(1), "250") << "at its power-on level, below its maximum";

    const std::size_t from = RequestCount();
    click(gear::TestCommands[0].control);  // Off
    EXPECT_EQ(FramesSince(from), std::vector<std::string>{"AA 03 00"});
    EXPECT_EQ(DimmerCell(1), "250") << "not read again";
    EXPECT_EQ(logLines().back(), "Node 1 - Sending off");

    const std::size_t fromScene = RequestCount();
    choose("ComboBox1", 2);
    EXPECT_EQ(FramesSince(fromScene), std::vector<std::string>{"AA 03 12"});
    EXPECT_EQ(logLines().back(), "Node 1 - recall scene 2");
}

// Going offline, or connecting again (as after a lost link), while a
// node's panel is open puts the panel away and brings back the tree and the
// log.
struct LinkChange {
    const char* name;
    bool emergency;  // the emergency panel open rather than the dimmer's
    std::function<void(TForm1&)> act;
};

void PrintTo(const LinkChange& c, std::ostream* os) { *os << c.name; }

class PanelsOnLinkChange : public Panels, public ::testing::WithParamInterface<LinkChange> {};

TEST_P(PanelsOnLinkChange, BringBackTheTreeAndTheLog)
{
    Start({});
    if (GetParam().emergency)
        OpenEmergency(0);
    else
        OpenDimmer(0);
    GetParam().act(*form);
    EXPECT_FALSE(control<QGroupBox>("Dimmer")->isVisible());
    EXPECT_FALSE(control<QGroupBox>("Emergencia")->isVisible());
    EXPECT_TRUE(control<QFrame>("Panel1")->isVisible());
    EXPECT_TRUE(control<QPlainTextEdit>("Memo1")->isVisible());
    EXPECT_TRUE(control<QTreeWidget>("TreeView1")->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Window, PanelsOnLinkChange,
    ::testing::Values(LinkChange{"DisconnectFromTheDimmer", false, [](TForm1& f) { form_user::click(f, "DALI_Plug"); }},
                      LinkChange{"DisconnectFromTheEmergencyPanel", true,
                                 [](TForm1& f) { form_user::click(f, "DALI_Plug"); }},
                      LinkChange{"ConnectAgainFromTheDimmer", false, [](TForm1& f) { f.ConnectAttempt(); }},
                      LinkChange{"ConnectAgainFromTheEmergencyPanel", true, [](TForm1& f) { f.ConnectAttempt(); }}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace

namespace {

// The emergency panel takes the dimmer panel's column: the node editor beside
// it keeps every label uncovered, and the panel's own row names are shown
// whole, on a large screen and in a window fitted to a 1280 x 720 screen at
// scale 1.5.
TEST_F(Panels, TheEmergencyPanelLeavesTheNodeEditorsLabelsUncoveredAndShowsItsRowsWhole)
{
    Start({});
    const std::pair<const char*, QRect> screens[] = {
        {"1x", QRect(0, 0, 1920, 1080)},
        {"1.5x", QRect(0, 0, 853, 480)},
    };
    for (const auto& [name, screen] : screens) {
        SCOPED_TRACE(name);
        form->FitInto(screen);
        OpenEmergency(0);
        QCoreApplication::processEvents();
        ASSERT_TRUE(control<QFrame>("EditNodo")->isVisible()) << "the node editor stays beside the panel";
        const QRect panel(control<QGroupBox>("Emergencia")->mapTo(form.get(), QPoint(0, 0)),
                          control<QGroupBox>("Emergencia")->size());
        const auto labels = control<QFrame>("EditNodo")->findChildren<QLabel*>();
        ASSERT_FALSE(labels.isEmpty());
        for (QLabel* label : labels) {
            if (!label->isVisibleTo(form.get()))
                continue;
            const QRect at(label->mapTo(form.get(), QPoint(0, 0)), label->size());
            EXPECT_FALSE(panel.intersects(at)) << label->text().toStdString();
        }
        QTableWidget* grid = control<QTableWidget>("StringGrid2");
        EXPECT_LE(grid->geometry().bottom(), control<QPushButton>("Button22")->geometry().top())
            << "the buttons below the grid";
        EXPECT_LE(grid->geometry().right(), control<QGroupBox>("Emergencia")->width());
        for (int row = 0; row < grid->rowCount(); ++row) {
            const QString rowName = grid->item(row, 0)->text();
            const QRect cell = grid->visualItemRect(grid->item(row, 0));
            const QRect needed =
                grid->fontMetrics().boundingRect(QRect(0, 0, cell.width() - 6, 1000), Qt::TextWordWrap, rowName);
            EXPECT_LE(needed.height(), cell.height()) << rowName.toStdString();
            EXPECT_LE(needed.width(), cell.width()) << rowName.toStdString();
        }
        Screenshot(std::string("emergency-") + name);
        CloseEmergency();
    }
}

}  // namespace
