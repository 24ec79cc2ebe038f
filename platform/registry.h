// Windows stand-in: the registry, as far as a COM server registers itself
// (HKEY_CLASSES_ROOT, keys, text values), kept in one JSON file.
//
// Contract:
// - The file is $LUMAR_REGISTRY when that is set and not empty, else
//   $XDG_DATA_HOME/lumar/registry.json when XDG_DATA_HOME is an absolute
//   path, else $HOME/.local/share/lumar/registry.json (the home directory of
//   the user's account when HOME is unset). The location is looked up on
//   every call, so a test may point it elsewhere between calls.
// - The file is the registry: every call reads it, and every call that
//   changes something writes it whole to a temporary file beside it, syncs
//   it and renames it over the old one. A reader never sees half a file; a
//   write that fails leaves the old file as it was (ERROR_CANTWRITE). A
//   missing file is an empty registry and is created, with its directory, by
//   the first change. Changes from several processes at once are not merged:
//   the last writer wins, as for any file.
// - Layout: {"HKEY_CLASSES_ROOT": KEY}, KEY = {"values": {NAME: TEXT},
//   "keys": {NAME: KEY}}, either member left out when empty; the default
//   value's NAME is "". A file that does not read as that layout is refused
//   with ERROR_BADDB and never overwritten; RegistryProblem() says what is
//   wrong with it, and where.
// - Key and value names compare without regard to ASCII case, as on Windows;
//   a key keeps the spelling it was created with. Enumeration is in that
//   case-blind order. A path is names joined by '\'; an empty name in it is
//   ERROR_BAD_PATHNAME.
// - Values are REG_SZ only; text is stored up to its first zero byte.
//   Names and texts are UTF-8 (ERROR_NO_UNICODE_TRANSLATION otherwise), as
//   the file is.
// - A handle names its key by path. It stays valid until RegCloseKey; using
//   it after its key was deleted answers ERROR_KEY_DELETED. The predefined
//   HKEY_CLASSES_ROOT needs no opening or closing.
// - Every call is synchronous and safe from any thread; the answer is a
//   Windows error code (ERROR_SUCCESS on success).
#pragma once

#include "platform/win32.h"

#include <cstdint>
#include <string>

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using LSTATUS = std::int32_t;
using REGSAM = DWORD;
using LPBYTE = BYTE*;

inline HKEY const HKEY_CLASSES_ROOT =
    reinterpret_cast<HKEY>(static_cast<std::intptr_t>(static_cast<std::int32_t>(0x80000000u)));

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Access rights are accepted and not checked: the file has one owner.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_BAD_PATHNAME = 161;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_BADDB = 1009;
inline constexpr DWORD ERROR_CANTWRITE = 1013;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

// Opens `subKey` under `key`, creating every missing key on the way.
// `subKey` null or empty: a new handle to `key` itself. `disposition`, when
// given, tells whether the last key was created or already there.
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                        LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
// ERROR_FILE_NOT_FOUND when the key does not exist.
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegCloseKey(HKEY key);

// `name` null or empty: the key's default value. REG_SZ only
// (ERROR_NOT_SUPPORTED for any other type).
LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
// As on Windows: `*size` is the room at `data` and comes back as the bytes
// the text takes with its terminating zero; ERROR_MORE_DATA when the room is
// too small, and with `data` null only the size is answered.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR name);

// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has).
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey);
// Deletes `subKey` with everything under it; `subKey` null empties `key`
// (its values and subkeys) and leaves the key itself.
LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey);

// The name of subkey number `index`; ERROR_NO_MORE_ITEMS past the last.
// `*nameLength` is the room at `name` in characters and comes back as the
// name's length without its zero. Classes and times are not kept: a class
// comes back empty and the time zero.
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved, LPSTR keyClass,
                      LPDWORD classLength, PFILETIME lastWriteTime);

// Not Windows: where the registry file is, by the rules above.
std::string RegistryFilePath();
// Not Windows: why the calling thread's last call failed with ERROR_BADDB or
// ERROR_CANTWRITE (the file, and what was wrong with it). Empty otherwise.
std::string RegistryProblem();
