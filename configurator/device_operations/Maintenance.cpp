// Maintenance of a commissioned line: a failed gear replaced by a new one
// that takes its address, groups and scenes ("Replace Failed Gear…", in the
// node editor and the tree's context menu), the gears the project knows by
// their identity put back at their addresses after a New Initialization,
// and each gear's identity shown where the gear is.
#include "configurator/Main.h"
#include "configurator/WindowLinePort.h"

#include "configurator/LongOperation.h"
#include "operations/ProjectTransfer.h"
#include "operations/commissioning/KnownAddresses.h"
#include "operations/device/GearReplacement.h"

#include <QAction>
#include <QGroupBox>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

namespace {
constexpr const char* ReplaceCaption = "Replace Failed Gear\u2026";
constexpr const char* AddressTitle = "Address";
}  // namespace

void TForm1::BuildMaintenanceControls()
{
    ButtonReplaceGear = new QPushButton(QString::fromUtf8(ReplaceCaption), GroupBox2);
    ButtonReplaceGear->setObjectName(QStringLiteral("ButtonReplaceGear"));
    ButtonReplaceGear->setGeometry(226, 21, 136, 24);
    ButtonReplaceGear->setToolTip(
        QStringLiteral("The gear at this address has failed and a new one without an address is fitted: give it "
                       "this node's address, groups and scenes"));
    connect(ButtonReplaceGear, &QPushButton::clicked, this, &TForm1::ReplaceGearClick);

    TreeMenu = new QMenu(this);
    TreeMenu->setObjectName(QStringLiteral("TreeMenu"));
    ActionReplaceGear = TreeMenu->addAction(QString::fromUtf8(ReplaceCaption));
    ActionReplaceGear->setObjectName(QStringLiteral("ActionReplaceGear"));
    connect(ActionReplaceGear, &QAction::triggered, this, &TForm1::ReplaceGearClick);
    TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(TreeView1, &QTreeWidget::customContextMenuRequested, this, &TForm1::TreeContextMenu);
}

// The menu works on the node under the pointer, which becomes the selected
// one, as a click would make it.
void TForm1::TreeContextMenu(const QPoint& at)
{
    QTreeWidgetItem* item = TreeView1->itemAt(at);
    const std::uint8_t slot = ItemSlot(item);
    if (slot >= record::NodeSlots)
        return;
    TreeView1->clearSelection();
    TreeView1->setCurrentItem(item);
    item->setSelected(true);
    TreeView1Click();
    ActionReplaceGear->setEnabled(Connected && !LongOperationRunning());
    TreeMenu->popup(TreeView1->viewport()->mapToGlobal(at));
}

void TForm1::ReplaceGearClick()
{
    if (LongOperationRunning() || !RequireConnected())
        return;
    const std::uint8_t node = SelectedItem;
    if (node >= record::NodeSlots || !Record.isUsedNode(node))
        return;
    // Without the project's script block the gear is replaced all the same;
    // only its identity cannot be kept.
    const bool scriptHere = EnsureScript();
    record::ScriptBytes script = ScriptBlock;
    replacement::Result result;
    {
        LongOperation op(*this);
        WindowLinePort line(*this);
        WindowLinePort search(*this, WindowLinePort::Trace::Every, WindowLinePort::Shows::SearchProgress);
        BeginProgress();
        result = replacement::Replace(Record, script, node, line, search);
    }
    if (EndedByLostLink("Replace stopped, the line is as it was left"))
        return;
    if (scriptHere && script != ScriptBlock) {
        ScriptBlock = script;
        ScriptModified = 1;
        ShowIdentities();
        ShowIdentityInEditor(node);
    }
}

void TForm1::KeepKnownAddresses()
{
    if (!EnsureScript() || !record::KnowsAnyGear(ScriptBlock))
        return;
    std::vector<known_addresses::Found> found;
    {
        LongOperation reading(*this);
        Log("Reading the gears' identities");
        WindowLinePort line(*this);
        found = known_addresses::ReadFound(Record, line);
    }
    if (LinkLost)
        return;
    if (CancelRequested) {
        Log(known_addresses::ReadingCancelledLine);
        return;
    }
    const known_addresses::Plan plan = known_addresses::PlanReturns(PreviousProject, ScriptBlock, found);
    for (const std::string& line : known_addresses::NotKeptLines(plan))
        Log(line);
    if (plan.knownElsewhere > 0) {
        raise();
        activateWindow();
        const bool back = Answered(known_addresses::PutBackQuestion(plan.knownElsewhere), std::string(),
                                   PromptButtons::YesNo, PromptAnswer::Yes) == PromptAnswer::Yes &&
                          !closed_;
        if (back) {
            LongOperation moving(*this, LongOperation::Cancel::Hidden);
            WindowLinePort line(*this);
            found = known_addresses::Moved(found, plan.moves, known_addresses::PutBack(Record, plan, line));
        }
        if (LinkLost)
            return;
    }
    if (known_addresses::KeepFound(ScriptBlock, found))
        ScriptModified = 1;
}

bool TForm1::EnsureScript()
{
    // A block this run changed was fetched before it was changed.
    if (ScriptLoaded || ScriptModified)
        return true;
    if (PluginGone || transfer::loadScript(pipe_, ScriptBlock) != pipe_msg::ScriptBlocks.size())
        return false;
    ScriptLoaded = 1;
    ShowIdentities();
    return true;
}

std::string TForm1::IdentityLine(unsigned a) const
{
    if (!ScriptLoaded && !ScriptModified)
        return {};
    const std::optional<record::GearIdentity> identity = record::KnownIdentity(ScriptBlock, a);
    return identity ? record::IdentityText(*identity) : std::string();
}

void TForm1::ShowIdentities()
{
    QTreeWidgetItem* lights = LightsRoot();
    for (int i = 0; lights && i < lights->childCount(); ++i) {
        const std::uint8_t slot = ItemSlot(lights->child(i));
        if (slot < record::NodeSlots)
            lights->child(i)->setToolTip(0, QString::fromStdString(IdentityLine(slot)));
    }
}

// The Address box's title names the gear the project knows at the address.
void TForm1::ShowIdentityInEditor(std::uint8_t slot)
{
    if (slot < record::NodeSlots && !LongOperationRunning())
        EnsureScript();
    const std::string identity = slot < record::NodeSlots ? IdentityLine(slot) : std::string();
    GroupBox2->setTitle(QString::fromLatin1(AddressTitle) +
                        (identity.empty() ? QString() : QStringLiteral(" \u2014 ") + QString::fromStdString(identity)));
}
