// Replacing a file: the whole new content or the old file, never a file
// reached through a planted link, nothing left beside it, and the steps in the
// order that makes the replacement survive a power cut.
#include "common/AtomicFile.h"
#include "tests/support/FileSyncSpy.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace fs = std::filesystem;
using filesync_spy::Call;

namespace {

using Folder = test_support::ScratchFolder;
using test_support::readText;
using test_support::writeText;

// Follows links, as stat does. When stat fails, the zeroed struct stays as it is and the result is
// 0, which matches none of the modes expected below.
mode_t permissions(const fs::path& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Drops the file type bits: a regular file's 0100640 becomes 0640.
    return st.st_mode & 07777;
}

TEST(AtomicFile, ReplacesTheWholeFileAndLeavesNothingBesideIt)
{
    Folder folder("atomic");
    writeText(folder / "data", "old content");
    EXPECT_EQ(atomicfile::replaceFile(folder / "data", "new", 0644), "");
    EXPECT_EQ(readText(folder / "data"), "new");
    // The listing is compared whole, so a temporary file left behind would fail here.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"data"});

    EXPECT_EQ(atomicfile::replaceFile(folder / "fresh", std::string(100000, 'x'), 0644), "");
    EXPECT_EQ(readText(folder / "fresh"), std::string(100000, 'x'));
}

TEST(AtomicFile, KeepsThePermissionsOfWhatItReplacesAndGivesNewFilesTheirsLessTheUmask)
{
    Folder folder("atomic");
    writeText(folder / "kept", "x");
    fs::permissions(folder / "kept", fs::perms(0640));
    // The mode passed differs from the file's own 0640, so the check can tell which of the two
    // won.
    ASSERT_EQ(atomicfile::replaceFile(folder / "kept", "y", 0644), "");
    EXPECT_EQ(permissions(folder / "kept"), 0640u);

    // For a target that does not exist yet the mode passed counts: 0666 without the bits of 027 is
    // 0640.
    const mode_t previous = ::umask(027);
    ASSERT_EQ(atomicfile::replaceFile(folder / "new", "y", 0666), "");
    ::umask(previous);
    EXPECT_EQ(permissions(folder / "new"), 0640u);
}

TEST(AtomicFile, ALinkInPlaceOfTheTargetIsReplacedAndWhatItPointsToIsNotWritten)
{
    Folder folder("atomic");
    writeText(folder / "victim", "not yours");
    fs::create_symlink(folder / "victim", folder / "data");
    // Opening the target for writing would follow the link and overwrite the victim; a rename
    // replaces the link itself.
    ASSERT_EQ(atomicfile::replaceFile(folder / "data", "new", 0644), "");
    EXPECT_EQ(readText(folder / "victim"), "not yours");
    EXPECT_FALSE(fs::is_symlink(folder / "data"));
    EXPECT_EQ(readText(folder / "data"), "new");
}

TEST(AtomicFile, SyncsTheContentBeforeTheRenameAndTheFolderAfterIt)
{
    Folder folder("atomic");
    // Started after the folder is made, so that the events are those of replaceFile alone.
    filesync_spy::start();
    ASSERT_EQ(atomicfile::replaceFile(folder / "data", "new", 0644), "");
    const std::vector<filesync_spy::Event> events = filesync_spy::stop();

    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].call, Call::SyncFile);
    // The temporary name is not known here, so only its folder is compared; a rename is atomic
    // only within one file system.
    EXPECT_EQ(fs::path(events[0].path).parent_path(), folder.path()) << "the temporary file sits beside the target";
    EXPECT_EQ(events[1], (filesync_spy::Event{Call::Rename, (folder / "data").string()}));
    // The rename is an entry in the folder, which needs its own sync to survive a power cut.
    EXPECT_EQ(events[2], (filesync_spy::Event{Call::SyncFolder, folder.path().string()}));
}

TEST(AtomicFile, AFailureSaysWhichStepAndLeavesEverythingAsItWas)
{
    Folder folder("atomic");
    fs::create_directory(folder / "taken");
    writeText(folder / "taken" / "inside", "x");

    struct Case {
        fs::path target;
        const char* problem;
    };
    // The first target has no folder to hold a temporary file; the second is a directory, which a
    // file cannot be renamed over.
    const Case cases[] = {
        {folder / "no-such-folder" / "data", "cannot create a temporary file in "},
        {folder / "taken", "cannot be replaced: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string problem = atomicfile::replaceFile(c.target, "new", 0644);
        // True only when the message starts with the expected text; what follows it is left open.
        EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
    }
    EXPECT_EQ(readText(folder / "taken" / "inside"), "x");
    // Checked after both failures: neither may leave a temporary file or a new folder.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"taken"});
}

}  // namespace
