// The signals that close the window as its close button does: a shutdown
// or `kill` (SIGTERM), Ctrl+C (SIGINT) and the terminal closed (SIGHUP, which
// reaches the whole process group, this window before the host can ask it to
// close), so the plug-in still receives Close and what the installer saves
// is stored.
//
// Contract: one per process, made on the user-interface thread after the
// window; the handler only writes to a socket pair, and the event loop does
// the closing. A signal while the window is already closing (the close
// question open) changes nothing. The destructor puts the earlier handlers
// back.
#pragma once

#include <csignal>

class QSocketNotifier;
class TForm1;

class CloseOnSignals {
public:
    explicit CloseOnSignals(TForm1& window);
    ~CloseOnSignals();
    CloseOnSignals(const CloseOnSignals&) = delete;
    CloseOnSignals& operator=(const CloseOnSignals&) = delete;

private:
    QSocketNotifier* notifier_ = nullptr;
};
