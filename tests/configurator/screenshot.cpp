// Renders the main window with a small installation to a PNG:
//   configurator_screenshot OUT.png [view]
// view: "node" (a node selected offline, default), "online" (the same node
// online), "groups" (the node x group grid), "lights" (the installation view),
// "lights-online" (the installation view online).
#include "configurator/Main.h"
#include "configurator/QtPrompter.h"
#include "tests/configurator/WindowFixture.h"

#include <QApplication>
#include <QPixmap>
#include <QTest>
#include <QTreeWidget>

#include <cstdlib>
#include <string>

namespace {

record::ProjectRecord smallInstallation()
{
    record::ProjectRecord rec;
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
    return rec;
}

// The plug-in's side: the project's blocks, and a device connection that
// always succeeds.
std::optional<Bytes> plugIn(BlockStore& store, const Bytes& request)
{
    if (request[0] != static_cast<std::uint8_t>(pipe_msg::Code::Connect))
        return store.respond(request);
    return connectDone(request);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2)
        return 2;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::string view = argc > 2 ? argv[2] : "node";
    // The window loads the installation from a stand-in plug-in, as it
    // does at start-up, and goes online as the user takes it there.
    BlockStore store;
    storeRecord(store, smallInstallation());
    ScriptedPipeServer server([&store](const Bytes& r) { return plugIn(store, r); });
    QtPrompter prompter;
    FakeClock clock;
    TForm1 form(prompter, clock);
    form.show();          // the first showing activates it
    clock.advance(1000);  // the start-up load's timer
    if (view == "online" || view == "lights-online") {
        form_user::click(form, QStringLiteral("DALI_Plug"));
        clock.advance(100);  // the connect attempt's timer
    }
    form.Log("Saving data...");
    form.Log("Node 3 - Switch on");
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
