// The "Member of Group(s)" box of the node editor: the selected node's group
// memberships and scene levels, edited in place. Nothing is sent to the bus
// here; the recall and send buttons move the tables to and from the gears.
#include "Main.h"

#include <QCheckBox>
#include <QLineEdit>

void TForm1::FillGroupsAndScenes() {
    const std::size_t s = SelectedItem;
    for (std::size_t i = 0; i < record::SceneCount; ++i)
        SceneEdit[i]->setText(QString::number(Record.slot(s, record::field::SceneLevel + i)));
    FillingControls = 1;
    for (std::size_t g = 0; g < record::GroupCount; ++g)
        GroupCheck[g]->setChecked(Record.slot(s, record::field::GroupMember + g) != 0);
    FillingControls = 0;
}

void TForm1::CheckGrupos(int group) {
    if (FillingControls) return;
    const auto g = static_cast<std::size_t>(group);
    if (GroupCheck[g]->isChecked()) {
        EnsureGroup(group);
        Record.slot(SelectedItem, record::field::GroupMember + g) = 1;
    } else {
        Record.slot(SelectedItem, record::field::GroupMember + g) = 0;
    }
    DataModified = 1;
}

void TForm1::Edit3Change(int scene) {
    if (FillingControls) return;
    bool ok = false;
    const int value = SceneEdit[scene]->text().toInt(&ok);
    if (!ok) return;
    if (value < 0 || value > 255) {
        SceneEdit[scene]->setText(QStringLiteral("0"));  // comes back here with "0"
        return;
    }
    Record.slot(SelectedItem, record::field::SceneLevel + scene) = static_cast<std::uint8_t>(value);
    DataModified = 1;
}
