/*
 * Keeps copies of a device model and of line text whose normal save failed, and later stores a
 * kept model back into its project. Each copy goes beside its own file first and to a per-user
 * state folder second, with the reason for each refusal gathered in `why`. KeepLineAndSave runs
 * both keepers, line first, and turns the results into one message. Restore goes the other way: it
 * reads the kept file, takes the device's lock, saves, and only then deletes the file.
 */
#include "ets3/SaveRecovery.h"

#include "common/AtomicFile.h"
#include "ets3/ProjectGuard.h"
#include "ets3/ProjectStore.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

namespace ets3host {

namespace fs = std::filesystem;

namespace {

constexpr const char* RecoverySuffix = ".db";
constexpr const char* LineRecoverySuffix = ".json";
constexpr const char* StateFolder = "lumar";

// The moment of the failed save, in the file's name, so that two of them
// never meet and the installer sees which is which.
std::string Stamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

fs::path StateHome()
{
    // A variable that is set but empty counts as unset. With HOME=/home/u and no XDG_STATE_HOME
    // the result is /home/u/.local/state/lumar.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        return fs::path(state) / StateFolder;
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".local" / "state" / StateFolder;
}

// A kept copy is never more open than the file it copies (a line or a
// project of mode 0600 holds what others should not read): the copied
// file's permission bits, or `otherwise` for a file that is not there.
mode_t ModeOf(const fs::path& copied, mode_t otherwise)
{
    // The mask drops execute and special bits: 0600 stays 0600, 0755 becomes 0644. A missing file
    // or a folder yields `otherwise`.
    struct stat info {};
    return ::stat(copied.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? (info.st_mode & 0666) : otherwise;
}

// The device into a new project file `target`, through a temporary file
// that SQLite fills by its name, readable as far as `mode` lets.
void WriteRecovery(const fs::path& target, const DeviceModel& model, mode_t mode)
{
    // The stamp moves in steps of one second and follows local time, so a name can come up twice;
    // an earlier copy is refused here, not replaced.
    if (fs::exists(target))
        throw StoreError(target.string() + " exists already");
    const std::string failed =
        atomicfile::replaceFileWith(target, mode, [&model, mode](int, const fs::path& temporary) {
            try {
                // OpenOrCreate gives a new project one device at its default address, and
                // save(model) fills that one. The device's real address is therefore not in the
                // recovery file, and Restore has to be given it. The store's scope ends with the
                // try block, so it is destroyed before the callback returns.
                ProjectStore store = ProjectStore::OpenOrCreate(temporary.string());
                ::chmod(temporary.c_str(), mode);
                store.save(model);
            } catch (...) {
                // SQLite names its rollback journal after the database, here the temporary name,
                // so it is removed separately.
                std::error_code ignored;
                fs::remove(temporary.string() + "-journal", ignored);
                throw;
            }
            return std::string();
        });
    if (!failed.empty())
        throw StoreError(target.string() + ": " + failed);
}

}  // namespace

std::optional<std::string> KeepUnsaved(const std::string& project, const DeviceModel& model, std::string& why)
{
    // For "house.db" this gives a name like "house.db.unsaved-20261215-063000.db". SaveOrder's
    // clean-up matches the ".unsaved-" and ".db" parts, so the two must change together.
    const fs::path name = fs::path(project).filename().string() + ".unsaved-" + Stamp() + RecoverySuffix;
    const fs::path beside = fs::path(project).parent_path() / name;
    try {
        WriteRecovery(beside, model, ModeOf(project, 0644));
        return beside.string();
    } catch (const StoreError& e) {
        // Filled even when the state folder then takes the copy, so `why` tells of a total failure
        // only together with nullopt.
        why = e.what();
    }
    const fs::path state = StateHome();
    try {
        std::error_code failed;
        fs::create_directories(state, failed);
        // A folder that exists already is no error here.
        if (failed)
            throw StoreError(state.string() + ": " + failed.message());
        WriteRecovery(state / name, model, ModeOf(project, 0644));
        return (state / name).string();
    } catch (const StoreError& e) {
        why += "; " + std::string(e.what());
    }
    return std::nullopt;
}

std::optional<std::string> KeepUnsavedLine(const std::string& line, const std::string& text, std::string& why)
{
    const fs::path name = fs::path(line).filename().string() + ".unsaved-" + Stamp() + LineRecoverySuffix;
    const auto keep = [&](const fs::path& target) -> bool {
        std::string failed =
            fs::exists(target) ? "exists already" : atomicfile::replaceFile(target, text, ModeOf(line, 0644));
        if (failed.empty())
            return true;
        // Appends to what the caller passed in, whereas KeepUnsaved overwrites it; pass an empty
        // string.
        why += (why.empty() ? "" : "; ") + target.string() + ": " + failed;
        return false;
    };
    const fs::path beside = fs::path(line).parent_path() / name;
    if (keep(beside))
        return beside.string();
    const fs::path folder = StateHome();
    std::error_code failed;
    fs::create_directories(folder, failed);
    if (failed) {
        why += "; " + folder.string() + ": " + failed.message();
        return std::nullopt;
    }
    if (keep(folder / name))
        return (folder / name).string();
    return std::nullopt;
}

std::string KeepLineAndSave(const std::string& line, const std::string& lineText, const std::string& project,
                            const DeviceModel* model, const std::string& restore, const std::string& why)
{
    std::string said = "cannot save the line: " + why;
    std::string notKept;
    if (std::optional<std::string> file = KeepUnsavedLine(line, lineText, notKept))
        said += "; the gears' state is kept in " + *file + ": put it in place of " + line + " before the next run";
    else
        said += "; nor could the gears' state be kept (" + notKept + "): the line file is behind the gears";
    if (!model)
        return said + "; the project is as it was";
    notKept.clear();
    if (std::optional<std::string> file = KeepUnsaved(project, *model, notKept))
        return said + "; the project was not saved either: the save is kept in " + *file + ": store it with " +
               restore + *file;
    return said + "; the project was not saved either, nor could its save be kept (" + notKept + "): it is lost";
}

void Restore(const std::string& project, const std::string& file, const std::string& device)
{
    // Read before the project is opened or created, so an unreadable recovery file leaves the
    // project untouched.
    const DeviceModel kept = ProjectStore::OpenExisting(file).load();
    // A project file that went away with the failed save is made anew.
    ProjectStore store =
        device.empty() ? ProjectStore::OpenOrCreate(project) : ProjectStore::OpenOrCreate(project, device);
    // `device` serves as first address only when the project is created; in an existing project it
    // must already be listed, which the next check ensures.
    const std::string address = device.empty() ? store.firstDevice() : device;
    if (!store.hasDevice(address))
        throw StoreError(project + ": the project has no device " + address);
    std::string why;
    // The lock is per device, so the address must be known first. It is held until the function
    // returns, covering both the load and the save below.
    const std::optional<ProjectLock> lock = ProjectLock::Take(project, address, why);
    if (!lock)
        throw StoreError(why);
    const DeviceModel current = store.load(address);
    // Compares counts, not values, since the values are expected to differ. It must precede the
    // save, which replaces the device's rows.
    if (kept.parameters.size() != current.parameters.size() || kept.commObjects.size() != current.commObjects.size())
        throw StoreError(file + " does not hold this project's device");
    store.save(address, kept);
    // Reached only once save has returned without throwing; a failed removal does not turn the
    // finished restore into an error.
    std::error_code ignored;
    fs::remove(file, ignored);
}

}  // namespace ets3host
