// Runs a registry script. See Registrar.h for the contract.
#include "plugin/Registrar.h"

#include "platform/registry.h"

#include <set>
#include <strings.h>
#include <string>

namespace norvex {
namespace {

// The search resumes in the original text after each variable, so an inserted path is not searched
// itself. With no further match, found - at is huge and substr stops at the end of the text, which
// copies the remainder.
std::string Substitute(std::string_view text, std::string_view modulePath)
{
    std::string result;
    for (std::size_t at = 0;;) {
        const std::size_t found = text.find(ModuleVariable, at);
        result += text.substr(at, found - at);
        if (found == std::string_view::npos)
            return result;
        result += modulePath;
        at = found + ModuleVariable.size();
    }
}

// The status of the value write is kept across RegCloseKey, so the key is closed on failure too. A
// row whose value is null ends with the key created and no value touched.
LSTATUS WriteEntry(const ScriptEntry& entry, std::string_view modulePath)
{
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExA(HKEY_CLASSES_ROOT, entry.key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                     nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    if (entry.value) {
        const std::string text = Substitute(entry.text ? entry.text : "", modulePath);
        // The size of a REG_SZ value counts the terminating NUL, hence the extra one.
        status = RegSetValueExA(key, entry.value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>(text.size() + 1));
    }
    RegCloseKey(key);
    return status;
}

// Keys compare as the registry compares them, without regard to case.
struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const { return ::strcasecmp(a.c_str(), b.c_str()) < 0; }
};

}  // namespace

HRESULT RegisterScript(std::span<const ScriptEntry> script, std::string_view modulePath)
{
    // Remembers which ForceRemove keys were already emptied. A second row for the same key must
    // not delete again, or the values written by the first would be lost.
    std::set<std::string, CaseLess> forced;
    for (const ScriptEntry& entry : script) {
        if (entry.rule == KeyRule::ForceRemove && forced.insert(entry.key).second) {
            const LSTATUS status = RegDeleteTreeA(HKEY_CLASSES_ROOT, entry.key);
            // On a first registration there is nothing to delete, so a missing key is no failure.
            if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
                return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
        }
        if (const LSTATUS status = WriteEntry(entry, modulePath); status != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
    }
    return S_OK;
}

HRESULT UnregisterScript(std::span<const ScriptEntry> script)
{
    HRESULT first = S_OK;
    // Going backwards reaches subkeys before the key that holds them. A key named by two rows is
    // gone at the second one, which the file-not-found test accepts.
    for (auto it = script.rbegin(); it != script.rend(); ++it) {
        if (it->rule == KeyRule::NoRemove)
            continue;
        const LSTATUS status = RegDeleteTreeA(HKEY_CLASSES_ROOT, it->key);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && SUCCEEDED(first))
            first = HRESULT_FROM_WIN32(static_cast<DWORD>(status));
    }
    return first;
}

}  // namespace norvex
