/*
 * Carries values between the tool's project objects and the buffers in ServerState. The device and
 * its collection are asked for afresh on each access, and a missing item usually ends a step
 * quietly. Items are reached by their index in the collection or by the number their list text
 * begins with; the second way needs the list built first and the map built from it. Written blocks
 * wait in memory until Store puts them into parameters, rebuilds lists and maps and hands the
 * decoded record to the KNX set-up.
 */
#include "plugin/ProjectStorage.h"

#include "installation/HexText.h"
#include "plugin/KnxSetup.h"
#include "installation/RecordLayout.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace norvex {

namespace {

// The collections take their index as a VARIANT. Used as a temporary, it lives until the Item call
// it is passed to has returned.
Variant IntegerIndex(LONG index) { return Variant::Integer(VT_I4, index); }

// `text` into a list entry: at most 24 characters and a NUL.
void CopyEntry(std::array<char, pipe_msg::ListEntrySize>& entry, const std::string& text)
{
    // Cleared first, so nothing of a longer earlier text remains; the last byte is never copied
    // over and stays NUL.
    entry.fill(0);
    std::memcpy(entry.data(), text.data(), std::min(text.size(), entry.size() - 1));
}

// Inverts a list: entry 5 with the text "12 abc" gives map[12] = 5. Since 0 stands for "no entry",
// the loop starts at 1. When two entries bear the same number, the later one wins. The list must
// reach up to ListLastEntry.
template <std::size_t N>
void BuildMap(std::array<std::uint16_t, N>& map, const std::vector<std::array<char, pipe_msg::ListEntrySize>>& list)
{
    map.fill(0);
    for (std::size_t i = 1; i <= ListLastEntry; ++i) {
        const long number = LeadingNumber(list[i].data());
        if (number >= 0 && number < static_cast<long>(N))
            map[static_cast<std::size_t>(number)] = static_cast<std::uint16_t>(i);
    }
}

// A number outside the map answers 0, just like one that no entry bears, so callers need a single
// test.
LONG MapAt(const std::array<std::uint16_t, MapSize>& map, long number)
{
    if (number < 0 || number >= static_cast<long>(MapSize))
        return 0;
    return map[static_cast<std::size_t>(number)];
}

// The extension data of the object handed over; null when it has none.
ComPtr<ets3::IDeviceExtData> ExtData(IUnknown* object)
{
    ComPtr<ets3::IDeviceExtData> extData;
    if (object)
        object->QueryInterface(ets3::IDeviceExtData::Iid, extData.ReleaseAndGetVoidAddressOf());
    return extData;
}

}  // namespace

// Gives the priority in the two low bits of the flags byte: 0 becomes 3, 1 and 2 stay, and
// anything else, 3 included, becomes 0.
std::uint8_t PriorityBits(LONG toolPriority)
{
    switch (toolPriority) {
    case 0: return 3;
    case 1: return 1;
    case 2: return 2;
    default: return 0;
    }
}

// Reads like strtol: "12-Lamp" gives 12, "-3 x" gives -3 and a text without a number gives 0,
// which HasLeadingNumber tells apart from a real 0. The zeroed buffer is one byte longer than an
// entry, so an entry filled to the end is still terminated.
long LeadingNumber(const char* text)
{
    char bounded[pipe_msg::ListEntrySize + 1] = {};
    std::strncpy(bounded, text, pipe_msg::ListEntrySize);
    return std::strtol(bounded, nullptr, 10);
}

// Accepts the beginnings that strtol turns into a number: white space, at most one sign, then a
// digit. "  +7" passes; "-" alone, "x7" and an empty text do not.
bool HasLeadingNumber(const std::string& text)
{
    const std::size_t start = text.find_first_not_of(" \t\n\v\f\r");
    if (start == std::string::npos)
        return false;
    const std::size_t digit = start + (text[start] == '+' || text[start] == '-' ? 1 : 0);
    return digit < text.size() && std::isdigit(static_cast<unsigned char>(text[digit]));
}

// Keeps the source of the device, not a device. The state and the log must outlive this object.
ProjectStorage::ProjectStorage(DeviceSource device, ServerState& state, TraceLog& log)
    : device_(std::move(device)), state_(state), log_(log)
{}

ComPtr<ets3::IEts3Collection> ProjectStorage::Collection(bool parameters)
{
    // Asked on every access, so a device that appears or goes away during the run is noticed at
    // the next call.
    ComPtr<ets3::IDevice> device = device_ ? device_() : nullptr;
    ComPtr<ets3::IEts3Collection> collection;
    if (!device)
        return collection;
    HRESULT hr = parameters ? device->get_Parameters(&collection) : device->get_CommObjects(&collection);
    // Reset on failure, so callers only have to test the pointer.
    if (FAILED(hr))
        collection.Reset();
    return collection;
}

ComPtr<ets3::IEts3Collection> ProjectStorage::CountedCollection(bool parameters, LONG& count)
{
    ComPtr<ets3::IEts3Collection> collection = Collection(parameters);
    // `count` has a meaning only when a collection is returned; a failed count gives null as well.
    if (collection && FAILED(collection->get_Count(&count)))
        collection.Reset();
    return collection;
}

ComPtr<ets3::IEts3Parameter> ProjectStorage::Parameter(LONG index)
{
    ComPtr<ets3::IEts3Parameter> parameter;
    ComPtr<ets3::IEts3Collection> collection = Collection(true);
    ComPtr<IUnknown> item;
    // The index goes to the tool unchecked. No collection, a refused index and an item of another
    // kind all end as null.
    if (collection && SUCCEEDED(collection->Item(IntegerIndex(index).Get(), &item)) && item)
        item.As(parameter);
    return parameter;
}

ComPtr<ets3::IEts3CommObject> ProjectStorage::Object(LONG index)
{
    ComPtr<ets3::IEts3CommObject> object;
    ComPtr<ets3::IEts3Collection> collection = Collection(false);
    ComPtr<IUnknown> item;
    if (collection && SUCCEEDED(collection->Item(IntegerIndex(index).Get(), &item)) && item)
        item.As(object);
    return object;
}

// A value is only put where one could be fetched: the host refuses values
// for parameters that hold none.
void ProjectStorage::PutParamValue(LONG index, VARIANT value)
{
    // 0 is MapAt's answer for an unknown number, so SetParamNumber may pass it on without a test.
    if (index == 0)
        return;
    ComPtr<ets3::IEts3Parameter> parameter = Parameter(index);
    if (!parameter)
        return;
    Variant current;
    if (FAILED(parameter->get_Value(current.Out())))
        return;
    parameter->put_Value(value);
}

void ProjectStorage::ParamClear(LONG index) { PutParamValue(index, Variant::Integer(VT_I4, 0).Get()); }

void ProjectStorage::ParamSet(LONG index) { PutParamValue(index, Variant::Integer(VT_I1, 1).Get()); }

// The value is widened as unsigned: 0xFFFF is put as 65535, not as -1.
void ProjectStorage::ParamWrite(LONG index, std::uint16_t value)
{
    PutParamValue(index, Variant::Integer(VT_I4, value).Get());
}

// Nothing is returned when the parameter or its value could not be fetched; 0 also stands for a
// value that is no integer.
std::optional<std::int32_t> ProjectStorage::ParamRead(LONG index)
{
    ComPtr<ets3::IEts3Parameter> parameter = Parameter(index);
    if (!parameter)
        return std::nullopt;
    Variant value;
    if (FAILED(parameter->get_Value(value.Out())))
        return std::nullopt;
    // Only an integer's bits are handed out; a text value would otherwise
    // give away the bits of a pointer.
    if (!IsIntegerType(value->vt))
        return 0;
    // The union member must match the type, which also settles the sign: the byte FF is -1 as
    // VT_I1 and 255 as VT_UI1.
    switch (value->vt) {
    case VT_I1: return value->cVal;
    case VT_UI1: return value->bVal;
    case VT_I2: return value->iVal;
    case VT_UI2: return value->uiVal;
    default: return value->lVal;
    }
}

// Does not report failure separately: one marker text stands for a missing parameter, another for
// a failed call.
std::string ProjectStorage::ParamTextRead(LONG index)
{
    ComPtr<ets3::IEts3Parameter> parameter = Parameter(index);
    if (!parameter)
        return TextFetchFailed;
    Bstr text;
    if (FAILED(parameter->get_Text(text.Out())))
        return TextCallFailed;
    return text.Latin1();
}

// A parameter is found by the number its text begins with (the blocks, the
// KNX set-up): a new text keeps that number in front, so that a renamed
// parameter is still found, and no text takes another parameter's number.
void ProjectStorage::ParamTextWrite(LONG index, const std::string& text)
{
    ComPtr<ets3::IEts3Parameter> parameter = Parameter(index);
    if (!parameter)
        return;
    Bstr current;
    std::string kept = text;
    if (SUCCEEDED(parameter->get_Text(current.Out()))) {
        const std::string old = current.Latin1();
        const long number = LeadingNumber(old.c_str());
        // With "12 Light" as the old text, "Lamp" becomes "12 Lamp", "13 Lamp" becomes "12 13
        // Lamp", and "12 Lamp" goes in unchanged. HasLeadingNumber is asked as well, because
        // LeadingNumber alone would take a text without a number for 0.
        if (HasLeadingNumber(old) && (!HasLeadingNumber(text) || LeadingNumber(text.c_str()) != number))
            kept = std::to_string(number) + " " + text;
    }
    auto wide = Bstr::FromLatin1(kept);
    parameter->put_Text(wide.Get());
}

std::optional<std::string> ProjectStorage::ObjectNameRead(LONG index)
{
    ComPtr<ets3::IEts3CommObject> object = Object(index);
    // Only a missing object gives no value; a failed get_Name gives the marker text.
    if (!object)
        return std::nullopt;
    Bstr name;
    if (FAILED(object->get_Name(name.Out())))
        return std::string(TextCallFailed);
    return name.Latin1();
}

// Put twice with the same text, as the host has always received a name; the
// second put must change nothing.
void ProjectStorage::ObjectNameWrite(LONG index, const std::string& name)
{
    if (ComPtr<ets3::IEts3CommObject> object = Object(index)) {
        auto wide = Bstr::FromLatin1(name);
        object->put_Name(wide.Get());
        object->put_Name(wide.Get());
    }
}

std::uint8_t ProjectStorage::FlagsRead(LONG index)
{
    // Failures have fixed answers: 0 without a device, 1 when the object or its sub-object cannot
    // be had. The sub-object is fetched for this test alone.
    if (!device_ || !device_())
        return 0;
    ComPtr<ets3::IEts3CommObject> object = Object(index);
    ComPtr<IUnknown> subObject;
    if (!object || FAILED(object->get_SubObject(&subObject)))
        return 1;
    struct Bit {
        HRESULT (ets3::IEts3CommObject::*get)(SHORT*);
        std::uint8_t bit;
    };
    static constexpr Bit bits[] = {
        {&ets3::IEts3CommObject::get_CommunicationFlag, flag::Communication},
        {&ets3::IEts3CommObject::get_ReadFlag, flag::Read},
        {&ets3::IEts3CommObject::get_WriteFlag, flag::Write},
        {&ets3::IEts3CommObject::get_TransmitFlag, flag::Transmit},
    };
    std::uint8_t flags = 0;
    for (const Bit& b : bits) {
        SHORT on = 0;
        // A getter that fails counts as a flag that is off; the others are still read.
        if (SUCCEEDED((object.Get()->*b.get)(&on)) && on)
            flags |= b.bit;
    }
    LONG priority = 0;
    if (SUCCEEDED(object->get_Priority(&priority)))
        flags |= PriorityBits(priority);
    return flags;
}

void ProjectStorage::FlagsWrite(LONG index, std::uint8_t flags)
{
    ComPtr<ets3::IEts3CommObject> object = Object(index);
    if (!object)
        return;
    struct Bit {
        HRESULT (ets3::IEts3CommObject::*put)(SHORT);
        std::uint8_t bit;
    };
    // The order in which the host expects them.
    static constexpr Bit bits[] = {
        {&ets3::IEts3CommObject::put_CommunicationFlag, flag::Communication},
        {&ets3::IEts3CommObject::put_ReadFlag, flag::Read},
        {&ets3::IEts3CommObject::put_WriteFlag, flag::Write},
        {&ets3::IEts3CommObject::put_TransmitFlag, flag::Transmit},
        {&ets3::IEts3CommObject::put_UpdateFlag, flag::Update},
    };
    // All five flags are put each time, cleared ones too, so the byte describes the complete
    // state. A put that fails does not stop the rest, and the priority bits in the byte are not
    // written.
    for (const Bit& b : bits)
        (object.Get()->*b.put)((flags & b.bit) ? 1 : 0);
}

void ProjectStorage::FlagsListRead()
{
    LONG count = 0;
    ComPtr<ets3::IEts3Collection> collection = CountedCollection(false, count);
    if (!collection)
        return;
    // The collection serves only for the count; FlagsRead fetches each object itself. Objects
    // count from 1, so entry 0 is left alone, as are entries beyond the count.
    for (LONG i = 1; i <= std::min<LONG>(count, ListLastEntry); ++i) {
        Sleep(1);
        state_.flagsTable[static_cast<std::size_t>(i)] = FlagsRead(i);
    }
}

void ProjectStorage::FlagsListWrite(std::span<const std::uint8_t> table)
{
    // Copied before the tool is asked, so the table holds what was sent even if no object can be
    // reached. The shorter of the two sizes limits the copy.
    std::copy_n(table.begin(), std::min(table.size(), state_.flagsTable.size()), state_.flagsTable.begin());
    LONG count = 0;
    ComPtr<ets3::IEts3Collection> collection = CountedCollection(false, count);
    if (!collection)
        return;
    // Entries for objects that do not exist stay in the table without being written anywhere.
    for (LONG i = 1; i <= std::min<LONG>(count, ListLastEntry); ++i) {
        Sleep(1);
        FlagsWrite(i, state_.flagsTable[static_cast<std::size_t>(i)]);
    }
}

void ProjectStorage::BuildParamList()
{
    LONG count = 0;
    ComPtr<ets3::IEts3Collection> collection = CountedCollection(true, count);
    if (!collection)
        return;
    // The count is the tool's own, cut to 16 bits, and may be larger than the number of entries
    // the list can hold.
    state_.paramCount = static_cast<std::uint16_t>(count);
    // Starts at 0, where BuildObjectList starts at 1; BuildMap ignores entry 0 in both lists.
    for (LONG i = 0; i <= std::min<LONG>(count, ListLastEntry); ++i) {
        ComPtr<IUnknown> item;
        ComPtr<ets3::IEts3Parameter> parameter;
        // An item that cannot be had is skipped, and its entry keeps what an earlier build left
        // there. BuildObjectList stops at the first such item instead.
        if (FAILED(collection->Item(IntegerIndex(i).Get(), &item)) || !item || FAILED(item.As(parameter)))
            continue;
        Bstr text;
        auto& entry = state_.paramList[static_cast<std::size_t>(i)];
        CopyEntry(entry, SUCCEEDED(parameter->get_Text(text.Out())) ? text.Latin1() : TextCallFailed);
    }
}

void ProjectStorage::BuildObjectList()
{
    LONG count = 0;
    ComPtr<ets3::IEts3Collection> collection = CountedCollection(false, count);
    if (!collection)
        return;
    state_.objectCount = static_cast<std::uint16_t>(count);
    for (LONG i = 1; i <= std::min<LONG>(count, ListLastEntry); ++i) {
        ComPtr<IUnknown> item;
        ComPtr<ets3::IEts3CommObject> object;
        if (FAILED(collection->Item(IntegerIndex(i).Get(), &item)) || !item || FAILED(item.As(object)))
            return;
        Bstr name;
        Bstr function;
        USHORT number = 0;
        auto& entry = state_.objectList[static_cast<std::size_t>(i)];
        // The function text takes part in this check only; the entry is made of number and name.
        if (FAILED(object->get_Name(name.Out())) || FAILED(object->get_FunctionText(function.Out())) ||
            FAILED(object->get_Number(&number))) {
            CopyEntry(entry, TextCallFailed);
            continue;
        }
        char text[pipe_msg::ListEntrySize];
        // The entry's number is the tool's plus one: number 0 named "Lamp" gives "1-Lamp", which
        // BuildObjectMap files under key 1. The addition is done in unsigned int, so 65535 becomes
        // 65536 rather than 0. A long name is cut to fit.
        std::snprintf(text, sizeof text, "%u-%s", number + 1u, name.Latin1().c_str());
        CopyEntry(entry, text);
    }
}

// Works on the list as it stands, without asking the tool, so the list has to be built beforehand.
void ProjectStorage::BuildParamMap() { BuildMap(state_.paramMap, state_.paramList); }
void ProjectStorage::BuildObjectMap() { BuildMap(state_.objectMap, state_.objectList); }

// The parameter that carries block `number`, found by its number afresh,
// as every block load and store does.
ComPtr<ets3::IEts3Parameter> ProjectStorage::BlockParameter(std::uint16_t number)
{
    // The list has to come before the map, which is made from it. Each call reads the texts of the
    // parameters again.
    BuildParamList();
    BuildParamMap();
    const LONG index = MapAt(state_.paramMap, number);
    // A parameter is returned only for a number that has a slot; LoadBlock and StoreBlock rely on
    // this when they dereference blockSlot without a test.
    if (!pipe_msg::blockSlot(number) || index == 0)
        return nullptr;
    return Parameter(index);
}

void ProjectStorage::LoadBlock(std::uint16_t number)
{
    ComPtr<ets3::IEts3Parameter> parameter = BlockParameter(number);
    Variant value;
    // A missing parameter or a value that is not text leaves the block as it was.
    if (!parameter || FAILED(parameter->get_Value(value.Out())) || value->vt != VT_BSTR)
        return;
    const std::string text = Latin1FromBstr(value->bstrVal);
    auto& block = state_.blocks[*pipe_msg::blockSlot(number)];
    // The last byte is kept for the NUL, so a loaded block is always terminated; a longer text is
    // cut.
    const std::size_t n = std::min(text.size(), block.size() - 1);
    std::memcpy(block.data(), text.data(), n);
    block[n] = '\0';
}

void ProjectStorage::StoreBlock(std::uint16_t number)
{
    ComPtr<ets3::IEts3Parameter> parameter = BlockParameter(number);
    if (!parameter)
        return;
    const auto& block = state_.blocks[*pipe_msg::blockSlot(number)];
    // A block filled to the last byte has no NUL of its own.
    const std::string text(block.data(), strnlen(block.data(), block.size()));
    // The temporary variant holds the text until put_Value has returned. Unlike PutParamValue, no
    // current value is fetched first.
    parameter->put_Value(Variant::Text(Bstr::FromLatin1(text)).Get());
}

void ProjectStorage::LoadBlocks()
{
    for (std::size_t slot = 0; slot < pipe_msg::StoredBlockCount; ++slot)
        LoadBlock(pipe_msg::blockNumberOfSlot(slot));
}

void ProjectStorage::StoreBlocks(std::span<const std::uint16_t> numbers, bool pauseBetween)
{
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        // Pauses between two blocks, not before the first or after the last.
        if (pauseBetween && i > 0)
            Sleep(1);
        StoreBlock(numbers[i]);
    }
}

StoreOutcome ProjectStorage::Store()
{
    // Checked before the first put, so an incomplete save leaves all parameters untouched.
    if (state_.SaveIncomplete()) {
        log_.Log(ets3::TraceError,
                 "The configurator's save is incomplete (%zu of %zu project blocks, %zu of %zu script blocks): "
                 "nothing was stored",
                 state_.projectChunks.count(), state_.projectChunks.size(), state_.scriptChunks.count(),
                 state_.scriptChunks.size());
        return StoreOutcome::SaveIncomplete;
    }
    if (!state_.projectWritten && !state_.scriptWritten)
        return StoreOutcome::NothingWritten;
    if (state_.projectWritten) {
        StoreBlocks(pipe_msg::ProjectBlocks, true);
        // Rebuilt after the blocks are put and before SetUpKnx, since SetParamNumber,
        // NameObjectKey and FlagObjectKey find their items through these maps. Each map must
        // follow its own list.
        BuildParamList();
        BuildObjectList();
        BuildParamMap();
        BuildObjectMap();
        std::string text;
        for (std::uint16_t number : pipe_msg::ProjectBlocks) {
            const auto& block = state_.blocks[*pipe_msg::blockSlot(number)];
            // Each block contributes exactly ChunkChars characters, whether or not a NUL comes
            // earlier. A short block therefore does not shift the ones behind it: the third always
            // starts at 2 * ChunkChars.
            text.append(block.data(), pipe_msg::ChunkChars);
        }
        // Zeroed, so bytes that the decoding does not write are 0.
        std::array<std::uint8_t, record::RecordSize> bytes{};
        hextext::decode(text, bytes);
        SetUpKnx(*this, bytes);
    }
    if (state_.scriptWritten)
        StoreBlocks(pipe_msg::ScriptBlocks, false);
    return StoreOutcome::Stored;
}

void ProjectStorage::SetParamNumber(long number, bool on)
{
    // Uses the parameter map as last built. A number that no parameter bears gives 0, and the put
    // is then skipped.
    const LONG index = MapAt(state_.paramMap, number);
    if (on)
        ParamSet(index);
    else
        ParamClear(index);
}

void ProjectStorage::NameObjectKey(long key, const std::string& name)
{
    // 0 is stopped here because ObjectNameWrite has no test of its own and would ask the tool for
    // item 0. The key is the number shown in the object list, one above the tool's.
    if (const LONG index = MapAt(state_.objectMap, key))
        ObjectNameWrite(index, name);
}

void ProjectStorage::FlagObjectKey(long key, std::uint8_t flags)
{
    // As with names, FlagsWrite does not sort out index 0 itself.
    if (const LONG index = MapAt(state_.objectMap, key))
        FlagsWrite(index, flags);
}

void ProjectStorage::BlobWrite(IUnknown* extDataObject)
{
    ComPtr<ets3::IDeviceExtData> extData = ExtData(extDataObject);
    if (!extData)
        return;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, BlobSize);
    if (!array) {
        log_.Log(ets3::TraceError, "Out of memory");
        MessageBoxA(nullptr, "Out o f memory 0\n\n", "INFO", MB_TASKMODAL);
        return;
    }
    void* data = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
        auto* bytes = static_cast<std::uint8_t*>(data);
        // The content is fixed, zeros behind one set byte; nothing from the project state goes
        // into it.
        std::fill_n(bytes, BlobSize, 0);
        bytes[0] = 0x7B;
        // Access must end before the array is released, because a locked SAFEARRAY cannot be
        // destroyed.
        SafeArrayUnaccessData(array);
    }
    const Variant value = Variant::Bytes(array);
    const auto name = Bstr::FromLatin1(BlobName);
    const HRESULT hr = extData->WriteExtData(name.Get(), value.Get());
    if (SUCCEEDED(hr)) {
        log_.Log(ets3::TraceInfo, "Successfully stored BLOB data");
        // The call returns only after the user has closed the message box; the same holds for the
        // other boxes here and in BlobRead.
        MessageBoxA(nullptr, "Conseguido\n\n", "INFO", MB_TASKMODAL);
    } else {
        log_.Log(ets3::TraceError, "WriteExtData failed [%08X]", static_cast<unsigned>(hr));
        MessageBoxA(nullptr, "failed\n\n", "INFO", MB_TASKMODAL);
    }
}

void ProjectStorage::BlobRead(IUnknown* extDataObject)
{
    ComPtr<ets3::IDeviceExtData> extData = ExtData(extDataObject);
    if (!extData)
        return;
    auto name = Bstr::FromLatin1(BlobName);
    Variant value;
    const HRESULT hr = extData->ReadExtData(name.Get(), value.Out());
    if (FAILED(hr)) {
        log_.Log(ets3::TraceError, "ReadExtData failed [%08X]", static_cast<unsigned>(hr));
        return;
    }
    std::array<std::uint8_t, BlobSize> blob{};
    if (value->vt == (VT_ARRAY | VT_UI1)) {
        // Filled before the copy, so that the places a shorter array does not reach read FF.
        blob.fill(0xFF);
        LONG lower = 0;
        // Together with a lower bound of 0 this means an empty array, the result if the bounds
        // cannot be fetched.
        LONG upper = -1;
        void* data = nullptr;
        SafeArrayGetLBound(value->parray, 1, &lower);
        SafeArrayGetUBound(value->parray, 1, &upper);
        // Bounds are inclusive, hence the 1: 0 to 99 makes 100 bytes. The maximum keeps a negative
        // length from becoming a huge unsigned one, and BlobSize caps a longer array.
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(std::max<LONG>(upper - lower + 1, 0)), BlobSize);
        if (SUCCEEDED(SafeArrayAccessData(value->parray, &data))) {
            std::memcpy(blob.data(), data, n);
            SafeArrayUnaccessData(value->parray);
        }
        log_.Log(ets3::TraceInfo, "Successfully loaded BLOB data");
        log_.Log(ets3::TraceInfo, "Successfully stored BLOB data");
        MessageBoxA(nullptr, "Conseguida lectura\n", "INFO", MB_TASKMODAL);
    } else if (value->vt == VT_EMPTY) {
        // An empty variant from a successful call counts as data not stored yet, not as an error.
        blob[0] = 200;
        log_.Log(ets3::TraceInfo, "Created new BLOB data");
    } else {
        log_.Log(ets3::TraceError, "Unexpected variant type %08X", static_cast<unsigned>(value->vt));
    }
}

}  // namespace norvex
