// UTF-8 paths and registry texts to OLE strings and back.
#include "platform/oleauto.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8Text, RoundTripsEveryPlane)
{
    struct Case {
        const char* utf8;
        std::wstring wide;
    };
    // The rows take one, two, three and four bytes for their widest character. For example E2 82
    // AC carries the bits 2, 2 and 2C, which join to 0x20AC. The last row fits one wchar_t, as
    // that type has 32 bits here.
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

// Each maximal subpart of an ill-formed sequence becomes one U+FFFD: the
// longest start of a well-formed sequence, or else a single byte. Decoding
// goes on at the byte that broke the sequence, so the text around the damage
// survives as it was.
TEST(Utf8Text, BadInputBecomesOneReplacementPerMaximalSubpart)
{
    constexpr wchar_t R = 0xFFFD;
    struct Case {
        const char* what;
        std::string bytes;
        std::wstring wide;
    };
    // Some literals are split because a hex escape swallows the hex digits after it: "\x80b" would
    // be one escape. In E2 82 C3 A9 the first two bytes are a good start, cut by C3, and give one
    // R; C3 A9 then decodes to 0xE9. In E0 80 AF the 80 may not follow E0, so each byte gives its
    // own R.
    const Case cases[] = {
        {"Latin-1 byte", "caf\xe9!", {L'c', L'a', L'f', R, L'!'}},
        {"lone continuation",
         "a\x80"
         "b",
         {L'a', R, L'b'}},
        {"two continuations", "\x80\xbf", {R, R}},
        {"overlong slash: C0 never leads", "\xc0\xaf/", {R, R, L'/'}},
        {"overlong three bytes: E0 needs A0..BF", "\xe0\x80\xaf", {R, R, R}},
        {"surrogate: ED needs 80..9F", "\xed\xa0\x80x", {R, R, R, L'x'}},
        {"beyond Unicode: F4 needs 80..8F", "\xf4\x90\x80\x80", {R, R, R, R}},
        {"F5 never leads", "\xf5\x80", {R, R}},
        {"two-byte start cut by ASCII",
         "\xc3"
         "A",
         {R, L'A'}},
        {"three-byte start cut by ASCII",
         "\xe2\x82"
         "A",
         {R, L'A'}},
        {"four-byte start cut by ASCII",
         "\xf0\x9f\x92"
         "A",
         {R, L'A'}},
        {"three-byte start cut by a new lead", "\xe2\x82\xc3\xa9", {R, 0xE9}},
        {"cut short at the end", "ab\xe2\x82", {L'a', L'b', R}},
        {"four-byte start cut short at the end", "\xf0\x9f\x92", {R}},
        {"the standard's example",
         "\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
         {L'a', R, R, R, L'b', R, L'c', R, R, L'd'}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OleFromUtf8(c.bytes), c.wide) << c.what;
}

TEST(Utf8Text, CodePointsNoUtf8CarriesBecomeTheReplacementCharacter)
{
    // The values are both ends of the surrogate range, the first number past U+10FFFF, and one
    // with all bits set. EF BF BD is U+FFFD in UTF-8.
    for (const wchar_t c : {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDFFF), static_cast<wchar_t>(0x110000),
                            static_cast<wchar_t>(-1)})
        EXPECT_EQ(Utf8FromOle(std::wstring(1, c)), "\xef\xbf\xbd") << std::hex << static_cast<long>(c);
}

TEST(Utf8Text, BstrConversionsUseTheSameCodec)
{
    // The length counts B, l, the o with dots, c, k, the space and one replacement for the cut
    // sequence: 7. Going back to UTF-8 yields that replacement, not the two original bytes.
    const Bstr text = Bstr::FromUtf8(
        "Bl\xc3\xb6"
        "ck \xe2\x82");
    EXPECT_EQ(SysStringLen(text.Get()), 7u);
    EXPECT_EQ(text.Utf8(),
              "Bl\xc3\xb6"
              "ck \xef\xbf\xbd");
    EXPECT_EQ(Utf8FromBstr(nullptr), "");
}

}  // namespace
