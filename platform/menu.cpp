// Menus as lists of items. See winuser.h for the contract.
#include "platform/winuser.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

struct MenuItem {
    UINT_PTR id;
    std::string text;
    // A separator is stored with id 0 and empty text, so this flag is what tells it from an
    // ordinary item whose id is 0.
    bool separator;
};

struct Menus {
    std::map<std::uintptr_t, std::vector<MenuItem>> items;
    // Handles are these numbers cast to HMENU. Counting from 1 keeps the first handle from being
    // null, and DestroyMenu does not give numbers back, so a stale handle fails in Find.
    std::uintptr_t next = 1;
};

Menus& AllMenus()
{
    static Menus menus;
    return menus;
}

// Sets the last error on an unknown handle, so callers just return their failure value. The
// pointer stays good while other menus come and go, until this one is erased.
std::vector<MenuItem>* Find(HMENU menu)
{
    auto& items = AllMenus().items;
    auto it = items.find(reinterpret_cast<std::uintptr_t>(menu));
    if (it == items.end()) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return nullptr;
    }
    return &it->second;
}

// The index `item` names: a position, or the first item with that identifier.
std::optional<std::size_t> IndexOf(const std::vector<MenuItem>& items, UINT item, UINT flags)
{
    if (flags & MF_BYPOSITION)
        return item < items.size() ? std::optional<std::size_t>(item) : std::nullopt;
    // Separators are skipped, or a search for id 0 could stop at one.
    auto it = std::find_if(items.begin(), items.end(), [&](const MenuItem& m) { return !m.separator && m.id == item; });
    return it == items.end() ? std::nullopt : std::optional<std::size_t>(it - items.begin());
}

}  // namespace

HMENU CreatePopupMenu()
{
    Menus& menus = AllMenus();
    const std::uintptr_t number = menus.next++;
    // Indexing creates the empty list, which is what makes the handle known to Find.
    menus.items[number];
    return reinterpret_cast<HMENU>(number);
}

BOOL DestroyMenu(HMENU menu)
{
    if (!Find(menu))
        return FALSE;
    AllMenus().items.erase(reinterpret_cast<std::uintptr_t>(menu));
    return TRUE;
}

BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCSTR text)
{
    std::vector<MenuItem>* items = Find(menu);
    if (!items)
        return FALSE;
    if ((flags & ~(MF_BYPOSITION | MF_SEPARATOR)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::size_t at = items->size();
    if (flags & MF_BYPOSITION) {
        // A position past the end appends: with 3 items, position 10 becomes 3.
        at = std::min<std::size_t>(position, items->size());
    } else {
        // By identifier, the new item goes in front of the one found.
        const auto found = IndexOf(*items, position, flags);
        if (!found) {
            SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
            return FALSE;
        }
        at = *found;
    }
    const bool separator = (flags & MF_SEPARATOR) != 0;
    // Null text becomes an empty string, as std::string must not be built from a null pointer.
    items->insert(items->begin() + static_cast<std::ptrdiff_t>(at),
                  MenuItem{separator ? 0 : id, separator || !text ? std::string() : std::string(text), separator});
    return TRUE;
}

int GetMenuItemCount(HMENU menu)
{
    const std::vector<MenuItem>* items = Find(menu);
    return items ? static_cast<int>(items->size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position)
{
    const std::vector<MenuItem>* items = Find(menu);
    if (!items || position < 0 || static_cast<std::size_t>(position) >= items->size())
        return static_cast<UINT>(-1);
    return static_cast<UINT>((*items)[static_cast<std::size_t>(position)].id);
}

int GetMenuStringA(HMENU menu, UINT item, LPSTR text, int maxCount, UINT flags)
{
    const std::vector<MenuItem>* items = Find(menu);
    if (!items)
        return 0;
    const auto index = IndexOf(*items, item, flags);
    if (!index)
        return 0;
    const std::string& itemText = (*items)[*index].text;
    if (!text)
        return static_cast<int>(itemText.size());
    if (maxCount <= 0)
        return 0;
    // The limit includes the terminator: "Paste" with maxCount 4 copies "Pas" and returns 3. A
    // maxCount of 0 would wrap here, hence the check above.
    const std::size_t copied = std::min<std::size_t>(itemText.size(), static_cast<std::size_t>(maxCount) - 1);
    std::memcpy(text, itemText.data(), copied);
    text[copied] = '\0';
    return static_cast<int>(copied);
}
