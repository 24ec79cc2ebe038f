// Why the host's device connection cannot be opened now, in the host's one
// line of cause and remedy ("knxd at local:/run/knx is not running (No such
// file or directory): start it, then press Connect"). The plug-in's pipe has
// no message for it (its Connect answer is one byte), so the host writes it
// into a small file of the run's own folder when an open fails, removes the
// file when an open succeeds, and hands the file's path down in the
// environment (run_environment::LinkFile); the configurator reads it after a
// connection failed and logs the line.
//
// Contract: one write, one clear, one read. The file is replaced atomically
// (AtomicFile.h). A file that is missing, empty, not one line of text, or
// longer than a line of the host's trace reads as nothing: the cause is then
// not told, never guessed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace link_problem {

// Empty when written; otherwise why not, in one line. Line breaks and other
// control characters in `line` become blanks.
std::string Write(const std::filesystem::path& file, const std::string& line);
// Removes the file; nothing to say when there was none.
void Clear(const std::filesystem::path& file);
std::optional<std::string> Read(const std::filesystem::path& file);

}  // namespace link_problem
