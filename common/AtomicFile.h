// Replacing a file so that whoever reads it afterwards, even after a crash or
// a power cut, finds either the old file or the whole new one.
//
// Contract:
// - The new content goes into a temporary file that mkstemp creates in the
//   target's own folder (O_EXCL, a name nobody can guess, so a link planted
//   in the folder can neither redirect nor truncate anything), is synced, and
//   is renamed over the target; then the folder is synced, since the rename
//   itself is durable only once its folder is.
// - The new file keeps the permission bits of the file it replaces; a new
//   file gets `newFileMode` less the process's umask. A target that is a
//   symbolic link is replaced by the new file; what the link pointed to is
//   never written.
// - On failure nothing is left behind and the target is as it was (unless
//   only the final folder sync failed: the new content is then in place but
//   may not survive a power cut), and errno holds the failed step's cause.
//   The folder must exist.
// - A writer fills the temporary file, through its descriptor or by its name
//   (for what opens the file itself: SQLite, a PDF printer, a program it
//   runs); it must not rename or remove it. A writer that throws has the
//   temporary file removed and the exception goes on.
// - Synchronous, no state, safe from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace atomicfile {

// Empty when the target now holds `content`; otherwise one line saying which
// step failed and why ("cannot create a temporary file in /x: Permission
// denied"), without the target's name, which the caller puts in front.
std::string replaceFile(const std::filesystem::path& target, std::string_view content, mode_t newFileMode);

// Fills the temporary file `temporary`, open for writing as `fd` (which the
// writer may duplicate to write on after the replacement, but not close).
// Empty when it is complete; otherwise why not, with errno set.
using Writer = std::function<std::string(int fd, const std::filesystem::path& temporary)>;

// The same with the content that `write` puts there.
std::string replaceFileWith(const std::filesystem::path& target, mode_t newFileMode, const Writer& write);

}  // namespace atomicfile
