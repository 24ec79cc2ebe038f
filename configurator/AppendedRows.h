// A tree view's layout that repaints only what appended rows moved.
//
// A long operation adds the nodes it finds at the end of the lights and lays
// the tree out at each catch-up; the view's own layout marks everything it
// shows for painting, though rows appended at the end of a parent move only
// what lies below them, and nothing at all once the new rows fall below
// what the tree shows (a Detect of 64 gears is past that after twenty).
//
// Contract: layOut() leaves the view showing what a layout and a full paint
// would. It holds the layout's own repaint back only when nothing but
// appends happened since the last layOut (no removal, move, reset, layout
// change, expansion or collapse), and then marks for painting from the first
// new row down to the view's bottom; otherwise the view lays out and paints
// as it always does.
#pragma once

#include <QObject>
#include <QPersistentModelIndex>

#include <vector>

class QTreeView;

class AppendedRows final : public QObject {
public:
    explicit AppendedRows(QTreeView& view);
    void layOut();

private:
    QTreeView& view_;
    std::vector<QPersistentModelIndex> firstNew_;  // the first row of each append
    bool more_ = false;                            // something else changed
};
