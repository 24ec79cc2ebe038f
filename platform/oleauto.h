// Windows stand-in: the OLE Automation values the host interface passes
// around: BSTR, VARIANT and one-dimensional byte SAFEARRAYs.
//
// Contract:
// - OLECHAR is wchar_t, so the deliverables' L"..." literals and std::wstring
//   work unchanged. On Linux wchar_t is 32 bits wide: a BSTR holds code
//   points, not UTF-16 units, and its byte length is 4 per character. Nothing
//   crosses a process boundary as a BSTR, so the width is never seen outside.
// - A BSTR points at its first character; the byte length is stored just
//   before it and a terminating zero just after the last character, so it may
//   hold embedded zeros. A null BSTR is the empty string. SysFreeString frees.
// - A VARIANT owns what it holds (a BSTR, a SAFEARRAY): VariantClear frees
//   it, VariantCopy makes a deep copy. VariantInit before first use.
// - SAFEARRAYs here are vectors of bytes (VT_UI1) only. Data may be read or
//   written only between SafeArrayAccessData and SafeArrayUnaccessData; a
//   locked array cannot be destroyed.
// - Every allocation made here is counted (OleLiveAllocations) so that tests
//   can see a leak. The calls are synchronous and thread-safe.
// - Code outside this layer holds BSTRs and VARIANTs through the owners at
//   the end (Bstr, Variant), never by hand: they free what they hold on
//   every path, and Detach hands it over when an out parameter takes it.
#pragma once

#include "platform/com.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

using OLECHAR = wchar_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;
using VARTYPE = std::uint16_t;
using CHAR = char;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using INT = int;

inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du);

BSTR SysAllocString(const OLECHAR* text);
// `length` characters from `text`, or that many zeros when `text` is null.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

// 8-bit text here is Latin-1: every byte is the code point of the same value.
// Characters above 0xFF have no Latin-1 form and become '?'.
BSTR BstrFromLatin1(std::string_view text);
std::string Latin1FromBstr(BSTR text);
std::string Latin1FromWide(std::wstring_view text);
std::wstring WideFromLatin1(std::string_view text);
// File paths, registry texts and the host's project are UTF-8 on this
// system; an OLE string holds code points. Bad input becomes U+FFFD, one for
// each maximal subpart of an ill-formed sequence (the longest start of a
// well-formed sequence, or else one byte), so a damaged text never stops a
// run and the text after the damage survives. Code points no UTF-8 can carry
// (surrogates, beyond U+10FFFF) become U+FFFD as well.
std::wstring OleFromUtf8(std::string_view text);
std::string Utf8FromOle(std::wstring_view text);
std::string Utf8FromBstr(BSTR text);
// Null only when out of memory; the caller frees it.
BSTR BstrFromUtf8(std::string_view text);

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
};

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        CHAR cVal;
        BYTE bVal;
        SHORT iVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        BSTR bstrVal;
        SAFEARRAY* parray;
    };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

// Whether a VARIANT of this type holds a whole number (of any width and sign).
bool IsIntegerType(VARTYPE vt);

void VariantInit(VARIANT* v);
// Frees what `v` holds and leaves it VT_EMPTY. DISP_E_BADVARTYPE (and `v`
// untouched) for a type this layer does not know.
HRESULT VariantClear(VARIANT* v);
// Clears `dest`, then copies `src` into it, duplicating a BSTR or an array.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);

// A vector of `count` zeroed bytes indexed from `lowerBound`. Null for any
// element type but VT_UI1.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count);
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
UINT SafeArrayGetDim(SAFEARRAY* array);
// Dimension 1 only; an empty vector's upper bound is its lower bound - 1.
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound);

// BSTRs and SAFEARRAYs allocated here and not yet freed.
std::size_t OleLiveAllocations();

// Owns one BSTR (null is the empty string) and frees it.
class Bstr {
public:
    Bstr() = default;
    // Adopts `owned`.
    explicit Bstr(BSTR owned) : text_(owned) {}
    static Bstr FromLatin1(std::string_view text) { return Bstr(BstrFromLatin1(text)); }
    static Bstr FromUtf8(std::string_view text) { return Bstr(BstrFromUtf8(text)); }
    ~Bstr() { SysFreeString(text_); }
    Bstr(Bstr&& other) noexcept : text_(other.Detach()) {}
    Bstr& operator=(Bstr&& other) noexcept
    {
        if (this != &other)
            Reset(other.Detach());
        return *this;
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;

    BSTR Get() const { return text_; }
    // For an out parameter: what was held is freed first.
    BSTR* Out()
    {
        Reset();
        return &text_;
    }
    // Hands the string over; the caller frees it.
    [[nodiscard]] BSTR Detach()
    {
        BSTR text = text_;
        text_ = nullptr;
        return text;
    }
    void Reset(BSTR owned = nullptr)
    {
        SysFreeString(text_);
        text_ = owned;
    }
    std::string Latin1() const { return Latin1FromBstr(text_); }
    std::string Utf8() const { return Utf8FromBstr(text_); }

private:
    BSTR text_ = nullptr;
};

// Owns one VARIANT and clears it.
class Variant {
public:
    Variant() { VariantInit(&value_); }
    // The integer types: the value in the member `vt` names, the rest of
    // the union zero.
    static Variant Integer(VARTYPE vt, LONG value)
    {
        Variant v;
        v.value_.vt = vt;
        switch (vt) {
        case VT_I1: v.value_.cVal = static_cast<CHAR>(value); break;
        case VT_UI1: v.value_.bVal = static_cast<BYTE>(value); break;
        case VT_I2: v.value_.iVal = static_cast<SHORT>(value); break;
        case VT_UI2: v.value_.uiVal = static_cast<USHORT>(value); break;
        default: v.value_.lVal = value; break;
        }
        return v;
    }
    // Takes over `text`.
    static Variant Text(Bstr text)
    {
        Variant v;
        v.value_.vt = VT_BSTR;
        v.value_.bstrVal = text.Detach();
        return v;
    }
    // Takes over `array` as a byte vector.
    static Variant Bytes(SAFEARRAY* array)
    {
        Variant v;
        v.value_.vt = VT_ARRAY | VT_UI1;
        v.value_.parray = array;
        return v;
    }
    ~Variant() { VariantClear(&value_); }
    Variant(Variant&& other) noexcept : Variant() { *this = std::move(other); }
    Variant& operator=(Variant&& other) noexcept
    {
        if (this != &other) {
            VariantClear(&value_);
            value_ = other.Detach();
        }
        return *this;
    }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;

    // The value, for passing by value (the callee copies what it keeps) or
    // for reading.
    const VARIANT& Get() const { return value_; }
    const VARIANT* operator->() const { return &value_; }
    // For an out parameter: what was held is cleared first.
    VARIANT* Out()
    {
        VariantClear(&value_);
        return &value_;
    }
    // Hands the value over (to an out parameter); this one is left empty.
    [[nodiscard]] VARIANT Detach()
    {
        VARIANT value = value_;
        VariantInit(&value_);
        return value;
    }

private:
    VARIANT value_;
};
