#include "ets3/SaveOrder.h"

#include "common/AtomicFile.h"
#include "ets3/ProjectDump.h"
#include "ets3/ProjectStore.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace ets3host {

namespace {

// The step a journal was written before.
constexpr const char* BeforeLine = "line";        // the line file may or may not be replaced
constexpr const char* BeforeProject = "project";  // the line file is saved; the project may not be

// FNV-1a, 64 bits: enough to tell one content from another, and the same in
// every build (a journal outlives the program that wrote it).
std::uint64_t Digest(const std::string& bytes)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string Hex(std::uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The line file's content digest; "none" when there is no such file (or
// something else, a folder, stands in its place: reading one throws).
std::string FileDigest(const std::string& path)
{
    std::error_code failed;
    if (!std::filesystem::is_regular_file(path, failed))
        return "none";
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "none";
    return Hex(Digest(std::string(std::istreambuf_iterator<char>(in), {})));
}

std::string ModelDigest(const DeviceModel& model)
{
    std::ostringstream dump;
    DumpProject(model, dump);
    return Hex(Digest(dump.str()));
}

struct Journal {
    std::string step;
    std::string lineBefore;    // the line file's digest before the save
    std::string projectAfter;  // the project's digest once saved
    std::string line;          // the line file's path, to the end of the text
};

std::string Format(const Journal& j)
{
    return "step " + j.step + "\nline-before " + j.lineBefore + "\nproject-after " + j.projectAfter + "\nline " +
           j.line + "\n";
}

std::optional<Journal> Parse(const std::string& text)
{
    std::istringstream in(text);
    Journal j;
    std::string key;
    if (!(in >> key >> j.step) || key != "step" || !(in >> key >> j.lineBefore) || key != "line-before" ||
        !(in >> key >> j.projectAfter) || key != "project-after" || !(in >> key) || key != "line")
        return std::nullopt;
    in.get();
    std::getline(in, j.line);
    if (j.line.empty() || (j.step != BeforeLine && j.step != BeforeProject))
        return std::nullopt;
    return j;
}

// Written whole or not at all, and durably: the journal is what a later run
// trusts after a crash.
void Write(const std::string& path, const std::string& text)
{
    const std::string error = atomicfile::replaceFile(path, text, 0644);
    if (!error.empty())
        throw StoreError(path + ": cannot write the save journal: " + error);
}

std::optional<StoreError> TryWrite(const std::string& path, const std::string& text)
{
    try {
        Write(path, text);
    } catch (const StoreError& e) {
        return e;
    }
    return std::nullopt;
}

// The atomic replace's temporary name: the target, a dot and six of
// mkstemp's letters.
bool IsTemporaryOf(const std::filesystem::path& candidate, const std::string& target)
{
    const std::string name = candidate.filename().string();
    if (name.size() != target.size() + 7 || name.compare(0, target.size(), target) != 0 || name[target.size()] != '.')
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(target.size()) + 1, name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

int RemoveTemporariesOf(const std::filesystem::path& target)
{
    namespace fs = std::filesystem;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string name = target.filename().string();
    int removed = 0;
    std::error_code failed;
    for (const auto& entry : fs::directory_iterator(folder, failed)) {
        struct stat info {};
        if (!IsTemporaryOf(entry.path(), name) || ::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        std::error_code ignored;
        if (fs::remove(entry.path(), ignored))
            ++removed;
    }
    return removed;
}

}  // namespace

// A recovery file being written when its run was killed (the atomic
// replace's "<project>.unsaved-<time>.db.XXXXXX", or the ".db.tmp" of older
// runs; SaveRecovery.cpp) and its journal.
static bool IsUnfinishedRecovery(std::string name)
{
    constexpr std::string_view Journal = "-journal";
    if (name.ends_with(Journal))
        name.resize(name.size() - Journal.size());
    const std::size_t drawn = std::string_view(".XXXXXX").size();
    return name.ends_with(".db.tmp") || (name.size() > drawn && name.substr(0, name.size() - drawn).ends_with(".db") &&
                                         IsTemporaryOf(name, name.substr(0, name.size() - drawn)));
}

static int RemoveUnfinishedRecoveries(const std::filesystem::path& project)
{
    namespace fs = std::filesystem;
    const fs::path folder = project.has_parent_path() ? project.parent_path() : fs::path(".");
    const std::string prefix = project.filename().string() + ".unsaved-";
    int removed = 0;
    std::error_code failed;
    for (const auto& entry : fs::directory_iterator(folder, failed)) {
        const std::string name = entry.path().filename().string();
        struct stat info {};
        if (!name.starts_with(prefix) || !IsUnfinishedRecovery(name) || ::lstat(entry.path().c_str(), &info) != 0 ||
            !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        std::error_code ignored;
        if (fs::remove(entry.path(), ignored))
            ++removed;
    }
    return removed;
}

int SaveOrder::RemoveLeftovers(const std::string& line) const
{
    return RemoveTemporariesOf(journal_) + RemoveUnfinishedRecoveries(project_) +
           (line.empty() ? 0 : RemoveTemporariesOf(line));
}

SaveOrder::SaveOrder(std::string project, std::string journal)
    : project_(std::move(project)), journal_(journal.empty() ? project_ + SaveJournalSuffix : std::move(journal))
{}

std::optional<std::string> SaveOrder::InterruptedSave(const DeviceModel& stored)
{
    std::ifstream in(journal_, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::optional<Journal> j = Parse(std::string(std::istreambuf_iterator<char>(in), {}));
    in.close();
    std::error_code ignored;
    if (!j) {
        std::filesystem::remove(journal_, ignored);
        return "the last run on " + project_ + " ended while saving; its journal " + journal_ +
               " is unreadable, so whether the project and its line file agree is unknown";
    }
    const bool lineAhead =
        j->step == BeforeLine ? FileDigest(j->line) != j->lineBefore : ModelDigest(stored) != j->projectAfter;
    std::filesystem::remove(journal_, ignored);
    if (!lineAhead)
        return std::nullopt;
    return "the last run on " + project_ + " ended between its two saves: the line file " + j->line +
           " is ahead of the project (the gears keep that run's changes, the project is as it was before it)";
}

void SaveOrder::Save(const std::string& line, const std::function<void()>& saveLine, const DeviceModel* model,
                     const std::function<void()>& saveProject)
{
    if (!saveLine || !model) {
        if (saveLine)
            saveLine();
        if (model)
            saveProject();
        return;
    }
    // A journal that cannot be written (the project's folder full or
    // read-only) leaves the saves unwatched, not undone: the gears' state
    // must still reach the line file, or be kept when it cannot, whatever
    // becomes of the project's save after it.
    Journal j{BeforeLine, FileDigest(line), ModelDigest(*model), line};
    std::optional<StoreError> unwatched = TryWrite(journal_, Format(j));
    saveLine();
    j.step = BeforeProject;
    std::error_code ignored;
    if (!unwatched) {
        unwatched = TryWrite(journal_, Format(j));
        if (unwatched)  // the journal left says the line is not saved yet, which misleads now
            std::filesystem::remove(journal_, ignored);
    }
    try {
        saveProject();
    } catch (const StoreError& e) {
        // What kept the journal out says best why the folder takes nothing.
        if (unwatched)
            throw StoreError(std::string(e.what()) + " (" + unwatched->what() + ")");
        throw;
    }
    std::filesystem::remove(journal_, ignored);
}

}  // namespace ets3host
