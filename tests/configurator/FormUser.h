// Working the main window as a user does: every control is found by the form
// name it carries as its objectName, buttons are clicked, items and cells are
// clicked with the mouse, lists are chosen from. A control that is not there
// fails the test. What a click starts runs before these return, the
// tree's own handling (which waits for the next turn of events) included.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QLabel>
#include <QString>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace form_user {

template <typename W = QWidget>
W* control(const QWidget& form, const QString& name)
{
    W* w = form.findChild<W*>(name);
    if (!w)
        ADD_FAILURE() << "the window has no control " << name.toStdString() << " of that kind";
    return w;
}

// The controls `prefix``first` .. `prefix``first + count - 1`, in order
// ("CheckBox", 2, 16 are CheckBox2..CheckBox17).
template <typename W = QWidget>
std::vector<W*> controls(const QWidget& form, const QString& prefix, int first, int count)
{
    std::vector<W*> found;
    for (int i = first; i < first + count; ++i)
        found.push_back(control<W>(form, prefix + QString::number(i)));
    return found;
}

// A click does nothing on a disabled button, as for a user.
inline void click(const QWidget& form, const QString& name)
{
    if (QAbstractButton* b = control<QAbstractButton>(form, name))
        b->click();
}

// The user picks entry `index` of a drop-down list.
inline void choose(const QWidget& form, const QString& name, int index)
{
    QComboBox* box = control<QComboBox>(form, name);
    if (!box)
        return;
    box->setCurrentIndex(index);
    emit box->activated(index);
}

// The dimmer panel's status values, row by row (Label17 is not one of them).
inline std::vector<QLabel*> statusValues(const QWidget& form)
{
    std::vector<QLabel*> labels;
    for (const char* name : {"Label11", "Label12", "Label13", "Label14", "Label15", "Label16", "Label18", "Label19"})
        labels.push_back(control<QLabel>(form, QString::fromLatin1(name)));
    return labels;
}

inline QTreeWidget* tree(const QWidget& form) { return control<QTreeWidget>(form, QStringLiteral("TreeView1")); }
// "DALI Lights" and "DALI Groups", the tree's two top items.
inline QTreeWidgetItem* lightsRoot(const QWidget& form) { return tree(form)->topLevelItem(0); }
inline QTreeWidgetItem* groupsRoot(const QWidget& form) { return tree(form)->topLevelItem(1); }

// A mouse click on `item`: it alone is selected (with Ctrl: added to the
// selection), and the window handles it.
inline void clickItem(QTreeWidgetItem* item, Qt::KeyboardModifiers modifiers = {})
{
    QTreeWidget* t = item->treeWidget();
    t->scrollToItem(item);
    QTest::mouseClick(t->viewport(), Qt::LeftButton, modifiers, t->visualItemRect(item).center());
    QCoreApplication::processEvents();
}

inline void doubleClickItem(QTreeWidgetItem* item)
{
    QTreeWidget* t = item->treeWidget();
    t->scrollToItem(item);
    QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(item).center());
    QCoreApplication::processEvents();
}

// The window becomes the active one again, as when the user comes back to
// it from another.
inline void activateAgain(QWidget& form)
{
    QApplication::setActiveWindow(nullptr);
    QApplication::setActiveWindow(&form);
}

// A key pressed and let go in the tree.
inline void pressKey(const QWidget& form, Qt::Key key)
{
    QTest::keyClick(tree(form), key);
    QCoreApplication::processEvents();
}

// A mouse click on cell (row, col) of the grid `name`.
inline void clickCell(const QWidget& form, const QString& name, int row, int col)
{
    QTableWidget* grid = control<QTableWidget>(form, name);
    if (!grid)
        return;
    const QModelIndex cell = grid->model()->index(row, col);
    grid->scrollTo(cell);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
}

// The colour cell (row, col) of the grid `name` is painted in, as the user
// sees it: taken from a corner of the cell, clear of its text and lines.
inline QColor cellColour(const QWidget& form, const QString& name, int row, int col)
{
    QTableWidget* grid = control<QTableWidget>(form, name);
    if (!grid)
        return {};
    const QModelIndex cell = grid->model()->index(row, col);
    grid->scrollTo(cell);
    const QRect r = grid->visualRect(cell);
    return grid->viewport()->grab().toImage().pixelColor(r.right() - 2, r.top() + 1);
}

}  // namespace form_user
