// BSTR, VARIANT and byte SAFEARRAY. See oleauto.h for the contract.
#include "platform/oleauto.h"

#include <atomic>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Keeps counted strings, tagged values and byte vectors on the C++ heap, and converts wide text to
// and from Latin-1 and UTF-8. Strings and vectors each have one allocating function that raises a
// shared atomic counter and one freeing function that lowers it, so the count returns to its start
// once everything is freed. VariantClear and VariantCopy choose by type tag and leave owned
// contents to those functions. Conversions to BSTR build a std::wstring first and finish in
// SysAllocStringLen.
std::atomic<std::size_t> liveAllocations{0};

// A BSTR's block: the byte length, then the characters, then one zero.
constexpr std::size_t kPrefix = sizeof(OLECHAR) >= sizeof(UINT) ? sizeof(OLECHAR) : sizeof(UINT);

// Steps back from the first character to the start of the heap block. `text` must come from
// SysAllocStringLen and must not be null.
char* BlockOf(BSTR text) { return reinterpret_cast<char*>(text) - kPrefix; }

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(OLECHAR);
    // The division catches a product that wrapped where size_t has 32 bits; the second test keeps
    // the byte length within its 32-bit prefix. With 4-byte characters, 0x3FFFFFFF of them pass
    // and 0x40000000 do not.
    if (bytes / sizeof(OLECHAR) != length || bytes > 0xFFFFFFFFu)
        return nullptr;
    char* block = static_cast<char*>(::operator new(kPrefix + bytes + sizeof(OLECHAR), std::nothrow));
    if (!block)
        return nullptr;
    const UINT byteLength = static_cast<UINT>(bytes);
    std::memcpy(block, &byteLength, sizeof byteLength);
    BSTR result = reinterpret_cast<BSTR>(block + kPrefix);
    if (text)
        std::memcpy(result, text, bytes);
    else
        std::memset(result, 0, bytes);
    // The terminator is not part of the stored length: two 4-byte characters record 8 bytes.
    result[length] = 0;
    ++liveAllocations;
    return result;
}

BSTR SysAllocString(const OLECHAR* text)
{
    if (!text)
        return nullptr;
    // wcslen stops at the first zero, so text with embedded zeros has to go through
    // SysAllocStringLen instead.
    return SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
}

void SysFreeString(BSTR text)
{
    if (!text)
        return;
    ::operator delete(BlockOf(text));
    --liveAllocations;
}

UINT SysStringByteLen(BSTR text)
{
    if (!text)
        return 0;
    UINT bytes;
    std::memcpy(&bytes, BlockOf(text), sizeof bytes);
    return bytes;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

std::wstring WideFromLatin1(std::string_view text)
{
    std::wstring wide;
    wide.reserve(text.size());
    // Widening through unsigned char keeps bytes from 0x80 up positive. Where char is signed, 0xE9
    // would otherwise be sign-extended instead of becoming U+00E9.
    for (char c : text)
        wide.push_back(static_cast<OLECHAR>(static_cast<unsigned char>(c)));
    return wide;
}

std::string Latin1FromWide(std::wstring_view text)
{
    std::string narrow;
    narrow.reserve(text.size());
    for (wchar_t c : text)
        narrow.push_back(static_cast<std::uint32_t>(c) <= 0xFF ? static_cast<char>(c) : '?');
    return narrow;
}

BSTR BstrFromLatin1(std::string_view text)
{
    std::wstring wide = WideFromLatin1(text);
    // wide.data() is not null even for empty text, so empty input gives an allocated string of
    // length 0, not a null one.
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string Latin1FromBstr(BSTR text)
{
    return Latin1FromWide(std::wstring_view(text ? text : L"", SysStringLen(text)));
}

void VariantInit(VARIANT* v)
{
    if (!v)
        return;
    // Overwrites without freeing, so a string or array that `v` still owned would be leaked.
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

bool IsIntegerType(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT: return true;
    default: return false;
    }
}

namespace {

bool IsScalar(VARTYPE vt) { return vt == VT_EMPTY || IsIntegerType(vt); }

constexpr VARTYPE kByteArray = VT_ARRAY | VT_UI1;

}  // namespace

HRESULT VariantClear(VARIANT* v)
{
    if (!v)
        return E_INVALIDARG;
    if (v->vt == VT_BSTR) {
        SysFreeString(v->bstrVal);
    } else if (v->vt == kByteArray) {
        if (v->parray) {
            // A locked array ends the call before the reset below, so `v` still owns it and can be
            // cleared after the unlock.
            HRESULT hr = SafeArrayDestroy(v->parray);
            if (FAILED(hr))
                return hr;
        }
    } else if (!IsScalar(v->vt)) {
        return DISP_E_BADVARTYPE;
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src)
{
    if (!dest || !src)
        return E_INVALIDARG;
    if (dest == src)
        return S_OK;
    // For the moment this shares the source's pointer; the owning branches below replace it with a
    // duplicate. `dest` is not touched until the duplicate exists, so running out of memory leaves
    // it as it was.
    VARIANT copy = *src;
    if (src->vt == VT_BSTR) {
        copy.bstrVal = src->bstrVal ? SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal)) : nullptr;
        if (src->bstrVal && !copy.bstrVal)
            return E_OUTOFMEMORY;
    } else if (src->vt == kByteArray) {
        copy.parray = nullptr;
        if (src->parray) {
            HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
            if (FAILED(hr))
                return hr;
        }
    } else if (!IsScalar(src->vt)) {
        return DISP_E_BADVARTYPE;
    }
    // This fails when `dest` holds a locked array or an unknown type. The finished duplicate then
    // has no owner, so it is freed here.
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count)
{
    if (vt != VT_UI1)
        return nullptr;
    auto* array = new (std::nothrow) SAFEARRAY{};
    if (!array)
        return nullptr;
    // One byte at least, so that an empty vector still has a data pointer.
    array->pvData = new (std::nothrow) BYTE[count ? count : 1]();
    if (!array->pvData) {
        delete array;
        return nullptr;
    }
    array->cDims = 1;
    array->cbElements = 1;
    array->rgsabound[0] = {count, lowerBound};
    ++liveAllocations;
    return array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array)
{
    if (!array)
        return S_OK;
    if (array->cLocks)
        return DISP_E_ARRAYISLOCKED;
    delete[] static_cast<BYTE*>(array->pvData);
    delete array;
    --liveAllocations;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data)
{
    if (!array || !data)
        return E_INVALIDARG;
    ++array->cLocks;
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array)
{
    if (!array)
        return E_INVALIDARG;
    // Refusing an unmatched unlock keeps the unsigned count from wrapping to a huge value, which
    // would make the array impossible to destroy.
    if (array->cLocks == 0)
        return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy)
{
    if (!copy)
        return E_INVALIDARG;
    *copy = nullptr;
    if (!array)
        return S_OK;
    const SAFEARRAYBOUND bound = array->rgsabound[0];
    SAFEARRAY* result = SafeArrayCreateVector(VT_UI1, bound.lLbound, bound.cElements);
    if (!result)
        return E_OUTOFMEMORY;
    std::memcpy(result->pvData, array->pvData, bound.cElements);
    *copy = result;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound)
{
    if (!array || !bound)
        return E_INVALIDARG;
    if (dimension != 1)
        return DISP_E_BADINDEX;
    *bound = array->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound)
{
    if (!array || !bound)
        return E_INVALIDARG;
    if (dimension != 1)
        return DISP_E_BADINDEX;
    // The sum is done in 64 bits because a LONG plus a ULONG would turn unsigned in 32. Lower
    // bound 5 with 3 elements gives 7; lower bound 0 with none gives -1.
    const SAFEARRAYBOUND b = array->rgsabound[0];
    *bound = static_cast<LONG>(static_cast<std::int64_t>(b.lLbound) + b.cElements - 1);
    return S_OK;
}

std::size_t OleLiveAllocations() { return liveAllocations.load(); }

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsScalarValue(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// The well-formed UTF-8 sequences by lead byte: how long they are and which
// second bytes may follow (the later ones are always 80..BF). The narrowed
// second-byte ranges are what rule out overlong forms, surrogates and values
// beyond U+10FFFF at the earliest byte.
struct Utf8Lead {
    unsigned char firstLead, lastLead;
    std::size_t length;
    unsigned char lowSecond, highSecond;
};
// Bytes 80..C1 and F5..FF have no entry, so FindLead answers null for them and each becomes one
// U+FFFD.
constexpr Utf8Lead kUtf8Leads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F},
    {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF}, {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

const Utf8Lead* FindLead(unsigned char lead)
{
    for (const Utf8Lead& entry : kUtf8Leads)
        if (lead >= entry.firstLead && lead <= entry.lastLead)
            return &entry;
    return nullptr;
}

// The code point that starts at `pos` and how many bytes it took. An
// ill-formed sequence yields U+FFFD for its maximal subpart: the bytes that
// could still have begun a well-formed sequence, or the one byte that could
// not; decoding goes on at the first byte that broke it.
std::pair<char32_t, std::size_t> DecodeUtf8(std::string_view text, std::size_t pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80)
        return {lead, 1};
    const Utf8Lead* entry = FindLead(lead);
    if (!entry)
        return {kReplacement, 1};
    // The mask keeps the payload bits of the lead: 0x1F for length 2, 0x0F for 3, 0x07 for 4. For
    // E2 82 AC, `c` goes from 0x2 to 0x82 to 0x20AC.
    char32_t c = lead & (0x7F >> entry->length);
    for (std::size_t i = 1; i < entry->length; ++i) {
        if (pos + i >= text.size())
            return {kReplacement, i};
        const auto next = static_cast<unsigned char>(text[pos + i]);
        const unsigned char low = i == 1 ? entry->lowSecond : 0x80;
        const unsigned char high = i == 1 ? entry->highSecond : 0xBF;
        // The offending byte is not counted as taken: E2 41 gives U+FFFD for one byte, and the
        // next call decodes 41 as 'A'.
        if (next < low || next > high)
            return {kReplacement, i};
        c = (c << 6) | (next & 0x3F);
    }
    return {c, entry->length};
}

void EncodeUtf8(char32_t c, std::string& out)
{
    if (!IsScalarValue(c))
        c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        return;
    }
    const std::size_t length = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    static constexpr unsigned char kLeadMark[] = {0, 0, 0xC0, 0xE0, 0xF0};
    // The lead byte carries the bits left above the 6-bit groups. U+20AC has length 3, so the lead
    // is 0xE0 | 0x2 = E2, and the loop adds 82 and AC.
    out.push_back(static_cast<char>(kLeadMark[length] | (c >> (6 * (length - 1)))));
    for (std::size_t i = length - 1; i > 0; --i)
        out.push_back(static_cast<char>(0x80 | ((c >> (6 * (i - 1))) & 0x3F)));
}

}  // namespace

std::wstring OleFromUtf8(std::string_view text)
{
    std::wstring wide;
    // The byte count is enough room, since each step takes at least one byte and adds one
    // character.
    wide.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto [c, taken] = DecodeUtf8(text, pos);
        wide.push_back(static_cast<OLECHAR>(c));
        pos += taken;
    }
    return wide;
}

std::string Utf8FromBstr(BSTR text)
{
    return text ? Utf8FromOle(std::wstring_view(text, SysStringLen(text))) : std::string();
}

BSTR BstrFromUtf8(std::string_view text)
{
    const std::wstring wide = OleFromUtf8(text);
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string Utf8FromOle(std::wstring_view text)
{
    std::string narrow;
    narrow.reserve(text.size());
    for (wchar_t c : text)
        EncodeUtf8(static_cast<char32_t>(static_cast<std::uint32_t>(c)), narrow);
    return narrow;
}
