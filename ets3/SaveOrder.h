// The end of a run writes two files: the simulated line (the gears' state)
// and the project. The line goes first: the gears keep what was done to them
// whether or not the installer saved, so the project must never claim more
// than the line holds. A journal beside the project ("<project>.saving")
// records each step. If a run dies between the two saves, the next run on the
// project reads the journal and says that the line file is ahead; when the
// two agree (nothing or everything was saved) it says nothing.
//
// Contract: the caller holds the project's lock (ProjectGuard.h), so only one
// run reads or writes the journal. Synchronous. A journal that cannot be
// written does not stop the saves: the line is saved all the same (its
// failure comes through, and the caller keeps both), and a project save that
// then fails says why the journal failed too. The saves' own failures come
// through unchanged, and a journal written stays for the next run to judge.
#pragma once

#include "ets3/DeviceModel.h"

#include <functional>
#include <optional>
#include <string>

namespace ets3host {

inline constexpr const char* SaveJournalSuffix = ".saving";

class SaveOrder {
public:
    // `journal` empty: "<project>.saving"; a project of several devices
    // gives each device's runs their own.
    explicit SaveOrder(std::string project, std::string journal = {});

    // What a run that died while saving left behind, as one line saying which
    // file is ahead; nullopt when there is no journal or both files agree.
    // `stored`: the project as it is in the file now. The journal is removed
    // either way.
    std::optional<std::string> InterruptedSave(const DeviceModel& stored);

    // `saveLine` (which writes the line file `line`), then `saveProject`
    // (which stores `model`). Without `saveLine` only the project is saved;
    // without `model` only the line.
    void Save(const std::string& line, const std::function<void()>& saveLine, const DeviceModel* model,
              const std::function<void()>& saveProject);

    // Removes the temporary files a save killed half-way leaves beside the
    // line file and the journal ("<file>.XXXXXX", the atomic replace's
    // names) and an unfinished recovery file beside the project
    // ("<project>.unsaved-<time>.db.XXXXXX"); answers how many. Only regular
    // files of this user go.
    int RemoveLeftovers(const std::string& line) const;

    const std::string& journal() const { return journal_; }

private:
    std::string project_;
    std::string journal_;
};

}  // namespace ets3host
