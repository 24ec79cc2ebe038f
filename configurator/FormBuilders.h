// Small builders for the form's controls: each control gets its form name
// as objectName and its place in pixels, as the form designer gave them.
#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QString>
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

inline QComboBox* combo(QWidget* parent, const char* name, int x, int y, int w)
{
    auto* c = make<QComboBox>(parent, name);
    c->setGeometry(x, y, w, 22);
    c->setMaxVisibleItems(16);
    return c;
}

// A pop-up or overlay panel: opaque, framed, above its siblings.
inline void makeOverlay(QWidget* w)
{
    w->setAutoFillBackground(true);
    w->hide();
}

}  // namespace form_builders
