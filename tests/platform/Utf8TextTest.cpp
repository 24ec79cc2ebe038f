// UTF-8 paths and registry texts to OLE strings and back.
#include "oleauto.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8Text, RoundTripsEveryPlane)
{
    struct Case {
        const char* utf8;
        std::wstring wide;
    };
    const Case cases[] = {
        {"/opt/lumar/libNorvex.so", L"/opt/lumar/libNorvex.so"},
        {"caf\xc3\xa9", L"caf\u00e9"},
        {"\xe2\x82\xac 5", L"\u20ac 5"},
        {"\xf0\x9f\x92\xa1", std::wstring(1, static_cast<wchar_t>(0x1F4A1))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OleFromUtf8(c.utf8), c.wide) << c.utf8;
        EXPECT_EQ(Utf8FromOle(c.wide), c.utf8) << c.utf8;
    }
}

TEST(Utf8Text, WhatIsNoUtf8BecomesTheReplacementCharacter)
{
    const std::wstring replacement(1, static_cast<wchar_t>(0xFFFD));
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"Latin-1 byte", "\xe9"},
        {"lone continuation", "\x80"},
        {"overlong slash", "\xc0\xaf"},
        {"surrogate", "\xed\xa0\x80"},
        {"cut short", "\xe2\x82"},
        {"beyond Unicode", "\xf4\x90\x80\x80"},
    };
    for (const Case& c : cases) {
        const std::wstring wide = OleFromUtf8(c.bytes);
        ASSERT_FALSE(wide.empty()) << c.what;
        EXPECT_EQ(wide.substr(0, 1), replacement) << c.what;
        EXPECT_EQ(wide.find_first_not_of(replacement), std::wstring::npos) << c.what;
    }
    EXPECT_EQ(Utf8FromOle(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xef\xbf\xbd") << "a lone surrogate";
}

}  // namespace
