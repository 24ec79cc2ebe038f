/*
 * Sorts the changes signalled between two layouts into appends, kept as persistent rows, and
 * everything else, kept as one flag. layOut reads both to choose how much to repaint, then resets
 * them. The view needs its model before construction, since the signals are connected only there.
 */
#include "configurator/AppendedRows.h"

#include <QAbstractItemModel>
#include <QTreeView>

#include <algorithm>
#include <optional>

AppendedRows::AppendedRows(QTreeView& view) : QObject(&view), view_(view)
{
    QAbstractItemModel* model = view.model();
    connect(model, &QAbstractItemModel::rowsInserted, this, [this, model](const QModelIndex& parent, int first, int last) {
        // The signal comes after the insertion: two rows added to five arrive as 5 and 6 with a
        // row count of 7.
        if (last == model->rowCount(parent) - 1)
            firstNew_.emplace_back(model->index(first, 0, parent));
        else
            more_ = true;
    });
    const auto anythingElse = [this] { more_ = true; };
    connect(model, &QAbstractItemModel::rowsRemoved, this, anythingElse);
    connect(model, &QAbstractItemModel::rowsMoved, this, anythingElse);
    connect(model, &QAbstractItemModel::columnsInserted, this, anythingElse);
    connect(model, &QAbstractItemModel::columnsRemoved, this, anythingElse);
    connect(model, &QAbstractItemModel::layoutChanged, this, anythingElse);
    connect(model, &QAbstractItemModel::modelReset, this, anythingElse);
    connect(&view, &QTreeView::expanded, this, anythingElse);
    connect(&view, &QTreeView::collapsed, this, anythingElse);
}

void AppendedRows::layOut()
{
    QWidget* viewport = view_.viewport();
    const bool held = !more_ && !firstNew_.empty() && viewport->updatesEnabled();
    // The attribute is set directly because setUpdatesEnabled(true) would itself repaint the whole
    // viewport.
    if (held)
        viewport->setAttribute(Qt::WA_UpdatesDisabled, true);
    view_.doItemsLayout();
    if (held) {
        viewport->setAttribute(Qt::WA_UpdatesDisabled, false);
        // Rows below what the view shows have no rectangle in it.
        std::optional<int> top;
        for (const QPersistentModelIndex& row : firstNew_) {
            const QRect at = view_.visualRect(row);
            if (at.isValid())
                top = std::min(top.value_or(at.top()), at.top());
        }
        // With a height of 400 and a first new row at 380, only the lowest 20 pixels are painted.
        if (top && *top < viewport->height()) {
            const int from = std::max(*top, 0);
            viewport->update(0, from, viewport->width(), viewport->height() - from);
        }
    }
    firstNew_.clear();
    more_ = false;
}
