// The node editor's parameter lists: the gateway's own per-node (or
// per-group) behaviour towards KNX. Choosing an entry only stores its index
// in the record; nothing goes to the line.
#include "Main.h"

#include <QComboBox>
#include <QStringList>

namespace {

QStringList numbers(int from, int to, const char* suffix = "") {
    QStringList items;
    for (int n = from; n <= to; ++n) items << QString::number(n) + QString::fromLatin1(suffix);
    return items;
}

// Items of ComboPar1..ComboPar6, index 0 first.
std::array<QStringList, 6> parameterListItems() {
    const QStringList yesNo{QStringLiteral("Yes"), QStringLiteral("No")};
    return {QStringList{QStringLiteral("Last value")} + numbers(1, 100, "%"), yesNo, numbers(0, 15), numbers(0, 15),
            numbers(0, 15), yesNo};
}

QStringList itemsOf(const QComboBox& c) {
    QStringList items;
    for (int i = 0; i < c.count(); ++i) items << c.itemText(i);
    return items;
}

}  // namespace

void TForm1::FillParameterLists() {
    const auto lists = parameterListItems();
    for (std::size_t i = 0; i < lists.size(); ++i) {
        QComboBox& c = *ComboPar[i];
        if (itemsOf(c) == lists[i]) continue;  // activations after the first keep items and choice
        const QSignalBlocker quiet(&c);
        c.clear();
        c.addItems(lists[i]);
        c.setCurrentIndex(-1);
    }
}

void TForm1::ComboParChange(int list) {
    if (FillingControls) return;
    DataModified = 1;
    const int index = ComboPar[list - 1]->currentIndex();
    if (index < 0) return;
    const auto v = static_cast<std::uint8_t>(index);
    using namespace record::param;
    const std::size_t s = SelectedItem;
    switch (list) {
    case 1: Record.slot(s, SwitchOnBehaviour) = v; break;
    case 2: Record.slot(s, AllowNewBrightness) = v; break;
    case 3: Record.slot(s, OnAndFadeTime) = static_cast<std::uint8_t>((Record.slot(s, OnAndFadeTime) & 0xF0) | (v & 0x0F)); break;
    case 4: Record.slot(s, SwitchOffTime) = v; break;
    case 5: Record.slot(s, OnAndFadeTime) = static_cast<std::uint8_t>((Record.slot(s, OnAndFadeTime) & 0x0F) | (v << 4)); break;
    case 6: Record.at(record::CyclicFeedback) = v; break;
    default: break;
    }
}
