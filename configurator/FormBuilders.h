// Small builders for the form's controls: each control gets its form name
// as objectName and its place in pixels, as the form designer gave them.
#pragma once

#include <QBrush>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTableWidget>
#include <QWidget>

#include <utility>

namespace form_builders {

template <typename W, typename... Args>
W* make(QWidget* parent, const char* name, Args&&... args)
{
    auto* w = new W(std::forward<Args>(args)..., parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

inline QPushButton* button(QWidget* parent, const char* name, const char* caption, int x, int y, int w, int h = 24)
{
    auto* b = make<QPushButton>(parent, name, QString::fromLatin1(caption));
    b->setGeometry(x, y, w, h);
    return b;
}

inline QGroupBox* box(QWidget* parent, const char* name, const char* caption, int x, int y, int w, int h)
{
    auto* g = make<QGroupBox>(parent, name, QString::fromLatin1(caption));
    g->setGeometry(x, y, w, h);
    return g;
}

inline QLabel* label(QWidget* parent, const char* text, int x, int y, int w, int h = 18)
{
    auto* l = new QLabel(QString::fromLatin1(text), parent);
    l->setGeometry(x, y, w, h);
    return l;
}

// A panel's title line, in bold, across its top.
inline QLabel* titleLabel(QWidget* parent, const char* name, int w)
{
    auto* l = make<QLabel>(parent, name);
    l->setGeometry(8, 6, w, 20);
    QFont title = l->font();
    title.setBold(true);
    l->setFont(title);
    return l;
}

inline QComboBox* combo(QWidget* parent, const char* name, int x, int y, int w)
{
    auto* c = make<QComboBox>(parent, name);
    c->setGeometry(x, y, w, 22);
    c->setMaxVisibleItems(16);
    return c;
}

// Every cell of `grid` made, its first row and column fixed as headers:
// shaded with `headerShade`, not selectable, the first row in bold.
inline void makeCellsWithHeaders(QTableWidget* grid, int rows, int cols, const QBrush& headerShade)
{
    QFont header = grid->font();
    header.setBold(true);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            auto* cell = new QTableWidgetItem;
            if (r == 0 || c == 0) {
                cell->setBackground(headerShade);
                cell->setFlags(Qt::ItemIsEnabled);
                if (r == 0)
                    cell->setFont(header);
            }
            grid->setItem(r, c, cell);
        }
    }
}

// A pop-up or overlay panel: opaque, framed, above its siblings.
inline void makeOverlay(QWidget* w)
{
    w->setAutoFillBackground(true);
    w->hide();
}

}  // namespace form_builders
