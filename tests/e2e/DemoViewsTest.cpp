// The demo as the README walks through it, view by view, on the demo line
// behind the real host and plug-in: offline with the stored installation,
// online after "Detect", the dimmer panel, the emergency panel and the node
// x group grid. With LUMAR_SCREENSHOT_DIR set each view is saved there as
// view-<name>.png; scripts/screenshots.sh makes the README's pictures so.
#include "tests/e2e/LiveSession.h"

#include "gateway/LineFile.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>

namespace e2e {
namespace {

constexpr int EmergencyNode = 3;  // the demo line's emergency gear
constexpr int DemoAddressedGears = 5;

void Show(LiveSession& session, const std::string& name)
{
    QCoreApplication::processEvents();
    session.Screenshot("view-" + name);
}

TEST(DemoViews, TheReadmesWalkThroughTheDemo)
{
    RunFolder kept;  // the project the first run stored, for the second
    const std::string storedProject = kept.file("project.db");
    {
        LiveSession online(DemoLine());
        ASSERT_TRUE(online.Started());
        TForm1& form = online.form();
        ASSERT_TRUE(online.GoOnline());
        online.prompter.expect(DetectCaution, PromptAnswer::Ok);
        for (int a = 0; a < DemoAddressedGears; ++a)
            online.prompter.expect("Node " + std::to_string(a) + " detected but not present in previus project, add?",
                                   PromptAnswer::Yes);
        form_user::click(form, "Detect");
        ASSERT_EQ(form.Project().countNodes(), static_cast<std::size_t>(DemoAddressedGears));
        ASSERT_EQ(form_user::lightsRoot(form)->childCount(), DemoAddressedGears);
        form_user::clickItem(form_user::lightsRoot(form)->child(0));
        ASSERT_TRUE(form_user::control<QFrame>(form, "EditNodo")->isVisible());
        Show(online, "online");

        form_user::doubleClickItem(form_user::lightsRoot(form)->child(0));
        ASSERT_TRUE(form_user::control<QGroupBox>(form, "Dimmer")->isVisible());
        Show(online, "dimmer");
        form_user::click(form, "Cerrar");

        form_user::doubleClickItem(form_user::lightsRoot(form)->child(EmergencyNode));
        ASSERT_TRUE(form_user::control<QPushButton>(form, "BotonEmergencia")->isVisible())
            << "the demo's emergency gear";
        form_user::click(form, "BotonEmergencia");
        ASSERT_TRUE(form_user::control<QGroupBox>(form, "Emergencia")->isVisible());
        EXPECT_EQ(form_user::control<QTableWidget>(form, "StringGrid2")->item(1, 1)->text().toStdString(), "254")
            << "battery charge";
        Show(online, "emergency");
        form_user::click(form, "Button25");
        form_user::click(form, "Cerrar");

        // The demo's LED modules are in groups 0 and 1: read them into the
        // installation, then look at the grid.
        form_user::clickItem(form_user::lightsRoot(form));
        form_user::click(form, "BotonRecallGruposTodos");
        form_user::clickItem(form_user::groupsRoot(form));
        ASSERT_TRUE(form_user::control<QGroupBox>(form, "GroupDALIGroup")->isVisible());
        EXPECT_EQ(form_user::groupsRoot(form)->childCount(), 2);
        Show(online, "groups");

        ASSERT_EQ(online.Finish(true), 0);
        // "O.K." stored the five nodes: slots 0 to 4 enabled, 5 not.
        const std::string dump = online.Dump();
        for (int slot = 0; slot <= DemoAddressedGears; ++slot) {
            const std::string line =
                "param " + std::to_string(1130 + slot) + "\t" + (slot < DemoAddressedGears ? "1" : "0") + "\n";
            EXPECT_NE(dump.find(line), std::string::npos) << line;
        }
        std::filesystem::copy_file(online.projectFile(), storedProject);
    }
    LiveSession offline(DemoLine(), nullptr, nullptr, storedProject);
    ASSERT_TRUE(offline.Started());
    TForm1& form = offline.form();
    ASSERT_EQ(form_user::lightsRoot(form)->childCount(), DemoAddressedGears) << "the next run shows them again";
    form_user::clickItem(form_user::lightsRoot(form)->child(0));
    ASSERT_TRUE(form_user::control<QFrame>(form, "PanelConnectPlease")->isVisible() ||
                form_user::control<QFrame>(form, "EditNodo")->isVisible());
    Show(offline, "offline");
}

}  // namespace
}  // namespace e2e
