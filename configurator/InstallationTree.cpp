// The installation tree, adding and deleting nodes and groups by hand, and
// the node x group grid. The tree holds no data of its own: it is rebuilt from
// the record after every change, and an item's slot is found from its
// position among its siblings.
#include "configurator/Main.h"

#include "configurator/LongOperation.h"
#include "operations/device/NodeParameters.h"

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

namespace {
constexpr int RightColumnLeft = 272;
}

// Both roots are found by position alone, so ClearTree must create the lights root first and the
// groups root second.
QTreeWidgetItem* TForm1::LightsRoot() const { return TreeView1->topLevelItem(0); }
QTreeWidgetItem* TForm1::GroupsRoot() const { return TreeView1->topLevelItem(1); }

void TForm1::ClearTree()
{
    pendingNodes_.clear();
    TreeView1->clear();
    new QTreeWidgetItem(TreeView1, {QStringLiteral("DALI Lights")});
    new QTreeWidgetItem(TreeView1, {QStringLiteral("DALI Groups")});
}

// Children are appended in ascending slot order with free slots skipped, the order ItemSlot relies
// on to get back from a position to a slot. Clearing the tree deletes its items, so an item
// pointer taken before this call must not be used after it.
void TForm1::RebuildTree()
{
    ClearTree();
    QTreeWidgetItem* lights = LightsRoot();
    QTreeWidgetItem* groups = GroupsRoot();
    for (std::size_t s = 0; s < record::SlotCount; ++s) {
        if (Record.isFree(s))
            continue;
        const unsigned address = Record.view(s).address();
        if (s < record::NodeSlots)
            new QTreeWidgetItem(lights,
                                {QString::fromStdString(record::nodeCaption(Record.view(s).deviceType(), address))});
        else
            new QTreeWidgetItem(groups, {QString::fromStdString(record::groupCaption(address))});
    }
    ShowIdentities();
    TreeView1->expandAll();
    ShowChange(TreeView1);
}

// Gives NoSlot for null and for the two roots, which have no parent. Otherwise the item's position
// counts used slots: with nodes in slots 0, 2 and 5, the child at position 1 is slot 2. This holds
// only while the tree matches the record.
std::uint8_t TForm1::ItemSlot(QTreeWidgetItem* item) const
{
    if (!item || !item->parent())
        return record::NoSlot;
    const auto position = static_cast<std::size_t>(item->parent()->indexOfChild(item));
    if (item->parent() == LightsRoot())
        return Record.findNodeSlot(position);
    if (item->parent() == GroupsRoot())
        return Record.findGroupSlot(position);
    return record::NoSlot;
}

// The current item can be one that is not selected, for instance after Ctrl+click deselects it;
// then the first selected item is taken, or null if there is none.
QTreeWidgetItem* TForm1::SelectedTreeItem() const
{
    QTreeWidgetItem* current = TreeView1->currentItem();
    if (current && current->isSelected())
        return current;
    const auto selected = TreeView1->selectedItems();
    return selected.isEmpty() ? nullptr : selected.front();
}

void TForm1::SelectRoot(QTreeWidgetItem* root)
{
    TreeView1->clearSelection();
    TreeView1->setCurrentItem(root);
    root->setSelected(true);
}

// ---- click handling ------------------------------------------------------------

void TForm1::TreeView1Click()
{
    // Undoes what ShowEditorForSlot may have left for an offline node: BotonGrupos hidden and the
    // connect panel moved down to 510.
    GroupBox5->hide();
    GroupBox5->setEnabled(false);
    BotonGrupos->show();
    PanelConnectPlease->move(PanelConnectPlease->x(), 384);
    QTreeWidgetItem* item = SelectedTreeItem();
    if (!item)
        return;
    PanelConnectPlease->hide();

    if (item == LightsRoot()) {
        EditNodo->hide();
        GroupDALIGroup->hide();
        if (Connected) {
            MoveInRightColumn(GroupDALILight, RightColumnLeft, 72);
            GroupDALILight->show();
        } else {
            PanelConnectPlease->show();
        }
        return;
    }
    // Unlike the lights panel, the groups panel shows whether or not there is a connection.
    if (item == GroupsRoot()) {
        EditNodo->hide();
        GroupDALILight->hide();
        MoveInRightColumn(GroupDALIGroup, RightColumnLeft, 28);
        GroupDALIGroup->show();
        return;
    }

    GroupDALILight->hide();
    GroupDALIGroup->hide();
    const std::uint8_t slot = ItemSlot(item);
    if (slot == record::NoSlot)
        return;
    SelectedItem = slot;
    GroupBox3->show();
    ShowEditorForSlot(slot);
    ShowIdentityInEditor(slot);
    FillEditorFromSlot(slot);
    EditNodo->show();
    // Slot and address are separate numbers: group 3 added by hand lies in slot FirstGroupSlot + 3
    // but has address 3. SelectedItem keeps the first, SelectedAddress the second.
    const int address = Record.view(slot).address();
    DirDali->setText(QString::number(address));
    SelectedAddress = address;
}

// Which boxes of the node editor show, and where, for a node or a group slot
// in the current mode.
void TForm1::ShowEditorForSlot(std::uint8_t slot)
{
    const bool isGroup = slot >= record::FirstGroupSlot;
    if (Connected) {
        PanelConnectPlease->hide();
        GroupLocalize->show();
        // A group has no short address to change, and the Address box would
        // lie under the Parameters box: it shows for nodes only.
        GroupBox2->setVisible(!isGroup);
        GroupBox3->show();
        for (QPushButton* b : {BotonGrupos, BotonEnviarGrupos, Button27, ButtonEnviaEscenasNodo})
            b->show();
        GroupBox5->move(0, 240);
        // A group's boxes start at 10 and a node's at 72, since only a node shows the Address box.
        // GroupBox5 is not hidden here for a group: TreeView1Click has done so before calling.
        if (isGroup) {
            GroupLocalize->move(0, 122);
            GroupBox3->move(0, 10);
        } else {
            GroupBox5->show();
            GroupBox5->setEnabled(true);
            GroupLocalize->move(0, 182);
            GroupBox3->move(0, 72);
        }
        return;
    }
    PanelConnectPlease->show();
    PanelConnectPlease->raise();
    GroupLocalize->hide();
    GroupBox2->hide();
    GroupBox3->move(0, 8);
    GroupBox3->show();
    if (!isGroup) {
        GroupBox5->show();
        GroupBox5->setEnabled(true);
        GroupBox5->move(0, 122);
        // TreeView1Click shows BotonGrupos again at the next click, but the other three come back
        // here only through the connected branch.
        for (QPushButton* b : {BotonGrupos, BotonEnviarGrupos, Button27, ButtonEnviaEscenasNodo})
            b->hide();
        PanelConnectPlease->move(PanelConnectPlease->x(), 510);
    }
}

// Values of the editor's controls from the slot; no change handler may store
// anything while this runs.
void TForm1::FillEditorFromSlot(std::uint8_t slot)
{
    // Setting a combo box's index from code emits the same change signal as a user's choice, so
    // the scope must open before the first control is filled and last to the end of the function.
    FillingScope filling(*this);
    FillGroupsAndScenes();
    const auto shown = node_parameters::Shown(Record, slot);
    // One index serves both, so ComboPar needs at least as many boxes as Shown returns values.
    for (std::size_t i = 0; i < shown.size(); ++i)
        ComboPar[i]->setCurrentIndex(shown[i]);
}

void TForm1::TreeView1KeyUp(int key)
{
    // After a deletion DeleteClick has already refreshed the panels; the call below serves the
    // other keys, so that moving with the arrows shows the new item as a click would.
    if (key == Qt::Key_Delete)
        DeleteClick();
    TreeView1Click();
}

void TForm1::TreeView1MouseUp()
{
    // With two or more items selected there is no single slot to edit, so the editor and both root
    // panels go. Smaller selections are left to TreeView1Click.
    if (TreeView1->selectedItems().size() < 2)
        return;
    EditNodo->hide();
    GroupDALIGroup->hide();
    GroupDALILight->hide();
    PanelConnectPlease->show();
    PanelConnectPlease->raise();
}

// ---- adding ------------------------------------------------------------------------

void TForm1::AddNodeClick()
{
    // The lock outlives this function when the selection panel opens: NodeSel_OKClick or
    // NodeSel_CancelClick releases it. A return before that point must unlock by itself.
    LockControls();
    if (Record.countNodes() >= record::NodeSlots) {
        Warn("Max number of nodes reached");
        UnlockControls();
        return;
    }
    ComboBoxNodeSelection->clear();
    // Without a chosen type NodeSel_OKClick would add nothing, so the first is preset; an earlier
    // choice is kept.
    if (ComboBoxType->currentIndex() < 0)
        ComboBoxType->setCurrentIndex(0);
    // The slot travels as item data because the list skips used slots: with 0 and 2 taken the
    // entries are 1, 3, 4 and so on, so index 1 means slot 3.
    for (int s = 0; s < static_cast<int>(record::NodeSlots); ++s)
        if (Record.isFree(s))
            ComboBoxNodeSelection->addItem(QString::number(s), s);
    ComboBoxNodeSelection->setCurrentIndex(0);
    DataModified = 1;
    GrupoNodeSelection->show();
    GrupoNodeSelection->raise();
    NodeSel_OK->setFocus();
}

void TForm1::NodeSel_OKClick()
{
    GrupoNodeSelection->hide();
    const int type = ComboBoxType->currentIndex();
    if (ComboBoxNodeSelection->currentIndex() >= 0 && type >= 0) {
        const int s = ComboBoxNodeSelection->currentData().toInt();
        // The view writes through to the record, so these assignments must come before
        // RebuildTree, which reads the new node from there.
        const record::SlotView node = Record.view(s);
        node.address() = static_cast<std::uint8_t>(s);
        node.deviceType() = static_cast<std::uint8_t>(type);
        RebuildTree();
    }
    // The grid's colours come from the record, so the new node's row has to be repainted to turn
    // from white to red or lime.
    GridGrupos->viewport()->update();
    UnlockControls();
    AddNode->setFocus();
}

void TForm1::NodeSel_CancelClick()
{
    GrupoNodeSelection->hide();
    UnlockControls();
}

void TForm1::AddGroupClick()
{
    // Held until GrupoSel_OKClick or GrupoSel_CancelClick, as for adding a node.
    LockControls();
    if (Record.countGroups() >= record::GroupCount) {
        Warn("Max number of groups reached");
        UnlockControls();
        return;
    }
    ComboBoxGrupo->clear();
    // The text is the group number and the data its slot: group 3 reads "3" and carries
    // FirstGroupSlot + 3. GrupoSel_OKClick subtracts FirstGroupSlot again to get the address.
    for (int s = record::FirstGroupSlot; s < static_cast<int>(record::SlotCount); ++s)
        if (Record.isFree(s))
            ComboBoxGrupo->addItem(QString::number(s - record::FirstGroupSlot), s);
    ComboBoxGrupo->setCurrentIndex(0);
    DataModified = 1;
    GrupoAddGrupo->show();
    GrupoAddGrupo->raise();
    GrupoSel_OK->setFocus();
}

void TForm1::GrupoSel_OKClick()
{
    GrupoAddGrupo->hide();
    if (ComboBoxGrupo->currentIndex() >= 0) {
        const int s = ComboBoxGrupo->currentData().toInt();
        const record::SlotView group = Record.view(s);
        group.address() = static_cast<std::uint8_t>(s - record::FirstGroupSlot);
        group.kind() = record::KindGroup;
        RebuildTree();
    }
    UnlockControls();
    AddGroup->setFocus();
}

void TForm1::GrupoSel_CancelClick()
{
    GrupoAddGrupo->hide();
    UnlockControls();
}

// ---- deleting ------------------------------------------------------------------------

void TForm1::CollectSelectedSlots(std::vector<std::uint8_t>& itemSlots) const
{
    // A root in the selection yields NoSlot and is skipped; it does not stand for its children.
    for (QTreeWidgetItem* item : TreeView1->selectedItems()) {
        const std::uint8_t s = ItemSlot(item);
        if (s != record::NoSlot)
            itemSlots.push_back(s);
    }
}

void TForm1::DeleteClick()
{
    const auto selected = TreeView1->selectedItems();
    if (selected.isEmpty()) {
        Warn("Select an item first");
        return;
    }
    // Slots are collected before any is cleared: clearing one shifts the
    // positions that map the remaining items to their itemSlots.
    std::vector<std::uint8_t> itemSlots;
    if (selected.size() > 1) {
        CollectSelectedSlots(itemSlots);
        if (!Ask("Delete items. Do you really want to continue?", ItemCaptions(itemSlots), PromptButtons::YesNo,
                 PromptAnswer::Yes))
            return;
    } else {
        const std::uint8_t s = ItemSlot(selected.front());
        if (s == record::NoSlot) {
            Warn("Select an item first");
            return;
        }
        if (!Ask("Delete item. Do you really want to continue?", ItemCaptions({s}), PromptButtons::YesNo,
                 PromptAnswer::Yes))
            return;
        SelectedItem = s;
        itemSlots.push_back(s);
    }
    for (std::uint8_t s : itemSlots) {
        DirDali->setText(QString::number(Record.view(s).address()));
        Record.clearSlot(s);
    }
    // Rebuilt once, after the last slot is cleared. The old items and their selection are gone by
    // then, so a root is selected and TreeView1Click replaces the editor, which could still show a
    // cleared slot.
    RebuildTree();
    SelectRoot(LightsRoot());
    TreeView1Click();
    DataModified = 1;
}

// ---- groups --------------------------------------------------------------------------

int TForm1::EnsureGroup(int group)
{
    // A rebuild drops the tree's selection, so it runs only when ensureGroup returns true.
    if (Record.ensureGroup(static_cast<std::size_t>(group)))
        RebuildTree();
    return 0;
}

int TForm1::OfferGroupRemoval(int group)
{
    const auto g = static_cast<std::size_t>(group);
    // Only a group the project holds can be offered for removal.
    if (Record.isFree(record::FirstGroupSlot + g) || Record.groupHasMembers(g))
        return 0;
    // If the user declines, the empty group stays in the record and in the tree.
    if (Ask("This group does not contain any node, delete group?",
            ItemCaptions({static_cast<std::uint8_t>(record::FirstGroupSlot + g)}), PromptButtons::YesNo,
            PromptAnswer::Yes)) {
        Record.removeGroup(g);
        RebuildTree();
    }
    return 0;
}

QColor TForm1::GridGruposCellColor(int row, int col) const
{
    // Row and column 0 are headers, so row r is node slot r - 1 and column c is group c - 1: row
    // 5, column 3 is slot 4 in group 2. Rows follow slots, not tree positions, and a free slot
    // keeps its row, in white.
    if (row == 0 || col == 0)
        return toQColor(vcl_color::Gray);
    const std::size_t s = static_cast<std::size_t>(row - 1);
    if (Record.isFree(s))
        return toQColor(vcl_color::White);
    return toQColor(Record.view(s).groupMember(col - 1) == 1 ? vcl_color::Lime : vcl_color::Red);
}

void TForm1::GridGruposClick(int row, int col)
{
    if (row < 1 || col < 1 || row > static_cast<int>(record::NodeSlots) || col > static_cast<int>(record::GroupCount))
        return;
    const std::size_t s = static_cast<std::size_t>(row - 1);
    if (Record.isFree(s))
        return;
    const int g = col - 1;
    // A reference into the record, so the new value is stored before the calls below.
    // OfferGroupRemoval depends on that: with the bit still set, groupHasMembers would count this
    // node and the emptied group would not be offered for removal.
    std::uint8_t& member = Record.view(s).groupMember(g);
    if (member == 1) {
        member = 0;
        OfferGroupRemoval(g);
    } else {
        member = 1;
        EnsureGroup(g);
    }
    DataModified = 1;
    GridGrupos->viewport()->update();
}
