// BSTR, VARIANT and byte SAFEARRAY: lengths, ownership and deep copies.
#include "platform/oleauto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Every test must give back exactly what it allocated.
class OleAutoTest : public ::testing::Test {
protected:
    // The baseline is taken per test, so allocations that were already live beforehand do not
    // count against it.
    void SetUp() override { before_ = OleLiveAllocations(); }
    void TearDown() override { EXPECT_EQ(OleLiveAllocations(), before_) << "BSTR or SAFEARRAY leaked"; }

private:
    std::size_t before_ = 0;
};

TEST_F(OleAutoTest, BstrKeepsItsLengthAcrossEmbeddedZeros)
{
    // Scanning for a terminator would give length 1 here instead of 5, so the checks below tell a
    // stored length from a scanned one.
    const OLECHAR text[] = {L'a', 0, L'b', 0, L'c'};
    BSTR s = SysAllocStringLen(text, 5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 5u);
    EXPECT_EQ(SysStringByteLen(s), 5u * sizeof(OLECHAR));
    EXPECT_EQ(std::memcmp(s, text, sizeof text), 0);
    EXPECT_EQ(s[5], 0) << "terminated after the last character";
    SysFreeString(s);

    // SysAllocString gets no length and takes it from the terminator, which the expected counts
    // leave out.
    struct Case {
        const OLECHAR* text;
        UINT length;
    } cases[] = {{L"", 0}, {L"x", 1}, {L"ETS3:GETAPPPROC", 15}};
    for (const auto& c : cases) {
        BSTR b = SysAllocString(c.text);
        EXPECT_EQ(SysStringLen(b), c.length);
        EXPECT_EQ(std::wstring(b), c.text);
        SysFreeString(b);
    }
    EXPECT_EQ(SysStringLen(nullptr), 0u) << "null is the empty string";
    SysFreeString(nullptr);
}

TEST_F(OleAutoTest, BstrWithoutSourceIsZeroFilled)
{
    BSTR s = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 4u);
    // The bound is inclusive: indices 0 to 3 are the characters, index 4 is the terminator behind
    // them.
    for (UINT i = 0; i <= 4; ++i)
        EXPECT_EQ(s[i], 0);
    SysFreeString(s);
}

TEST_F(OleAutoTest, Latin1RoundTripsEveryByte)
{
    // Byte 0 comes first, so a conversion that stopped at a zero would give length 0 instead of
    // 256.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    BSTR s = BstrFromLatin1(all);
    ASSERT_EQ(SysStringLen(s), 256u);
    // Where char is signed, 0xE4 is negative and widening it directly would extend the sign; the
    // conversion has to go through an unsigned byte.
    EXPECT_EQ(s[0xE4], L'\u00E4') << "a byte is the code point of the same value";
    EXPECT_EQ(Latin1FromBstr(s), all);
    SysFreeString(s);

    // U+20AC lies above 0xFF and is replaced, while U+00FC fits and becomes the byte 0xFC. Four
    // characters in give four bytes out.
    EXPECT_EQ(Latin1FromWide(L"\u20AC5 \u00FC"), "?5 \xFC") << "no Latin-1 form becomes '?'";
    EXPECT_EQ(Latin1FromBstr(nullptr), "");
}

TEST_F(OleAutoTest, VariantCopyDuplicatesBstr)
{
    VARIANT source, copy;
    VariantInit(&source);
    // VariantCopy releases what its destination holds, so the destination must be initialised even
    // though it is about to be overwritten.
    VariantInit(&copy);
    source.vt = VT_BSTR;
    // The explicit 9 covers six letters, the zero, the space and the digit; without it the
    // std::string would end after "Gruppe".
    source.bstrVal = BstrFromLatin1(std::string("Gruppe\0 1", 9));

    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, source.bstrVal) << "the copy must own its own string";
    EXPECT_EQ(Latin1FromBstr(copy.bstrVal), std::string("Gruppe\0 1", 9));

    // Clearing the source before reading the copy again shows that the two share no buffer.
    ASSERT_EQ(VariantClear(&source), S_OK);
    EXPECT_EQ(source.vt, VT_EMPTY);
    EXPECT_EQ(Latin1FromBstr(copy.bstrVal), std::string("Gruppe\0 1", 9)) << "copy survives the source";

    // Copying over a variant that holds a string frees that string first.
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    // -70000 does not fit in 16 bits, so a copy that moved just the short member would show.
    number.lVal = -70000;
    ASSERT_EQ(VariantCopy(&copy, &number), S_OK);
    EXPECT_EQ(copy.vt, VT_I4);
    EXPECT_EQ(copy.lVal, -70000);
    // The string copy held earlier has no other owner, so if VariantCopy had overwritten it
    // without freeing it, TearDown would report the leak.
    EXPECT_EQ(VariantClear(&copy), S_OK);
}

TEST_F(OleAutoTest, VariantCopyDuplicatesByteArray)
{
    // The arguments are element type, lower bound and element count, so the valid indices are 0 to
    // 3.
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 4);
    ASSERT_NE(array, nullptr);
    BYTE* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)), S_OK);
    const BYTE bytes[4] = {0x00, 0x60, 0xF1, 0x23};
    std::memcpy(data, bytes, 4);
    // The lock must be given back before the source is cleared below, because a locked array
    // refuses to be destroyed.
    ASSERT_EQ(SafeArrayUnaccessData(array), S_OK);

    VARIANT source, copy;
    VariantInit(&source);
    VariantInit(&copy);
    source.vt = VT_ARRAY | VT_UI1;
    // From here the variant owns the array: VariantClear frees it, and a separate SafeArrayDestroy
    // would free it twice.
    source.parray = array;
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    // This check is fatal because parray, read from here on, is meaningful only under this type.
    ASSERT_EQ(copy.vt, VT_ARRAY | VT_UI1);
    ASSERT_NE(copy.parray, source.parray);
    ASSERT_EQ(VariantClear(&source), S_OK);

    LONG lower = -1, upper = -1;
    EXPECT_EQ(SafeArrayGetLBound(copy.parray, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(copy.parray, 1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 3);
    // data still points into the source's array, which VariantClear has just freed, so it must be
    // fetched anew from the copy before the comparison.
    ASSERT_EQ(SafeArrayAccessData(copy.parray, reinterpret_cast<void**>(&data)), S_OK);
    EXPECT_EQ(std::memcmp(data, bytes, 4), 0);
    ASSERT_EQ(SafeArrayUnaccessData(copy.parray), S_OK);
    EXPECT_EQ(VariantClear(&copy), S_OK);
}

TEST_F(OleAutoTest, VariantCopyKeepsEveryScalarType)
{
    // set writes the union member that belongs to vt and check reads the same member from the
    // copy. The values expose narrowing and sign mistakes: 0xF123 taken as a signed short would be
    // -3805, and -100000 needs more than 16 bits.
    struct Case {
        VARTYPE vt;
        void (*set)(VARIANT&);
        bool (*check)(const VARIANT&);
    } cases[] = {
        {VT_EMPTY, [](VARIANT&) {}, [](const VARIANT&) { return true; }},
        {VT_I1, [](VARIANT& v) { v.cVal = -5; }, [](const VARIANT& v) { return v.cVal == -5; }},
        {VT_UI1, [](VARIANT& v) { v.bVal = 0xFE; }, [](const VARIANT& v) { return v.bVal == 0xFE; }},
        {VT_I2, [](VARIANT& v) { v.iVal = -300; }, [](const VARIANT& v) { return v.iVal == -300; }},
        {VT_UI2, [](VARIANT& v) { v.uiVal = 0xF123; }, [](const VARIANT& v) { return v.uiVal == 0xF123; }},
        {VT_I4, [](VARIANT& v) { v.lVal = -100000; }, [](const VARIANT& v) { return v.lVal == -100000; }},
        {VT_UI4, [](VARIANT& v) { v.ulVal = 0xDEADBEEF; }, [](const VARIANT& v) { return v.ulVal == 0xDEADBEEF; }},
        {VT_INT, [](VARIANT& v) { v.intVal = 77; }, [](const VARIANT& v) { return v.intVal == 77; }},
    };
    for (const auto& c : cases) {
        VARIANT source, copy;
        VariantInit(&source);
        VariantInit(&copy);
        source.vt = c.vt;
        c.set(source);
        ASSERT_EQ(VariantCopy(&copy, &source), S_OK) << c.vt;
        EXPECT_EQ(copy.vt, c.vt);
        EXPECT_TRUE(c.check(copy)) << "type " << c.vt;
        EXPECT_EQ(VariantClear(&copy), S_OK);
    }
}

TEST_F(OleAutoTest, UnknownVariantTypeIsRefusedAndLeftAlone)
{
    VARIANT odd, copy;
    VariantInit(&odd);
    VariantInit(&copy);
    odd.vt = 9;  // an interface pointer: not carried by this layer
    // A refused copy leaves the destination as it was, so it can still be cleared or reused.
    EXPECT_EQ(VariantCopy(&copy, &odd), DISP_E_BADVARTYPE);
    EXPECT_EQ(copy.vt, VT_EMPTY);
    // Clearing refuses too and keeps the type, rather than marking as empty a value it does not
    // know how to release.
    EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
    EXPECT_EQ(odd.vt, 9);
}

TEST_F(OleAutoTest, SafeArrayBoundsAndLocking)
{
    // The upper bound is lower + count - 1: {1, 3} ends at 3 and {-2, 2} at -1. An empty vector
    // from 0 also ends at -1, one below its lower bound.
    struct Case {
        LONG lower;
        ULONG count;
        LONG upper;
    } cases[] = {{0, 1, 0}, {0, 256, 255}, {1, 3, 3}, {0, 0, -1}, {-2, 2, -1}};
    for (const auto& c : cases) {
        SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, c.lower, c.count);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(SafeArrayGetDim(a), 1u);
        // No row expects 99, so a bound the call failed to write shows up.
        LONG lower = 99, upper = 99;
        EXPECT_EQ(SafeArrayGetLBound(a, 1, &lower), S_OK);
        EXPECT_EQ(SafeArrayGetUBound(a, 1, &upper), S_OK);
        EXPECT_EQ(lower, c.lower);
        EXPECT_EQ(upper, c.upper) << "lower " << c.lower << " count " << c.count;
        // Dimensions are numbered from 1 and a vector has just one, so 2 is out of range.
        EXPECT_EQ(SafeArrayGetUBound(a, 2, &upper), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayDestroy(a), S_OK);
    }

    EXPECT_EQ(SafeArrayCreateVector(VT_I4, 0, 4), nullptr) << "byte vectors only";

    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, 2);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
    EXPECT_EQ(static_cast<BYTE*>(data)[0], 0) << "created zeroed";
    // The refused destroy must leave the array intact, since the calls below still use it. The
    // first unlock releases the one lock, the second finds none, and then destroying succeeds.
    EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(a), E_UNEXPECTED) << "unlock without lock";
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

// The owners free what they hold on every path: at scope end, when an out
// parameter reuses them, when another value is moved in; Detach hands the
// value over, and then its receiver frees it.
TEST_F(OleAutoTest, OwnersFreeWhatTheyHoldAndHandItOverOnDetach)
{
    // A baseline inside the test lets the steps be checked one by one; TearDown sees just the
    // final balance.
    const std::size_t before = OleLiveAllocations();
    {
        Bstr text = Bstr::FromLatin1("Gruppe 1");
        EXPECT_EQ(text.Latin1(), "Gruppe 1");
        *text.Out() = SysAllocString(L"neu");
        // "Gruppe 1" went and "neu" came, so the count stays at one; without the release it would
        // be two.
        EXPECT_EQ(OleLiveAllocations(), before + 1) << "Out frees the old text first";
        Bstr moved = std::move(text);
        EXPECT_EQ(text.Get(), nullptr);
        moved = Bstr::FromUtf8("dritte");
        EXPECT_EQ(OleLiveAllocations(), before + 1) << "assignment frees what was held";
        // handed is a bare pointer without a destructor, so the explicit SysFreeString below is
        // what balances the count.
        BSTR handed = moved.Detach();
        EXPECT_EQ(moved.Get(), nullptr);
        SysFreeString(handed);
    }
    EXPECT_EQ(OleLiveAllocations(), before);

    {
        Variant value = Variant::Text(Bstr::FromLatin1("x"));
        EXPECT_EQ(value->vt, VT_BSTR);
        // The temporary Bstr is gone by now and has left no second string behind.
        EXPECT_EQ(OleLiveAllocations(), before + 1);
        VARIANT* out = value.Out();
        EXPECT_EQ(out->vt, VT_EMPTY) << "Out clears before the callee writes";
        EXPECT_EQ(OleLiveAllocations(), before);
        value = Variant::Bytes(SafeArrayCreateVector(VT_UI1, 0, 4));
        Variant other = std::move(value);
        EXPECT_EQ(value->vt, VT_EMPTY);
        EXPECT_EQ(other->vt, VT_ARRAY | VT_UI1);
        VARIANT handed = other.Detach();
        EXPECT_EQ(other->vt, VT_EMPTY);
        // A byte array counts as one allocation, and neither the moves nor Detach changed that:
        // other is empty, handed is the owner.
        EXPECT_EQ(OleLiveAllocations(), before + 1);
        VariantClear(&handed);
    }
    EXPECT_EQ(OleLiveAllocations(), before);
}

// An integer value is in the member its type names, the rest of the union
// zero, so a reader of the wider member sees the same number.
TEST_F(OleAutoTest, IntegerVariantFillsTheMemberItsTypeNames)
{
    // The expected whole value shows the zero filling: -1 as VT_I1 stores the single byte 0xFF, so
    // lVal reads 255, and -2 as VT_I2 reads 0xFFFE. This relies on the narrow members overlapping
    // the low-order bytes of lVal, as on little-endian machines.
    struct Case {
        VARTYPE vt;
        LONG value;
        LONG wholeUnion;  // lVal as it then reads
    };
    const Case cases[] = {
        {VT_I1, 1, 1},   {VT_I1, -1, 0xFF}, {VT_UI1, 200, 200}, {VT_I2, -2, 0xFFFE}, {VT_UI2, 0xBEEF, 0xBEEF},
        {VT_I4, -5, -5}, {VT_INT, 7, 7},
    };
    for (const Case& c : cases) {
        const Variant v = Variant::Integer(c.vt, c.value);
        EXPECT_EQ(v->vt, c.vt);
        EXPECT_EQ(v->lVal, c.wholeUnion) << "type " << c.vt << " value " << c.value;
    }
}

}  // namespace
