// The installation tree, adding and deleting items, the node x group grid and
// the node editor's controls filled from the selected slot.
#include "tests/configurator/WindowFixture.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

using namespace record;

namespace {

// The project most tests here start from: nodes in slots 2, 5 and 9, with 5 an emergency ballast
// (type 1) and the only member of group 3. A node's slot is its address; group g has slot 64 + g,
// so group 3 is slot 67.
ProjectRecord nodesAndGroup()
{
    ProjectRecord rec;
    for (std::uint8_t a : {2, 5, 9}) {
        rec.view(a).address() = a;
        rec.view(a).deviceType() = a == 5 ? 1 : 0;
    }
    rec.view(5).groupMember(3) = 1;
    rec.ensureGroup(3);
    return rec;
}

// Brings a record colour into the QColor form that cellColour returns, so that the two can be
// compared.
QColor vcl(std::uint32_t c) { return toQColor(c); }

}  // namespace

// Opens the window on a stored project. Derived fixtures change the project in their constructors,
// which run before SetUp stores it; a change made in a test body would come too late to be loaded.
class Tree : public WindowTest {
protected:
    void SetUp() override
    {
        // The record has to be in the store before the window starts, because the window loads it
        // from there.
        storeRecord(store, project);
        startLoaded();
    }
    ProjectRecord project = nodesAndGroup();
};

// The project as the plug-in holds it, with a node of every device type
// beside the three.
class TreeOfEveryType : public Tree {
protected:
    TreeOfEveryType()
    {
        // Addresses 10 to 17 get types 0 to 7, so address 14 has type 4 and shows as "DALI Dimmer
        // (A14)".
        for (std::uint8_t a = 10; a < 18; ++a) {
            project.view(a).address() = a;
            project.view(a).deviceType() = static_cast<std::uint8_t>(a - 10);
        }
    }
};

TEST_F(TreeOfEveryType, CaptionsFollowTheRecordInSlotOrder)
{
    EXPECT_EQ(treeTexts(lightsRoot()),
              (std::vector<std::string>{
                  "DALI Balast (A2)", "DALI Emergency Balast (A5)", "DALI Balast (A9)", "DALI Balast (A10)",
                  "DALI Emergency Balast (A11)", "DALI Discharge Balast (A12)", "DALI Low Voltage Halogen Lamp (A13)",
                  "DALI Dimmer (A14)", "DALI 1-10V Converter (A15)", "DALI Led Module (A16)", "DALI Switching (A17)"}));
    EXPECT_EQ(treeTexts(groupsRoot()), (std::vector<std::string>{"DALI Group  (G3)"}));
    EXPECT_TRUE(lightsRoot()->isExpanded());
    EXPECT_TRUE(groupsRoot()->isExpanded());
}

// Each item opens the editor on its own slot: node 5 (in group 3), the
// group's slot (address 3, where no node 3 is); a root opens no editor.
TEST_F(Tree, ItemsOpenTheEditorOnTheirSlot)
{
    clickItem(lightsRoot()->child(1));
    EXPECT_FALSE(control<QFrame>("EditNodo")->isHidden());
    EXPECT_EQ(control<QLineEdit>("DirDali")->text().toStdString(), "5");
    // The check boxes are numbered from 2: group g is CheckBox(g + 2), here 3 + 2.
    EXPECT_TRUE(control<QCheckBox>("CheckBox5")->isChecked()) << "node 5 is in group 3";
    clickItem(groupsRoot()->child(0));
    EXPECT_FALSE(control<QFrame>("EditNodo")->isHidden());
    EXPECT_EQ(control<QLineEdit>("DirDali")->text().toStdString(), "3");
    for (QTreeWidgetItem* root : {lightsRoot(), groupsRoot()}) {
        clickItem(root);
        EXPECT_TRUE(control<QFrame>("EditNodo")->isHidden());
    }
}

// The lists leave out taken slots, so an entry's index is not its address: with 2 and 5 taken,
// address 6 is at index 4. That is why the choice is made by text.
TEST_F(Tree, AddNodeOffersFreeSlotsAndEntersTheChosenOne)
{
    click("AddNode");
    EXPECT_FALSE(control<QGroupBox>("GrupoNodeSelection")->isHidden());
    // Opening the selection already marks the project as changed, before a node is chosen.
    EXPECT_TRUE(form->DataModified);
    // 64 slots less the three taken.
    ASSERT_EQ(control<QComboBox>("ComboBoxNodeSelection")->count(), 61);
    EXPECT_EQ(control<QComboBox>("ComboBoxNodeSelection")->itemText(2).toStdString(), "3");  // 0, 1, 3: slot 2 is taken
    EXPECT_FALSE(control<QFrame>("Panel1")->isEnabled());
    control<QComboBox>("ComboBoxNodeSelection")
        ->setCurrentIndex(control<QComboBox>("ComboBoxNodeSelection")->findText(QStringLiteral("6")));
    control<QComboBox>("ComboBoxType")->setCurrentIndex(1);
    click("NodeSel_OK");
    EXPECT_TRUE(control<QGroupBox>("GrupoNodeSelection")->isHidden());
    EXPECT_TRUE(control<QFrame>("Panel1")->isEnabled());
    EXPECT_EQ(form->Project().view(6).address(), 6);
    EXPECT_EQ(form->Project().view(6).deviceType(), 1);
    // The tree follows slot order, so node 6 comes third, after 2 and 5 and before 9.
    EXPECT_EQ(treeTexts(lightsRoot())[2], "DALI Emergency Balast (A6)");
    // Row 7 is slot 6 and columns 1 to 16 are groups 0 to 15. Red throughout means that the new
    // node exists but belongs to no group.
    for (int c = 1; c <= 16; ++c)
        EXPECT_EQ(form_user::cellColour(*form, "GridGrupos", 7, c), vcl(vcl_color::Red)) << c;
}

TEST_F(Tree, AddNodeCancelledKeepsTheRecordButMarksItChanged)
{
    const ProjectRecord before = form->Project();
    click("AddNode");
    click("NodeSel_Cancel");
    EXPECT_EQ(form->Project().bytes(), before.bytes());
    EXPECT_TRUE(form->DataModified);
    EXPECT_TRUE(control<QFrame>("Panel1")->isEnabled());
}

// Takes all 64 node slots and all 16 group slots, so that neither list has anything left to offer.
class FullTree : public Tree {
protected:
    FullTree()
    {
        for (std::uint8_t a = 0; a < 64; ++a)
            project.view(a).address() = a;
        for (std::size_t g = 0; g < 16; ++g)
            project.ensureGroup(g);
    }
};

TEST_F(FullTree, RefusesAnotherNodeOrGroup)
{
    prompter.expect("Max number of nodes reached", PromptAnswer::Ok);
    prompter.expect("Max number of groups reached", PromptAnswer::Ok);
    // The refusal comes instead of the selection box, so the panel must not stay disabled: there
    // would be no box to close to enable it again.
    click("AddNode");
    EXPECT_TRUE(control<QGroupBox>("GrupoNodeSelection")->isHidden());
    EXPECT_TRUE(control<QFrame>("Panel1")->isEnabled());
    click("AddGroup");
    EXPECT_TRUE(control<QGroupBox>("GrupoAddGrupo")->isHidden());
    EXPECT_TRUE(control<QTreeWidget>("TreeView1")->isEnabled());
}

TEST_F(Tree, AddGroupEntersTheChosenGroupSlot)
{
    click("AddGroup");
    // 16 groups less group 3, which is also why index 3 holds "4".
    ASSERT_EQ(control<QComboBox>("ComboBoxGrupo")->count(), 15);
    EXPECT_EQ(control<QComboBox>("ComboBoxGrupo")->itemText(3).toStdString(), "4");
    control<QComboBox>("ComboBoxGrupo")
        ->setCurrentIndex(control<QComboBox>("ComboBoxGrupo")->findText(QStringLiteral("12")));
    click("GrupoSel_OK");
    // Group 12 is in slot 64 + 12 = 76, but the address stored there is the group's number, 12.
    EXPECT_EQ(form->Project().view(76).address(), 12);
    EXPECT_EQ(form->Project().view(76).kind(), KindGroup);
    EXPECT_EQ(treeTexts(groupsRoot()), (std::vector<std::string>{"DALI Group  (G3)", "DALI Group  (G12)"}));
}

// Node 5 with a scene level and a switch-off time of its own.
class TreeWithTables : public Tree {
protected:
    TreeWithTables()
    {
        project.view(5).sceneLevel(4) = 99;
        project.view(5).switchOffTime() = 7;
    }
};

TEST_F(TreeWithTables, DeletingOneNodeClearsItsTablesAndSelectsTheLightsRoot)
{
    // A reference, not a copy as "before" is in other tests: the checks after the deletion must
    // read the window's record as it then is.
    const ProjectRecord& rec = form->Project();
    // Shows that the level was loaded, so that the 0 found later is the work of the deletion.
    ASSERT_EQ(rec.view(5).sceneLevel(4), 99);
    clickItem(lightsRoot()->child(1));
    prompter.expect("Delete item. Do you really want to continue?", PromptAnswer::Yes);
    click("Delete");
    // Address 255 marks the slot as free. Deleting clears the scene level, the switch-off time and
    // the membership, but keeps the type and kind and sets the changed mark.
    EXPECT_EQ(rec.view(5).address(), 255);
    EXPECT_EQ(rec.view(5).changed(), 1);
    EXPECT_EQ(rec.view(5).deviceType(), 1);
    EXPECT_EQ(rec.view(5).kind(), KindNode);
    EXPECT_EQ(rec.view(5).sceneLevel(4), 0);
    EXPECT_EQ(rec.view(5).switchOffTime(), 0);
    EXPECT_EQ(rec.view(5).groupMember(3), 0);
    EXPECT_FALSE(rec.isFree(67));  // the group it left stays
    // The selection moves to the root, yet the address field keeps the deleted node's number.
    EXPECT_EQ(control<QLineEdit>("DirDali")->text().toStdString(), "5");
    EXPECT_EQ(form_user::tree(*form)->selectedItems(), QList<QTreeWidgetItem*>{lightsRoot()});
    EXPECT_TRUE(form->DataModified);
    EXPECT_EQ(treeTexts(lightsRoot()), (std::vector<std::string>{"DALI Balast (A2)", "DALI Balast (A9)"}));
}

TEST_F(Tree, DeletingASelectionOfANodeAndAGroupClearsBoth)
{
    // The click selects node 9 alone; setSelected then adds to that selection where another plain
    // click would replace it. With more than one item selected the question says "items".
    clickItem(lightsRoot()->child(2));
    groupsRoot()->child(0)->setSelected(true);
    lightsRoot()->setSelected(true);  // roots in a selection are passed over
    prompter.expect("Delete items. Do you really want to continue?", PromptAnswer::Yes);
    click("Delete");
    EXPECT_TRUE(form->Project().isFree(9));
    EXPECT_TRUE(form->Project().isFree(67));
    // A group deleted from the tree keeps its kind, whereas one removed through the grid is left
    // with kind 255.
    EXPECT_EQ(form->Project().view(67).kind(), KindGroup);
    EXPECT_FALSE(form->Project().isFree(2));
    EXPECT_EQ(groupsRoot()->childCount(), 0);
}

// Three ways to delete nothing: no selection, a root, which does not count as an item, and the
// answer No. None of them may touch the record or mark it as changed.
TEST_F(Tree, DeleteRefusesWithoutAnItemAndOnANo)
{
    const ProjectRecord before = form->Project();
    prompter.expect("Select an item first", PromptAnswer::Ok);
    control<QTreeWidget>("TreeView1")->clearSelection();
    click("Delete");
    prompter.expect("Select an item first", PromptAnswer::Ok);
    clickItem(groupsRoot());
    click("Delete");
    prompter.expect("Delete item. Do you really want to continue?", PromptAnswer::No);
    clickItem(lightsRoot()->child(0));
    click("Delete");
    EXPECT_EQ(form->Project().bytes(), before.bytes());
    EXPECT_FALSE(form->DataModified);
}

TEST_F(Tree, DeleteKeyDeletesTheSelectedItem)
{
    clickItem(lightsRoot()->child(0));
    prompter.expect("Delete item. Do you really want to continue?", PromptAnswer::Yes);
    form_user::pressKey(*form, Qt::Key_Delete);
    EXPECT_TRUE(form->Project().isFree(2));
}

// The grid has a header row and a header column, so slot s is row s + 1 and group g is column g +
// 1. Node 5 in group 3 is therefore cell (6, 4): lime for a member, red for a node outside the
// group, white for a free slot.
TEST_F(Tree, GridColoursFreeRowsMembershipsAndHeaders)
{
    EXPECT_EQ(form_user::cellColour(*form, "GridGrupos", 0, 5), vcl(vcl_color::Gray));
    EXPECT_EQ(form_user::cellColour(*form, "GridGrupos", 6, 0), vcl(vcl_color::Gray));
    EXPECT_EQ(form_user::cellColour(*form, "GridGrupos", 1, 1), vcl(vcl_color::White));  // slot 0 free
    EXPECT_EQ(form_user::cellColour(*form, "GridGrupos", 6, 4), vcl(vcl_color::Lime));   // slot 5 in group 3
    EXPECT_EQ(form_user::cellColour(*form, "GridGrupos", 6, 5), vcl(vcl_color::Red));
    EXPECT_EQ(control<QTableWidget>("GridGrupos")->item(6, 0)->text().toStdString(), "Node 5");
    EXPECT_EQ(control<QTableWidget>("GridGrupos")->item(0, 16)->text().toStdString(), "G15");
}

TEST_F(Tree, GridClickJoiningCreatesTheGroupAndLeavingOffersItsRemoval)
{
    clickCell("GridGrupos", 3, 5);  // slot 2 joins group 4, which does not exist yet
    EXPECT_EQ(form->Project().view(2).groupMember(4), 1);
    // Slot 68 is 64 + 4: joining a group that has no slot yet fills the slot and adds the group to
    // the tree.
    EXPECT_EQ(form->Project().view(68).address(), 4);
    EXPECT_EQ(treeTexts(groupsRoot()), (std::vector<std::string>{"DALI Group  (G3)", "DALI Group  (G4)"}));
    EXPECT_TRUE(form->DataModified);

    // The question comes when the last member leaves. By then the node is already out, so No keeps
    // an empty group and does not undo the leaving.
    prompter.expect("This group does not contain any node, delete group?", PromptAnswer::No);
    clickCell("GridGrupos", 6, 4);  // the only member of group 3 leaves
    EXPECT_EQ(form->Project().view(5).groupMember(3), 0);
    EXPECT_FALSE(form->Project().isFree(67));

    // This click joins and asks nothing, so the expected question is set only after it, for the
    // click that leaves again.
    clickCell("GridGrupos", 6, 4);  // back in, and out again: this time Yes
    prompter.expect("This group does not contain any node, delete group?", PromptAnswer::Yes);
    clickCell("GridGrupos", 6, 4);
    EXPECT_TRUE(form->Project().isFree(67));
    EXPECT_EQ(form->Project().view(67).kind(), 255);
    EXPECT_EQ(treeTexts(groupsRoot()), (std::vector<std::string>{"DALI Group  (G4)"}));
}

TEST_F(Tree, GridIgnoresHeadersAndFreeRows)
{
    // The whole record is compared byte by byte, so a stray change in another slot would show as
    // well.
    const ProjectRecord before = form->Project();
    clickCell("GridGrupos", 0, 3);
    clickCell("GridGrupos", 4, 0);
    clickCell("GridGrupos", 1, 3);  // slot 0 is free
    EXPECT_EQ(form->Project().bytes(), before.bytes());
    EXPECT_FALSE(form->DataModified);
}

// Without a connection the boxes that need the line are hidden and the others move up: GroupBox3
// is at 8 here and at 72 online, GroupBox5 at 122 instead of 240. The request to connect takes the
// space below them.
TEST_F(Tree, OfflineNodeShowsParametersAndMembershipWithoutBusButtons)
{
    clickItem(lightsRoot()->child(1));
    EXPECT_EQ(form->SelectedItem, 5);
    EXPECT_FALSE(control<QFrame>("EditNodo")->isHidden());
    EXPECT_FALSE(control<QGroupBox>("GroupBox3")->isHidden());
    EXPECT_EQ(control<QGroupBox>("GroupBox3")->y(), 8);
    EXPECT_FALSE(control<QGroupBox>("GroupBox5")->isHidden());
    EXPECT_TRUE(control<QGroupBox>("GroupBox5")->isEnabled());
    EXPECT_EQ(control<QGroupBox>("GroupBox5")->y(), 122);
    EXPECT_TRUE(control<QGroupBox>("GroupLocalize")->isHidden());
    EXPECT_TRUE(control<QGroupBox>("GroupBox2")->isHidden());
    for (QPushButton* b : {control<QPushButton>("BotonGrupos"), control<QPushButton>("BotonEnviarGrupos"),
                           control<QPushButton>("Button27"), control<QPushButton>("ButtonEnviaEscenasNodo")})
        EXPECT_TRUE(b->isHidden()) << b->objectName().toStdString();
    EXPECT_FALSE(control<QFrame>("PanelConnectPlease")->isHidden());
    EXPECT_EQ(control<QFrame>("PanelConnectPlease")->y(), 510);
    EXPECT_EQ(control<QLineEdit>("DirDali")->text().toStdString(), "5");
    EXPECT_TRUE(control<QCheckBox>("CheckBox5")->isChecked());
    EXPECT_FALSE(control<QCheckBox>("CheckBox4")->isChecked());
}

// The same boxes are placed anew for each kind of selection, so the order of the clicks matters:
// the group is opened after a node and must hide what the node showed, and the root must then hide
// the editor.
TEST_F(Tree, OnlineNodeAndGroupShowTheirBoxesInPlace)
{
    goOnlineAsUser();
    clickItem(lightsRoot()->child(0));
    EXPECT_TRUE(control<QFrame>("PanelConnectPlease")->isHidden());
    EXPECT_FALSE(control<QGroupBox>("GroupBox2")->isHidden());
    EXPECT_EQ(control<QGroupBox>("GroupBox3")->y(), 72);
    EXPECT_EQ(control<QGroupBox>("GroupLocalize")->y(), 182);
    EXPECT_FALSE(control<QGroupBox>("GroupLocalize")->isHidden());
    EXPECT_EQ(control<QGroupBox>("GroupBox5")->y(), 240);
    EXPECT_FALSE(control<QGroupBox>("GroupBox5")->isHidden());
    EXPECT_FALSE(control<QPushButton>("Button27")->isHidden());

    clickItem(groupsRoot()->child(0));
    // SelectedItem holds the slot, 64 + 3, and not the group number that the address field shows.
    EXPECT_EQ(form->SelectedItem, 67);
    EXPECT_TRUE(control<QGroupBox>("GroupBox5")->isHidden());
    EXPECT_EQ(control<QGroupBox>("GroupBox3")->y(), 10);
    EXPECT_EQ(control<QGroupBox>("GroupLocalize")->y(), 122);
    EXPECT_TRUE(control<QGroupBox>("GroupBox2")->isHidden());  // a group has no address to change

    clickItem(lightsRoot());
    EXPECT_TRUE(control<QFrame>("EditNodo")->isHidden());
    EXPECT_FALSE(control<QGroupBox>("GroupDALILight")->isHidden());
    EXPECT_EQ(control<QGroupBox>("GroupDALILight")->pos(), QPoint(272, 72));
}

TEST_F(Tree, RootsShowTheirViewsAndAMultipleSelectionHidesTheEditor)
{
    clickItem(lightsRoot());
    EXPECT_TRUE(control<QGroupBox>("GroupDALILight")->isHidden());
    EXPECT_FALSE(control<QFrame>("PanelConnectPlease")->isHidden());
    // The request to connect sits higher under a root, at 384, than under a node, at 510.
    EXPECT_EQ(control<QFrame>("PanelConnectPlease")->y(), 384);
    clickItem(groupsRoot());
    EXPECT_FALSE(control<QGroupBox>("GroupDALIGroup")->isHidden());
    EXPECT_EQ(control<QGroupBox>("GroupDALIGroup")->pos(), QPoint(272, 28));
    clickItem(lightsRoot()->child(0));
    // Control adds node 5 to the selection. With two nodes selected there is no single slot to
    // edit, so the editor goes and the view of the groups root does not come back.
    clickItem(lightsRoot()->child(1), Qt::ControlModifier);
    EXPECT_TRUE(control<QFrame>("EditNodo")->isHidden());
    EXPECT_TRUE(control<QGroupBox>("GroupDALIGroup")->isHidden());
    EXPECT_FALSE(control<QFrame>("PanelConnectPlease")->isHidden());
}

// Node 9's parameters as a project from elsewhere may hold them: two out of
// their lists' range, one packed pair in range.
class TreeWithParameters : public Tree {
protected:
    TreeWithParameters()
    {
        // 7 and 20 are past the end of their lists. 0x3C packs two values in one byte: 3 in the
        // high four bits and 12 in the low four, both within their lists.
        project.view(9).allowNewBrightness() = 7;
        project.view(9).switchOffTime() = 20;
        project.view(9).onAndFadeTime() = 0x3C;
    }
};

// Merely selecting the node corrects the record: a value its list cannot show becomes 0 in the
// list and in the slot, without the project being marked as changed. The packed pair is left alone
// and fills two lists, the high half ComboPar5 and the low half ComboPar3.
TEST_F(TreeWithParameters, OutOfRangeParametersShowAsZeroAndAreWrittenBackAsZero)
{
    ASSERT_EQ(form->Project().view(9).allowNewBrightness(), 7) << "loaded as stored";
    clickItem(lightsRoot()->child(2));
    // "Yes" is the entry for the value 0.
    EXPECT_EQ(control<QComboBox>("ComboPar2")->currentText().toStdString(), "Yes");
    EXPECT_EQ(form->Project().view(9).allowNewBrightness(), 0);
    EXPECT_EQ(control<QComboBox>("ComboPar4")->currentIndex(), 0);
    EXPECT_EQ(form->Project().view(9).switchOffTime(), 0);
    EXPECT_EQ(control<QComboBox>("ComboPar3")->currentIndex(), 0x0C);
    EXPECT_EQ(control<QComboBox>("ComboPar5")->currentIndex(), 3);
    EXPECT_FALSE(form->DataModified);  // filling stores nothing else
}

class TreeWithFadeTime : public Tree {
protected:
    TreeWithFadeTime() { project.view(9).onAndFadeTime() = 0x03; }
};

// Each of the two lists replaces its own half of the byte and must keep the other: 0x03 becomes
// 0x73 when the high half is set to 7, then 0x79 when the low half is set to 9.
TEST_F(TreeWithFadeTime, ParameterListsWriteTheirNibblesIntoTheSelectedSlot)
{
    clickItem(lightsRoot()->child(2));
    control<QComboBox>("ComboPar5")->setCurrentIndex(7);
    EXPECT_EQ(form->Project().view(9).onAndFadeTime(), 0x73);
    control<QComboBox>("ComboPar3")->setCurrentIndex(9);
    EXPECT_EQ(form->Project().view(9).onAndFadeTime(), 0x79);
    EXPECT_TRUE(form->DataModified);
    clickItem(groupsRoot()->child(0));
    // The same lists now write to the group's slot, 67, because the selection decides where a
    // change goes.
    control<QComboBox>("ComboPar1")->setCurrentIndex(55);
    EXPECT_EQ(form->Project().view(67).switchOnBehaviour(), 55);
    control<QComboBox>("ComboPar6")->setCurrentIndex(1);
    // This setting belongs to the project as a whole and not to the selected slot.
    EXPECT_EQ(form->Project().cyclicFeedback(), 1);
}

TEST_F(Tree, GroupBoxesAndSceneEditsEditTheSelectedNode)
{
    clickItem(lightsRoot()->child(0));                  // node 2
    control<QCheckBox>("CheckBox8")->setChecked(true);  // group 6 has no slot yet
    EXPECT_EQ(form->Project().view(2).groupMember(6), 1);
    // Checking a box creates the missing group as a click in the grid does: group 6 gets slot 64 +
    // 6 = 70. Unchecking differs from the grid, as no question is asked and the empty group stays.
    EXPECT_EQ(form->Project().view(70).address(), 6);
    EXPECT_EQ(groupsRoot()->childCount(), 2);
    control<QCheckBox>("CheckBox8")->setChecked(false);
    EXPECT_EQ(form->Project().view(2).groupMember(6), 0);
    EXPECT_FALSE(form->Project().isFree(70));  // unchecking leaves the group

    // The scene fields are numbered from 3, so Edit7 is scene 4. A number too large for a level is
    // replaced by 0, in the field and in the record.
    control<QLineEdit>("Edit7")->setText(QStringLiteral("300"));
    EXPECT_EQ(control<QLineEdit>("Edit7")->text().toStdString(), "0");
    EXPECT_EQ(form->Project().view(2).sceneLevel(4), 0);
    control<QLineEdit>("Edit7")->setText(QStringLiteral("200"));
    EXPECT_EQ(form->Project().view(2).sceneLevel(4), 200);
    // Text that is not a number is treated differently from a number out of range: the record
    // keeps the last good level, 200.
    control<QLineEdit>("Edit7")->setText(QStringLiteral("12a"));
    EXPECT_EQ(form->Project().view(2).sceneLevel(4), 200);
    EXPECT_TRUE(form->DataModified);
}
