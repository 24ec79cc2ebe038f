// The node editor: the parameter lists, the gateway's own per-node (or
// per-group) behaviour towards KNX, where choosing an entry only stores its
// index in the record; and the address change, which moves a node to a new
// short address on the line and in the project.
#include "configurator/Main.h"
#include "configurator/WindowLinePort.h"

#include "configurator/LongOperation.h"
#include "installation/GearIdentities.h"
#include "operations/device/AddressChange.h"
#include "operations/device/NodeParameters.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>
#include <QStringList>

namespace {

QStringList numbers(int from, int to, const char* suffix = "")
{
    QStringList items;
    for (int n = from; n <= to; ++n)
        items << QString::number(n) + QString::fromLatin1(suffix);
    return items;
}

// Items of ComboPar1..ComboPar6, index 0 first.
std::array<QStringList, 6> parameterListItems()
{
    const QStringList yesNo{QStringLiteral("Yes"), QStringLiteral("No")};
    return {QStringList{QStringLiteral("Last value")} + numbers(1, 100, "%"),
            yesNo,
            numbers(0, 15),
            numbers(0, 15),
            numbers(0, 15),
            yesNo};
}

QStringList itemsOf(const QComboBox& c)
{
    QStringList items;
    for (int i = 0; i < c.count(); ++i)
        items << c.itemText(i);
    return items;
}

}  // namespace

void TForm1::FillParameterLists()
{
    const auto lists = parameterListItems();
    for (std::size_t i = 0; i < lists.size(); ++i) {
        QComboBox& c = *ComboPar[i];
        if (itemsOf(c) == lists[i])
            continue;  // activations after the first keep items and choice
        const QSignalBlocker quiet(&c);
        c.clear();
        c.addItems(lists[i]);
        c.setCurrentIndex(-1);
    }
}

void TForm1::ComboParChange(int list)
{
    if (FillingControls)
        return;
    DataModified = 1;
    const int index = ComboPar[list - 1]->currentIndex();
    if (index < 0)
        return;
    node_parameters::Store(Record, SelectedItem, static_cast<node_parameters::List>(list),
                           static_cast<std::uint8_t>(index));
}

// ---- the address change -------------------------------------------------------

// Online, an address beyond the line's 64 is put back at once.
void TForm1::DirDaliChange()
{
    if (!Connected)
        return;
    bool ok = false;
    const int typed = DirDali->text().toInt(&ok);
    if (ok && typed >= static_cast<int>(record::NodeSlots))
        DirDali->setText(QString::number(SelectedItem));
}

void TForm1::Button4Click()
{
    if (!RequireConnected())
        return;
    bool ok = false;
    const int typed = DirDali->text().toInt(&ok);
    // A negative address is no address: refused like text that is no number.
    if (!ok || typed < 0 || typed >= static_cast<int>(record::NodeSlots))
        return;
    const auto n = static_cast<unsigned>(typed);
    const auto o = static_cast<unsigned>(SelectedAddress);
    LongOperation op(*this, LongOperation::Cancel::Hidden);
    WindowLinePort line(*this);
    const node_address::Outcome outcome = node_address::ChangeAddress(Record, SelectedItem, o, n, line);
    if (outcome != node_address::Outcome::Changed) {
        if (outcome == node_address::Outcome::InUse)
            Warn("Address in use");
        return;
    }
    // The gear the project knew at the old address is now at the new one.
    if (const std::optional<record::GearIdentity> identity = record::KnownIdentity(ScriptBlock, o);
        identity && (ScriptLoaded || ScriptModified)) {
        record::KeepIdentity(ScriptBlock, n, identity);
        ScriptModified = 1;
    }
    RebuildTree();
    SelectedItem = static_cast<std::uint8_t>(n);
    for (int i = 0; i < LightsRoot()->childCount(); ++i) {
        QTreeWidgetItem* item = LightsRoot()->child(i);
        if (ItemSlot(item) != n)
            continue;
        TreeView1->setCurrentItem(item);
        item->setSelected(true);
    }
    DataModified = 1;
    setEnabled(true);
}
