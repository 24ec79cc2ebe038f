// A complete save that could not be stored is not lost (nor is the simulated
// line's state, below): the device as the
// configurator saved it goes into a recovery file, a project file of its own
// (same schema, so --dump reads it), beside the project
// ("<project>.unsaved-<time>.db"), or under $XDG_STATE_HOME/lumar
// (~/.local/state/lumar) when the project's folder cannot take it.
// `ets3-host --project P --restore FILE` stores it into the project later.
//
// Contract: synchronous. KeepUnsaved answers the file written, or nothing
// with `why` saying what failed in both places; a recovery file is written
// to a temporary name and renamed, so a half-written one is never left
// under its name. Restore stores the whole device of FILE in one
// transaction (into one device of the project), or throws StoreError and leaves the project as it was (a
// project file that is missing is made first); on success FILE is removed.
#pragma once

#include "ets3/DeviceModel.h"

#include <optional>
#include <string>

namespace ets3host {

std::optional<std::string> KeepUnsaved(const std::string& project, const DeviceModel& model, std::string& why);

// The simulated line's state at the end of a run, when its line file could
// not be written: `text`, a complete line file, into a file of its own,
// "<line>.unsaved-<time>.json" beside the line (or under
// $XDG_STATE_HOME/lumar), which the installer puts in place of the line file
// before the next run. Written atomically; the file written, or nothing with
// `why` saying what failed in both places.
std::optional<std::string> KeepUnsavedLine(const std::string& line, const std::string& text, std::string& why);

// The line file could not take the gears' state (`why`): the state is kept
// (KeepUnsavedLine), and so is the project's save, which must not go in
// before it (KeepUnsaved). The answer is one line saying both, in the order
// to put them back: the line in place first, then --restore. `restore`: the
// command that stores a kept save, up to the file's name ("ets3-host
// --project P --restore "); `model` null: the run had nothing to store.
std::string KeepLineAndSave(const std::string& line, const std::string& lineText, const std::string& project,
                            const DeviceModel* model, const std::string& restore, const std::string& why);

// `device` empty: the project's first device.
void Restore(const std::string& project, const std::string& file, const std::string& device = {});

}  // namespace ets3host
