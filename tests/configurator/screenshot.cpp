// Renders the main window with a small installation to a PNG:
//   configurator_screenshot OUT.png [view]
// view: "node" (a node selected offline, default), "online" (the same node
// online), "groups" (the node x group grid), "lights" (the installation view),
// "lights-online" (the installation view online).
#include "configurator/Main.h"
#include "configurator/QtPrompter.h"

#include <QApplication>
#include <QPixmap>
#include <QTest>
#include <QTreeWidget>

#include <cstdlib>
#include <string>

namespace {

void smallInstallation(record::ProjectRecord& rec)
{
    const std::uint8_t types[] = {0, 6, 1, 4, 6};
    for (std::uint8_t a = 0; a < 5; ++a) {
        rec.view(a).address() = a;
        rec.view(a).deviceType() = types[a];
        rec.view(a).groupMember(a % 2) = 1;
        for (std::size_t s = 0; s < 16; ++s)
            rec.view(a).sceneLevel(s) = static_cast<std::uint8_t>(s * 16);
    }
    rec.view(3).groupMember(5) = 1;
    for (std::uint8_t g : {0, 1, 5})
        rec.ensureGroup(g);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2)
        return 2;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::string view = argc > 2 ? argv[2] : "node";
    QtPrompter prompter;
    TForm1 form(prompter, systemClock(), "\\\\.\\pipe\\screenshot-none");
    form.show();  // the first showing activates it
    smallInstallation(form.Record);
    form.RebuildTree();
    form.Log("Saving data...");
    form.Log("Node 3 - Switch on");
    if (view == "online" || view == "lights-online")
        form.Connected = 1;
    // The view is chosen as the user chooses it: a click on its tree item.
    auto* tree = form.findChild<QTreeWidget*>(QStringLiteral("TreeView1"));
    QTreeWidgetItem* lights = tree->topLevelItem(0);
    QTreeWidgetItem* item = view == "groups"                              ? tree->topLevelItem(1)
                            : view == "lights" || view == "lights-online" ? lights
                                                                          : lights->child(3);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
    QApplication::processEvents();
    return form.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
