// TVenProgress: a borderless, always-on-top strip created at start beside the
// main window. Nothing shows it; it is kept because the start-up creates it.
#pragma once

#include <QWidget>

class QTimer;

class TVenProgress : public QWidget {
    Q_OBJECT
public:
    TVenProgress();
    QTimer* Timer1 = nullptr;  // 500 ms, no handler
};
