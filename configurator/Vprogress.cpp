/*
 * Builds a small fixed-size window, centred on the primary screen's usable area, with a timer it
 * owns.
 */
#include "configurator/Vprogress.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

TVenProgress::TVenProgress() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("VenProgress"));
    setFixedSize(570, 18);
    // Without a primary screen the strip keeps its default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(500);
}
