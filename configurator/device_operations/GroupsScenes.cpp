// The "Member of Group(s)" box of the node editor: the selected node's group
// memberships and scene levels, edited in place. Nothing is sent to the bus
// here; the recall and send buttons move the tables to and from the gears.
#include "configurator/Main.h"
#include "configurator/WindowLinePort.h"

#include "operations/DaliFrames.h"
#include "operations/DaliTransaction.h"
#include "configurator/LongOperation.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

void TForm1::FillGroupsAndScenes()
{
    const std::size_t s = SelectedItem;
    for (std::size_t i = 0; i < record::SceneCount; ++i)
        ShowSceneLevel(i, Record.view(s).sceneLevel(i));
    FillingScope filling(*this);
    for (std::size_t g = 0; g < record::GroupCount; ++g)
        GroupCheck[g]->setChecked(Record.view(s).groupMember(g) != 0);
}

void TForm1::CheckGrupos(int group)
{
    if (FillingControls)
        return;
    const auto g = static_cast<std::size_t>(group);
    if (GroupCheck[g]->isChecked()) {
        EnsureGroup(group);
        Record.view(SelectedItem).groupMember(g) = 1;
    } else {
        Record.view(SelectedItem).groupMember(g) = 0;
    }
    DataModified = 1;
}

void TForm1::Edit3Change(int scene)
{
    if (FillingControls)
        return;
    bool ok = false;
    const int value = SceneEdit[scene]->text().toInt(&ok);
    if (!ok)
        return;
    if (value < 0 || value > dali::Mask) {
        SceneEdit[scene]->setText(QStringLiteral("0"));  // comes back here with "0"
        return;
    }
    Record.view(SelectedItem).sceneLevel(scene) = static_cast<std::uint8_t>(value);
    DataModified = 1;
}

// ---- to and from the gears ---------------------------------------------------------

namespace {
// Only the recalls' queries are traced.
constexpr auto GroupSceneTrace = WindowLinePort::Trace::QueriesOnly;
}  // namespace

void TForm1::RecallSelectedScenes()
{
    {
        LongOperation op(*this);
        Log("Node " + std::to_string(SelectedItem) + " - Recalling scenes");
        WindowLinePort line(*this, GroupSceneTrace);
        groups_scenes::RecallScenes(Record, SelectedItem, line);
    }
    if (EndedByLostLink("Recall Scenes stopped, nothing changed"))
        return;
    if (CancelRequested) {
        Log("Cancelled");
        return;
    }
    // Not a fill: every edit whose text changes stores its level again.
    for (std::size_t i = 0; i < record::SceneCount; ++i)
        ShowSceneLevel(i, Record.view(SelectedItem).sceneLevel(i));
}

void TForm1::RecallSelectedGroups()
{
    Log("Node " + std::to_string(SelectedItem) + " - Recalling groups");
    WindowLinePort line(*this, GroupSceneTrace);
    groups_scenes::RecallGroups(Record, SelectedItem, line);
    if (EndedByLostLink("Recall Groups stopped, nothing changed"))
        return;
    FillingScope filling(*this);
    for (std::size_t g = 0; g < record::GroupCount; ++g)
        GroupCheck[g]->setChecked(Record.view(SelectedItem).groupMember(g) != 0);
}

// The node editor's recall buttons share their frame; the scene recall
// offers its own Cancel inside it. What the gears told is a change of the
// record like an edit: marked, so that "O.K." stores it and closing asks.
void TForm1::RecallForEditor(const std::function<void()>& recall)
{
    if (!RequireConnected())
        return;
    const record::ProjectRecord before = Record;
    {
        LongOperation op(*this, LongOperation::Cancel::Hidden);
        ProgressBar1->show();
        ShowChange(ProgressBar1);
        recall();
        GroupBox5->show();
        GroupBox5->setEnabled(true);
    }
    ProgressBar1->hide();
    if (Record.bytes() != before.bytes())
        DataModified = 1;
}

// A node editor send: one node's table into its gear, in its own frame.
void TForm1::SendForEditor(const std::function<void()>& send)
{
    if (RequireConnected())
        send();
}

void TForm1::Button27Click()
{
    RecallForEditor([this] { RecallSelectedScenes(); });
}
void TForm1::BotonGruposClick()
{
    RecallForEditor([this] { RecallSelectedGroups(); });
}

void TForm1::SendNodeGroups(unsigned n)
{
    LongOperation op(*this);
    WindowLinePort line(*this, GroupSceneTrace);
    groups_scenes::SendGroups(Record, n, line);
    EndedByLostLink("Send Groups stopped, not every group was sent");
}

void TForm1::SendNodeScenes(unsigned n)
{
    LongOperation op(*this);
    WindowLinePort line(*this, GroupSceneTrace);
    groups_scenes::SendScenes(Record, n, line);
    EndedByLostLink("Send Scenes stopped, not every scene was sent");
}

void TForm1::BotonEnviarGruposClick()
{
    SendForEditor([this] { SendNodeGroups(SelectedItem); });
}

void TForm1::ButtonEnviaEscenasNodoClick()
{
    SendForEditor([this] { SendNodeScenes(SelectedItem); });
}

// The installation's recalls are reached only online, from the "DALI
// Lights" view.
void TForm1::RecallWholeInstallation(groups_scenes::Tables tables, bool rebuildTree)
{
    {
        LongOperation op(*this);
        WindowLinePort line(*this, GroupSceneTrace);
        groups_scenes::RecallAll(Record, tables, line);
        if (EndedByLostLink("recall stopped, nothing changed"))
            return;
        if (rebuildTree)
            RebuildTree();
    }
    DataModified = 1;
}

void TForm1::ButtonRecallScenesClick() { RecallWholeInstallation(groups_scenes::Tables::GroupsAndScenes, true); }
void TForm1::BotonRecallGruposTodosClick() { RecallWholeInstallation(groups_scenes::Tables::Groups, true); }
void TForm1::BotonRecallScenesTodosClick() { RecallWholeInstallation(groups_scenes::Tables::Scenes, false); }

void TForm1::SendAllGroupsAndScenes()
{
    LongOperation op(*this);
    WindowLinePort line(*this, GroupSceneTrace);
    groups_scenes::SendAll(Record, line);
    EndedByLostLink("sending stopped, not every group and scene was sent");
}

void TForm1::ButtonSendGroupsClick()
{
    raise();
    activateWindow();
    // Any answer but Ok leaves the gears untouched.
    if (!Ask("DALI groups and scenes will be programmed", PromptButtons::OkCancel, PromptAnswer::Ok))
        return;
    Log("Sending all groups and scenes");
    SendAllGroupsAndScenes();
    setEnabled(true);
    // CancelRequested is the flag that ends SendAll early, so a run cut short is not reported as
    // complete.
    if (!CancelRequested)
        Log("Sending groups and scenes process is complete");
}
