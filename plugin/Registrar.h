// The registrar: runs a registry script, one table of keys and values under
// HKEY_CLASSES_ROOT, for registration or for removal.
//
// Contract:
// - Registration walks the table in order: each row's key is created (with
//   the keys above it) and, when the row names a value, that value is set to
//   the row's text with every "%MODULE%" replaced by the module path. A
//   ForceRemove key is deleted with everything under it when the walk first
//   reaches it, so nothing of an earlier registration survives below it. The
//   first failure stops the walk; rows written before it stay.
// - Removal walks the table backwards and deletes each key with everything
//   under it, except NoRemove keys, which stay with whatever else is under
//   them (a script puts them above the keys it removes, as CLSID stands
//   above a class key). A key already gone counts as removed; a failure does not stop the
//   walk, and the first one is answered.
// - Answers S_OK or the failure as an HRESULT (a registry error code through
//   HRESULT_FROM_WIN32). Synchronous; the registry stand-in's rules apply.
#pragma once

#include "platform/com.h"

#include <span>
#include <string_view>

namespace norvex {

enum class KeyRule {
    Plain,        // written at registration, removed at removal
    ForceRemove,  // emptied before it is written, removed at removal
    NoRemove,     // written at registration, kept at removal
};

struct ScriptEntry {
    const char* key;    // path under HKEY_CLASSES_ROOT
    const char* value;  // value name, "" for the default value; null: the key alone
    const char* text;
    KeyRule rule;
};

inline constexpr std::string_view ModuleVariable = "%MODULE%";

HRESULT RegisterScript(std::span<const ScriptEntry> script, std::string_view modulePath);
HRESULT UnregisterScript(std::span<const ScriptEntry> script);

}  // namespace norvex
