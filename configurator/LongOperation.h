// The frame of every operation that talks to the line for longer than one
// click: while it runs, no control that changes the record or starts bus
// work can be used, so no handler runs under another one's feet; only
// "Cancel Operation" (when the operation offers it) and the log stay live.
//
// Contract:
// - Construct it after the connected check and the operation's question,
//   before the first frame; it locks the controls and, when asked, shows
//   "Cancel Operation". Leaving the scope, by any return, undoes both.
// - A frame that offers Cancel (Cancel::Shown) clears CancelRequested when
//   it starts; one that does not leaves a pending request to refuse its
//   frames, until Timer5 lets the request lapse.
// - Frames nest (New Initialization runs Detect; a node editor button runs
//   a recall with its own Cancel): the outermost one locks, an inner one
//   only shows Cancel when it offers it and hides what it showed; the
//   outermost one unlocks.
// - The outermost frame keeps the record as it found it: a run that loses
//   its link for good (the reconnection failed) stops as a cancel does and
//   puts it back through EndedByLostLink, asking nothing.
// - A close asked for while a frame is open cancels the operation and
//   waits: the operation winds down (its comparison questions included),
//   and the close runs once the outermost frame has ended, on a whole
//   record. Until then CancelRequested stays set.
// - UI thread only.
#pragma once

class TForm1;

class LongOperation {
public:
    enum class Cancel { Hidden, Shown };
    explicit LongOperation(TForm1& form, Cancel cancel = Cancel::Shown);
    ~LongOperation();
    LongOperation(const LongOperation&) = delete;
    LongOperation& operator=(const LongOperation&) = delete;

private:
    TForm1& form_;
    bool showedCancel_ = false;
};

// FillingControls set for a scope: the editor's change handlers store
// nothing while the controls are filled from the record. Restores what was
// there, so fills may nest.
class FillingScope {
public:
    explicit FillingScope(TForm1& form);
    ~FillingScope();
    FillingScope(const FillingScope&) = delete;
    FillingScope& operator=(const FillingScope&) = delete;

private:
    TForm1& form_;
    unsigned char previous_;
};
