// Replacing a file: the whole new content or the old file, never a file
// reached through a planted link, nothing left beside it, and the steps in the
// order that makes the replacement survive a power cut.
#include "common/AtomicFile.h"
#include "tests/support/FileSyncSpy.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using filesync_spy::Call;

namespace {

using Folder = test_support::ScratchFolder;
using test_support::readText;
using test_support::writeText;

// The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits, so a
// regular file's 0100640 comes back as 0640. stat follows a link and so reports on what it points
// to. If stat fails, the zeroed struct gives 0, which matches none of the modes the tests expect.
mode_t permissions(const fs::path& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(AtomicFile, ReplacesTheWholeFileAndLeavesNothingBesideIt)
{
    Folder folder("atomic");
    writeText(folder / "data", "old content");
    EXPECT_EQ(atomicfile::replaceFile(folder / "data", "new", 0644), "");
    EXPECT_EQ(readText(folder / "data"), "new");
    // The whole folder listing is compared, so a temporary file left behind fails here even though
    // the target reads correctly.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"data"});

    // Nothing exists under this name yet, so this is creation rather than replacement, with
    // content long enough to show that all of it arrives.
    EXPECT_EQ(atomicfile::replaceFile(folder / "fresh", std::string(100000, 'x'), 0644), "");
    EXPECT_EQ(readText(folder / "fresh"), std::string(100000, 'x'));
}

TEST(AtomicFile, KeepsThePermissionsOfWhatItReplacesAndGivesNewFilesTheirsLessTheUmask)
{
    Folder folder("atomic");
    writeText(folder / "kept", "x");
    // 0640 differs from the 0644 passed below, so the check can tell a mode kept from the old file
    // from one taken from the argument.
    fs::permissions(folder / "kept", fs::perms(0640));
    ASSERT_EQ(atomicfile::replaceFile(folder / "kept", "y", 0644), "");
    EXPECT_EQ(permissions(folder / "kept"), 0640u);

    // 0666 less 027 is 0640: the group loses write and others lose everything. The umask belongs
    // to the whole process, so the previous one is put back after the call.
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
    ASSERT_EQ(atomicfile::replaceFile(folder / "data", "new", 0644), "");
    // Writing through the link would have changed this text to "new".
    EXPECT_EQ(readText(folder / "victim"), "not yours");
    // is_symlink looks at the name itself, while reading follows a link. Only this check shows
    // that the link has given way to a regular file.
    EXPECT_FALSE(fs::is_symlink(folder / "data"));
    EXPECT_EQ(readText(folder / "data"), "new");
}

TEST(AtomicFile, SyncsTheContentBeforeTheRenameAndTheFolderAfterIt)
{
    Folder folder("atomic");
    filesync_spy::start();
    ASSERT_EQ(atomicfile::replaceFile(folder / "data", "new", 0644), "");
    const std::vector<filesync_spy::Event> events = filesync_spy::stop();

    // An assertion that ends the test, because the lines below index three events.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].call, Call::SyncFile);
    // Only the folder is compared, since the last part of the temporary name differs from run to
    // run. A rename is atomic only within one file system, which a file in the target's own folder
    // ensures.
    EXPECT_EQ(fs::path(events[0].path).parent_path(), folder.path()) << "the temporary file sits beside the target";
    EXPECT_EQ(events[1], (filesync_spy::Event{Call::Rename, (folder / "data").string()}));
    // Syncing the file makes its content durable, but the new name is an entry in the folder,
    // which needs a sync of its own after the rename.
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
    // The first target fails before any file can be made, as its folder does not exist. The second
    // is a directory with something in it, and a file cannot be renamed over a directory.
    const Case cases[] = {
        {folder / "no-such-folder" / "data", "cannot create a temporary file in "},
        {folder / "taken", "cannot be replaced: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string problem = atomicfile::replaceFile(c.target, "new", 0644);
        // rfind from position 0 can match only at the start, so this tests a prefix and leaves the
        // rest of the message free.
        EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
    }
    EXPECT_EQ(readText(folder / "taken" / "inside"), "x");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"taken"});
}

// What opens the file itself (SQLite, a printer, a program) writes it by the
// temporary name; the rest through the descriptor. Either way the new file
// gets the mode, sits beside the target under a name nobody could guess, and
// is synced before it is renamed over the target, a planted link included.
TEST(AtomicFile, AWriterFillsTheNewFileByItsDescriptorOrByItsName)
{
    // A writer gets the open descriptor and the temporary path. It returns an empty string when
    // done, or else the reason it failed.
    struct Case {
        const char* what;
        atomicfile::Writer writer;
    };
    const Case cases[] = {
        {"by the descriptor",
         [](int fd, const fs::path&) { return ::write(fd, "new", 3) == 3 ? std::string() : std::string("short"); }},
        {"by the name",
         [](int, const fs::path& temporary) {
             writeText(temporary, "new");
             return std::string();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder("atomic");
        writeText(folder / "victim", "not yours");
        fs::create_symlink(folder / "victim", folder / "data");
        std::vector<fs::path> temporaries;
        // Wraps the case's writer to note the temporary path of each call, which the test could
        // not learn otherwise once the file has been renamed.
        const auto noting = [&](int fd, const fs::path& temporary) {
            temporaries.push_back(temporary);
            return c.writer(fd, temporary);
        };
        const mode_t previous = ::umask(022);
        filesync_spy::start();
        const std::string problem = atomicfile::replaceFileWith(folder / "data", 0640, noting);
        // Recording stops before the second replacement, so the events below belong to "data"
        // alone.
        const std::vector<filesync_spy::Event> events = filesync_spy::stop();
        ASSERT_EQ(problem, "");
        ASSERT_EQ(atomicfile::replaceFileWith(folder / "other", 0640, noting), "");
        ::umask(previous);

        EXPECT_EQ(readText(folder / "data"), "new");
        EXPECT_FALSE(fs::is_symlink(folder / "data"));
        EXPECT_EQ(readText(folder / "victim"), "not yours");
        EXPECT_EQ(permissions(folder / "other"), 0640u);
        EXPECT_EQ(folder.entries(), (std::vector<std::string>{"data", "other", "victim"}));

        ASSERT_EQ(temporaries.size(), 2u);
        EXPECT_EQ(temporaries[0].parent_path(), folder.path());
        const std::string name = temporaries[0].filename().string();
        EXPECT_EQ(name.rfind("data.", 0), 0u) << name;
        EXPECT_EQ(name.size(), std::string("data.").size() + 6) << name;
        // The last six characters are compared rather than the whole names, which would differ
        // anyway by their "data." and "other." beginnings.
        const auto drawn = [](const fs::path& p) { return p.string().substr(p.string().size() - 6); };
        EXPECT_NE(drawn(temporaries[0]), drawn(temporaries[1])) << "each replacement draws its own name";
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0], (filesync_spy::Event{Call::SyncFile, temporaries[0].string()}));
        EXPECT_EQ(events[1], (filesync_spy::Event{Call::Rename, (folder / "data").string()}));
    }
}

// A writer that gives up, or throws, leaves the old file whole and nothing
// beside it; its reason comes back as it gave it, with its errno.
TEST(AtomicFile, AWriterThatFailsOrThrowsLeavesTheOldFileAndNothingBesideIt)
{
    struct Case {
        const char* what;
        bool throws;
    };
    for (const Case c : {Case{"fails", false}, Case{"throws", true}}) {
        SCOPED_TRACE(c.what);
        Folder folder("atomic");
        writeText(folder / "data", "old content");
        fs::path temporary;
        const auto halfway = [&](int fd, const fs::path& name) -> std::string {
            temporary = name;
            // Part of the content is already written when the writer fails, so an old file
            // overwritten in place would show it.
            [[maybe_unused]] const ssize_t n = ::write(fd, "half", 4);
            if (c.throws)
                throw std::runtime_error("printer gone");
            errno = ENOSPC;
            return "cannot be printed";
        };
        std::string problem;
        int error = 0;
        try {
            problem = atomicfile::replaceFileWith(folder / "data", 0644, halfway);
            // Read straight after the call, before another library call can change errno. It also
            // shows that cleaning up after the failure did not lose the writer's value.
            error = errno;
        } catch (const std::runtime_error& e) {
            problem = e.what();
        }
        EXPECT_EQ(problem, c.throws ? "printer gone" : "cannot be printed");
        if (!c.throws) {
            EXPECT_EQ(error, ENOSPC);
        }
        // Shows that the writer really ran. With an empty path the next check would pass without
        // proving anything.
        EXPECT_FALSE(temporary.empty());
        EXPECT_FALSE(fs::exists(temporary));
        EXPECT_EQ(readText(folder / "data"), "old content");
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"data"});
    }
}

}  // namespace
