// Menus as the host builds them and a plug-in adds to them.
#include "platform/winuser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Fills menus with items and reads them back in position order as pairs of id and text. ItemsOf
// does the reading, the defaulted equality compares whole lists, and PrintTo makes a mismatch
// readable in GoogleTest's output. The fixture gives each test a new, empty popup menu and
// destroys it at the end. Beyond the order of items, the tests cover refused insertions, text cut
// to the buffer, and handles used after destruction.
struct Item {
    UINT id;
    std::string text;
    bool operator==(const Item&) const = default;
};

std::vector<Item> ItemsOf(HMENU menu)
{
    std::vector<Item> items;
    // An invalid menu counts as -1 items, so the loop does not run and the list comes back empty.
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        char text[64] = {};
        GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
        items.push_back({GetMenuItemID(menu, i), text});
    }
    return items;
}

void PrintTo(const Item& item, std::ostream* out) { *out << item.id << " \"" << item.text << '"'; }

class Menu : public ::testing::Test {
protected:
    ~Menu() override { DestroyMenu(menu); }
    HMENU menu = CreatePopupMenu();
};

TEST_F(Menu, ItemsGoWhereTheyAreInserted)
{
    EXPECT_EQ(GetMenuItemCount(menu), 0);
    EXPECT_TRUE(InsertMenuA(menu, 0, MF_BYPOSITION | MF_STRING, 10, "Ten"));
    EXPECT_TRUE(InsertMenuA(menu, static_cast<UINT>(-1), MF_BYPOSITION | MF_STRING, 30, "Thirty")) << "appends";
    EXPECT_TRUE(InsertMenuA(menu, 1, MF_BYPOSITION | MF_STRING, 20, "Twenty"));
    // By command, 30 is an item id and not a position: 10, 20, 30 becomes 10, 20, 25, 30.
    EXPECT_TRUE(InsertMenuA(menu, 30, MF_BYCOMMAND | MF_STRING, 25, "Twenty-five")) << "before command 30";
    // The separator's id 99 is not reported back; the list below expects 0 and an empty text.
    EXPECT_TRUE(InsertMenuA(menu, 0, MF_BYPOSITION | MF_SEPARATOR, 99, nullptr));
    EXPECT_TRUE(InsertMenuA(menu, 100, MF_BYPOSITION | MF_STRING, 40, "Forty")) << "past the end appends";
    EXPECT_EQ(
        ItemsOf(menu),
        (std::vector<Item>{{0, ""}, {10, "Ten"}, {20, "Twenty"}, {25, "Twenty-five"}, {30, "Thirty"}, {40, "Forty"}}));
    // Six items occupy positions 0 to 5, so 6 is the first one past the end.
    EXPECT_EQ(GetMenuItemID(menu, 6), static_cast<UINT>(-1));
    EXPECT_EQ(GetMenuItemID(menu, -1), static_cast<UINT>(-1));
}

TEST_F(Menu, RefusesWhatItCannotPlace)
{
    // Clearing the error first keeps a leftover value from satisfying the check below.
    SetLastError(0);
    EXPECT_FALSE(InsertMenuA(menu, 77, MF_BYCOMMAND | MF_STRING, 1, "Nowhere"));
    EXPECT_EQ(GetLastError(), ERROR_MENU_ITEM_NOT_FOUND);
    constexpr UINT MF_CHECKED = 0x8;
    // An unsupported flag refuses the whole insertion instead of being ignored, so the count stays
    // 0.
    EXPECT_FALSE(InsertMenuA(menu, 0, MF_BYPOSITION | MF_CHECKED, 1, "Checked"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetMenuItemCount(menu), 0);
}

TEST_F(Menu, TextsAreCopiedWithinTheRoomGiven)
{
    InsertMenuA(menu, 0, MF_BYPOSITION | MF_STRING, 7, "Plugin");
    char text[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(GetMenuStringA(menu, 0, nullptr, 0, MF_BYPOSITION), 6) << "the length alone";
    // Four bytes hold three characters and the NUL, so "Plugin" becomes "Plu" and the result
    // counts the 3 copied, not the full 6.
    EXPECT_EQ(GetMenuStringA(menu, 0, text, sizeof text, MF_BYPOSITION), 3);
    EXPECT_STREQ(text, "Plu");
    EXPECT_EQ(GetMenuStringA(menu, 7, text, sizeof text, MF_BYCOMMAND), 3) << "by command";
    EXPECT_EQ(GetMenuStringA(menu, 8, text, sizeof text, MF_BYCOMMAND), 0);
    EXPECT_EQ(GetMenuStringA(menu, 1, text, sizeof text, MF_BYPOSITION), 0);
}

TEST_F(Menu, ADestroyedMenuIsInvalid)
{
    // A second menu is used because the fixture's destructor still destroys its own.
    HMENU gone = CreatePopupMenu();
    EXPECT_TRUE(DestroyMenu(gone));
    EXPECT_FALSE(DestroyMenu(gone));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
    EXPECT_EQ(GetMenuItemCount(gone), -1);
    EXPECT_FALSE(InsertMenuA(gone, 0, MF_BYPOSITION, 1, "x"));
    EXPECT_NE(CreatePopupMenu(), gone) << "handles are never reused";
}

}  // namespace
