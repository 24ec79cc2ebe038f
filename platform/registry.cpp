// The registry in one JSON file. See registry.h for the contract.
#include "platform/registry.h"

#include "platform/oleauto.h"

#include "common/AtomicFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

using Json = nlohmann::json;

// Serves registry calls from a tree of keys and text values stored in one JSON file. A call that
// works on keys opens a Session, which takes the process-wide mutex and reads the whole file; the
// call then walks or edits that private tree, and a change lasts only if Commit writes it back.
// Handles are numbers that map to key paths, not pointers, so they outlive the tree of the call
// that made them and are resolved again each time. The handle table is guarded by the same mutex.
constexpr const char* RootName = "HKEY_CLASSES_ROOT";
constexpr const char* ValuesMember = "values";
constexpr const char* KeysMember = "keys";

// Makes names that differ only in case the same map entry, so "Clsid" finds "CLSID"; the spelling
// inserted first is the one kept. tolower needs the unsigned char cast, because a negative char
// would be undefined behaviour.
struct CaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const
    {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
        });
    }
};

// A key owns its whole subtree, so erasing its entry in the parent's map frees everything below
// it.
struct Key {
    std::map<std::string, std::string, CaseLess> values;
    std::map<std::string, std::unique_ptr<Key>, CaseLess> subkeys;
};

using Path = std::vector<std::string>;

// Each thread sees the reason for its own failure. A new Session clears it, so text from an
// earlier call does not linger past the next one.
thread_local std::string lastProblem;

std::mutex& RegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Open handles, by number; numbers are never reused.
struct Handles {
    std::map<std::uintptr_t, Path> paths;
    // Numbering starts at 1 because 0 would be a null handle.
    std::uintptr_t next = 1;
};

// Callers hold RegistryMutex while they use the table, either through a live Session or, in
// RegCloseKey, directly.
Handles& OpenHandles()
{
    static Handles handles;
    return handles;
}

// Decoding turns ill-formed bytes into U+FFFD, so damaged text does not survive the round trip: a
// lone FF comes back as EF BF BD. A genuine U+FFFD comes back unchanged and passes.
bool IsUtf8(std::string_view text) { return Utf8FromOle(OleFromUtf8(text)) == text; }

std::string JoinPath(const Path& path)
{
    std::string joined = RootName;
    for (const std::string& name : path)
        joined += '\\' + name;
    return joined;
}

// --- The file -------------------------------------------------------------

// Fills `key` from its JSON form; the reason, with the key's path, when the
// form is wrong.
std::string KeyFromJson(const Json& json, Key& key, const Path& where)
{
    const std::string at = JoinPath(where);
    if (!json.is_object())
        return at + ": a key must be an object";
    // All members are checked before either is read, so the loops below can rely on both being
    // objects.
    for (const auto& [member, content] : json.items()) {
        if (member != ValuesMember && member != KeysMember)
            return at + ": unknown member \"" + member + "\"";
        if (!content.is_object())
            return at + ": \"" + member + "\" must be an object";
    }
    if (json.contains(ValuesMember)) {
        for (const auto& [name, data] : json[ValuesMember].items()) {
            if (!data.is_string())
                return at + ": value \"" + name + "\" is not a text";
            // JSON keeps "Name" and "name" apart but the map does not, so a failed insert means a
            // clash that would otherwise silently drop one value.
            if (!key.values.emplace(name, data.get<std::string>()).second)
                return at + ": two values named \"" + name + "\" (names ignore case)";
        }
    }
    if (json.contains(KeysMember)) {
        for (const auto& [name, content] : json[KeysMember].items()) {
            // SplitPath cannot produce such a name, so a key stored under it could not be reached
            // by path.
            if (name.empty() || name.find('\\') != std::string::npos)
                return at + ": \"" + name + "\" is no key name";
            auto [it, added] = key.subkeys.emplace(name, std::make_unique<Key>());
            if (!added)
                return at + ": two keys named \"" + name + "\" (names ignore case)";
            Path below = where;
            below.push_back(name);
            if (std::string problem = KeyFromJson(content, *it->second, below); !problem.empty())
                return problem;
        }
    }
    return {};
}

Json JsonFromKey(const Key& key)
{
    // The members are created by the first entry written to them, so a key with no values and no
    // subkeys becomes {}, which KeyFromJson reads back as an empty key.
    Json json = Json::object();
    for (const auto& [name, data] : key.values)
        json[ValuesMember][name] = data;
    for (const auto& [name, subkey] : key.subkeys)
        json[KeysMember][name] = JsonFromKey(*subkey);
    return json;
}

DWORD Refuse(DWORD code, std::string problem)
{
    lastProblem = std::move(problem);
    return code;
}

// Reads the file into `root`; a missing file is an empty registry.
DWORD LoadRegistry(const std::string& file, Key& root)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // Other open errors must not pass for an empty registry, or the next Commit would replace
        // a file that merely could not be read.
        if (errno == ENOENT)
            return ERROR_SUCCESS;
        return Refuse(ERROR_BADDB, "registry file " + file + ": cannot be read: " + std::strerror(errno));
    }
    std::stringstream text;
    text << in.rdbuf();
    Json json;
    try {
        json = Json::parse(text.str());
    } catch (const Json::exception& e) {
        return Refuse(ERROR_BADDB, "registry file " + file + ": not JSON: " + e.what());
    }
    if (!json.is_object())
        return Refuse(ERROR_BADDB, "registry file " + file + ": the top is not an object");
    // An empty top object passes the loop untouched and counts as an empty registry.
    for (const auto& [name, content] : json.items()) {
        if (name != RootName)
            return Refuse(ERROR_BADDB, "registry file " + file + ": unknown root key \"" + name + "\"");
        if (std::string problem = KeyFromJson(content, root, {}); !problem.empty())
            return Refuse(ERROR_BADDB, "registry file " + file + ": " + problem);
    }
    return ERROR_SUCCESS;
}

// Writes the whole registry beside the file and renames it over the file,
// so that the file is always either the old registry or the new one.
DWORD SaveRegistry(const std::string& file, const Key& root)
{
    const std::filesystem::path target(file);
    // The error-code overload keeps a failure to create the directory from throwing; the
    // replacement below is attempted either way.
    std::error_code ignored;
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), ignored);
    const std::string text = Json{{RootName, JsonFromKey(root)}}.dump(2) + '\n';
    if (std::string problem = atomicfile::replaceFile(target, text, 0600); !problem.empty())
        return Refuse(ERROR_CANTWRITE, "registry file " + file + ": " + problem);
    return ERROR_SUCCESS;
}

std::string HomeDirectory()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_dir)
        return account->pw_dir;
    return {};
}

// One call's view of the registry: the file read under the lock, written
// back by Commit when the call changed something.
class Session {
public:
    // The lock is taken first, so choosing the path, loading and any later Commit all happen under
    // it. The mutex is not recursive, so a thread must not open a second Session while one is
    // alive.
    Session() : lock_(RegistryMutex()), file_(RegistryFilePath())
    {
        lastProblem.clear();
        status_ = file_.empty() ? Refuse(ERROR_PATH_NOT_FOUND, "no registry file: neither HOME nor an account home")
                                : LoadRegistry(file_, root_);
    }
    // Must be checked before Root is used: a failed load can leave the tree partly filled, and
    // committing that would lose the rest of the file.
    DWORD Status() const { return status_; }
    Key& Root() { return root_; }
    // Writes the whole tree. Edits made without a successful Commit vanish with the Session.
    DWORD Commit() { return SaveRegistry(file_, root_); }

private:
    // Declared first so that it is acquired before the other members are set up and released after
    // they are destroyed.
    std::unique_lock<std::mutex> lock_;
    std::string file_;
    Key root_;
    DWORD status_ = ERROR_SUCCESS;
};

// --- Keys and handles ----------------------------------------------------

bool IsRoot(HKEY key) { return key == HKEY_CLASSES_ROOT; }

std::uintptr_t HandleNumber(HKEY key) { return reinterpret_cast<std::uintptr_t>(key); }

// The mutex must be held, as it is while the caller's Session lives. The handle stores the path
// because the Key objects die with that Session.
HKEY NewHandle(Path path)
{
    Handles& handles = OpenHandles();
    const std::uintptr_t number = handles.next++;
    handles.paths.emplace(number, std::move(path));
    return reinterpret_cast<HKEY>(number);
}

// `subKey` split at '\'; null or empty is the key itself.
DWORD SplitPath(LPCSTR subKey, Path& names)
{
    names.clear();
    if (!subKey || !*subKey)
        return ERROR_SUCCESS;
    std::string_view rest(subKey);
    while (true) {
        const std::size_t cut = rest.find('\\');
        const std::string_view name = rest.substr(0, cut);
        // A leading, trailing or doubled '\' produces an empty name and is refused. "A\B" gives
        // "A" and "B", while "A\" gives "A" and then fails here.
        if (name.empty())
            return ERROR_BAD_PATHNAME;
        // Names that are not UTF-8 are stopped here because the JSON library throws when it has to
        // write such text.
        if (!IsUtf8(name))
            return ERROR_NO_UNICODE_TRANSLATION;
        names.emplace_back(name);
        if (cut == std::string_view::npos)
            return ERROR_SUCCESS;
        rest.remove_prefix(cut + 1);
    }
}

// Follows existing keys without creating them; an empty `names` gives `from` itself. `spelled` is
// appended to, with the names as stored and not as asked for, and may hold part of the path when
// the result is null.
Key* Descend(Key& from, const Path& names, Path* spelled = nullptr)
{
    Key* key = &from;
    for (const std::string& name : names) {
        auto it = key->subkeys.find(name);
        if (it == key->subkeys.end())
            return nullptr;
        if (spelled)
            spelled->push_back(it->first);
        key = it->second.get();
    }
    return key;
}

// The key a handle names in this session, and its path.
DWORD OpenedKey(Session& session, HKEY handle, Key*& key, Path& path)
{
    path.clear();
    if (!IsRoot(handle)) {
        const auto& paths = OpenHandles().paths;
        auto it = paths.find(HandleNumber(handle));
        if (it == paths.end())
            return ERROR_INVALID_HANDLE;
        path = it->second;
    }
    // The key may have been deleted since the handle was made, which gives ERROR_KEY_DELETED. If a
    // key is created again at the same path, the old handle resolves to it.
    key = Descend(session.Root(), path);
    return key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// The key a handle names, then `subKey` below it; ERROR_FILE_NOT_FOUND when
// that is missing.
DWORD FindKey(Session& session, HKEY handle, LPCSTR subKey, Key*& key, Path& path)
{
    if (DWORD error = session.Status())
        return error;
    if (DWORD error = OpenedKey(session, handle, key, path))
        return error;
    Path names;
    if (DWORD error = SplitPath(subKey, names))
        return error;
    // `path` already holds the handle's own path, so after this it is the full path from the root,
    // ready for NewHandle.
    key = Descend(*key, names, &path);
    return key ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// The parent of the last key named by `subKey` (which must name one), and
// the iterator to that key among the parent's subkeys.
DWORD FindChild(Session& session, HKEY handle, LPCSTR subKey, Key*& parent,
                std::map<std::string, std::unique_ptr<Key>, CaseLess>::iterator& child)
{
    if (DWORD error = session.Status())
        return error;
    Path path;
    if (DWORD error = OpenedKey(session, handle, parent, path))
        return error;
    Path names;
    if (DWORD error = SplitPath(subKey, names))
        return error;
    // The key behind the handle itself is not accepted, because the caller needs a parent to erase
    // from.
    if (names.empty())
        return ERROR_INVALID_PARAMETER;
    const std::string last = names.back();
    names.pop_back();
    parent = Descend(*parent, names);
    if (!parent)
        return ERROR_FILE_NOT_FOUND;
    child = parent->subkeys.find(last);
    // The iterator points into the Session's tree and is valid only while that Session lives and
    // the entry remains.
    return child == parent->subkeys.end() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

std::string ValueName(LPCSTR name) { return name ? name : ""; }

}  // namespace

std::string RegistryFilePath()
{
    // LUMAR_REGISTRY is used exactly as given, even when relative, whereas a relative
    // XDG_DATA_HOME is skipped. Each Session asks again, so a changed variable takes effect at the
    // next call.
    if (const char* own = std::getenv("LUMAR_REGISTRY"); own && *own)
        return own;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        return std::string(data) + "/lumar/registry.json";
    const std::string home = HomeDirectory();
    return home.empty() ? std::string() : home + "/.local/share/lumar/registry.json";
}

std::string RegistryProblem() { return lastProblem; }

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY result,
                        LPDWORD disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Session session;
    if (DWORD error = session.Status())
        return error;
    Key* at = nullptr;
    Path path;
    if (DWORD error = OpenedKey(session, key, at, path))
        return error;
    Path names;
    if (DWORD error = SplitPath(subKey, names))
        return error;
    bool created = false;
    // Creates every missing level, not just the last: with only A present, "A\B\C" adds B and C.
    // Existing levels contribute their stored spelling to the path.
    for (const std::string& name : names) {
        auto it = at->subkeys.find(name);
        if (it == at->subkeys.end()) {
            it = at->subkeys.emplace(name, std::make_unique<Key>()).first;
            created = true;
        }
        path.push_back(it->first);
        at = it->second.get();
    }
    // Saving comes before the handle is made, so a failed write returns no handle. Opening a key
    // that already exists leaves the file alone.
    if (created)
        if (DWORD error = session.Commit())
            return error;
    *result = NewHandle(std::move(path));
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Session session;
    Key* found = nullptr;
    Path path;
    if (DWORD error = FindKey(session, key, subKey, found, path))
        return error;
    *result = NewHandle(std::move(path));
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key)
{
    if (IsRoot(key))
        return ERROR_SUCCESS;
    // Only the handle table is touched, so the lock is enough and the file is not read. Closing a
    // handle a second time finds no entry and gives ERROR_INVALID_HANDLE.
    std::lock_guard lock(RegistryMutex());
    return OpenHandles().paths.erase(HandleNumber(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    if (type != REG_SZ)
        return ERROR_NOT_SUPPORTED;
    if (!data && size > 0)
        return ERROR_INVALID_PARAMETER;
    const char* chars = reinterpret_cast<const char*>(data);
    // Takes the text up to the first zero or `size` bytes, whichever comes first, so "abc" is
    // stored the same with size 3 or 4. Null data with size 0 stores an empty text.
    const std::string text(chars, chars ? ::strnlen(chars, size) : 0);
    const std::string valueName = ValueName(name);
    if (!IsUtf8(text) || !IsUtf8(valueName))
        return ERROR_NO_UNICODE_TRANSLATION;
    Session session;
    Key* at = nullptr;
    Path path;
    if (DWORD error = FindKey(session, key, nullptr, at, path))
        return error;
    // Setting a value to the text it already has returns early and spares rewriting the file.
    auto it = at->values.find(valueName);
    if (it == at->values.end())
        at->values.emplace(valueName, text);
    else if (it->second != text)
        it->second = text;
    else
        return ERROR_SUCCESS;
    return session.Commit();
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    Session session;
    Key* at = nullptr;
    Path path;
    if (DWORD error = FindKey(session, key, nullptr, at, path))
        return error;
    auto it = at->values.find(ValueName(name));
    if (it == at->values.end())
        return ERROR_FILE_NOT_FOUND;
    // The size includes the terminator, so "abc" needs 4 bytes.
    const DWORD needed = static_cast<DWORD>(it->second.size() + 1);
    if (type)
        *type = REG_SZ;
    if (!data) {
        if (size)
            *size = needed;
        return ERROR_SUCCESS;
    }
    // The caller's buffer size is saved before `*size` is overwritten, so on ERROR_MORE_DATA the
    // caller learns how much to allocate and `data` is untouched.
    const DWORD room = *size;
    *size = needed;
    if (room < needed)
        return ERROR_MORE_DATA;
    std::memcpy(data, it->second.c_str(), needed);
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR name)
{
    Session session;
    Key* at = nullptr;
    Path path;
    if (DWORD error = FindKey(session, key, nullptr, at, path))
        return error;
    if (at->values.erase(ValueName(name)) == 0)
        return ERROR_FILE_NOT_FOUND;
    return session.Commit();
}

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey)
{
    Session session;
    Key* parent = nullptr;
    std::map<std::string, std::unique_ptr<Key>, CaseLess>::iterator child;
    if (DWORD error = FindChild(session, key, subKey, parent, child))
        return error;
    // Only subkeys block the deletion; the key's own values go with it. RegDeleteTreeA removes a
    // key together with its subkeys.
    if (!child->second->subkeys.empty())
        return ERROR_ACCESS_DENIED;
    parent->subkeys.erase(child);
    return session.Commit();
}

LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey)
{
    Session session;
    // Without a subkey name the handle's key is emptied but stays in place, so the handle remains
    // usable. If there is nothing to remove, the file is not written.
    if (!subKey || !*subKey) {
        Key* at = nullptr;
        Path path;
        if (DWORD error = FindKey(session, key, nullptr, at, path))
            return error;
        if (at->values.empty() && at->subkeys.empty())
            return ERROR_SUCCESS;
        at->values.clear();
        at->subkeys.clear();
        return session.Commit();
    }
    Key* parent = nullptr;
    std::map<std::string, std::unique_ptr<Key>, CaseLess>::iterator child;
    if (DWORD error = FindChild(session, key, subKey, parent, child))
        return error;
    // Handles open on this key or below it keep their table entries, but later calls through them
    // get ERROR_KEY_DELETED.
    parent->subkeys.erase(child);
    return session.Commit();
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPSTR keyClass,
                      LPDWORD classLength, PFILETIME lastWriteTime)
{
    if (!name || !nameLength)
        return ERROR_INVALID_PARAMETER;
    Session session;
    Key* at = nullptr;
    Path path;
    if (DWORD error = FindKey(session, key, nullptr, at, path))
        return error;
    if (index >= at->subkeys.size())
        return ERROR_NO_MORE_ITEMS;
    // The index counts in the map's case-blind name order in the tree just loaded, so deletions
    // shift it. With A, B and C, deleting A after index 0 makes index 1 give C and skip B.
    const std::string& found = std::next(at->subkeys.begin(), index)->first;
    // On entry the length counts the terminator and on success it does not: "CLSID" needs 6 and
    // reports 5. When the buffer is too small the length is left as it was.
    if (*nameLength < found.size() + 1)
        return ERROR_MORE_DATA;
    std::memcpy(name, found.c_str(), found.size() + 1);
    *nameLength = static_cast<DWORD>(found.size());
    if (keyClass && classLength && *classLength > 0)
        keyClass[0] = '\0';
    if (classLength)
        *classLength = 0;
    // The tree keeps no write times, so a zero time is reported.
    if (lastWriteTime)
        *lastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}
