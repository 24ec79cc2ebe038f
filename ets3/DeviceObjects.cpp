/*
 * Answers the plug-in's calls on the gateway device from one shared DeviceModel. A Device hands
 * out a Collection for parameters or communication objects, and a Collection makes an item object
 * for the index asked. None of them copies the content: each holds the model and looks its entry
 * up again on every call, so a change made through one object is seen through all others. Calls
 * that reach the model first ask it for a planned failure, and a write adds its line to the
 * model's change log.
 */
#include "ets3/DeviceObjects.h"

#include "ets3/ComObject.h"
#include "bus/HostText.h"

#include <limits>
#include <optional>

namespace ets3host {

namespace {

using ets3::IDevice;
using ets3::IDeviceExtData;
using ets3::IEts3Collection;
using ets3::IEts3CommObject;
using ets3::IEts3Parameter;

using ModelPtr = std::shared_ptr<DeviceModel>;

// The integer a VARIANT carries, for the integer types a value may come in.
std::optional<std::int32_t> IntegerOf(const VARIANT& v)
{
    // Every type taken here fits an int32 without loss, so a VT_UI2 of 65535 stays 65535. Types
    // outside the list, VT_UI4 and VT_BOOL among them, give nullopt, which put_Value answers with
    // DISP_E_TYPEMISMATCH.
    switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_INT: return v.intVal;
    case VT_UI1: return v.bVal;
    case VT_UI2: return v.uiVal;
    default: return std::nullopt;
    }
}

// Copies a one-dimensional byte array out of the VARIANT. The array stays the caller's: it is
// locked for the copy and unlocked again, not destroyed.
std::optional<std::vector<std::uint8_t>> BytesOf(const VARIANT& v)
{
    if (v.vt != (VT_ARRAY | VT_UI1) || !v.parray || SafeArrayGetDim(v.parray) != 1)
        return std::nullopt;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(v.parray, &data)))
        return std::nullopt;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // With one dimension, rgsabound[0] holds the whole length. The lower bound plays no part,
    // since the data pointer starts at the first element.
    std::vector<std::uint8_t> copy(bytes, bytes + v.parray->rgsabound[0].cElements);
    SafeArrayUnaccessData(v.parray);
    return copy;
}

// An array that could not be allocated comes back as an empty Variant, which PutValue turns into
// E_OUTOFMEMORY. A zero-length vector still gives an array, so an empty byte value is told apart
// from no value.
Variant BytesValue(const std::vector<std::uint8_t>& bytes)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!array)
        return Variant();
    void* data = nullptr;
    SafeArrayAccessData(array, &data);
    std::copy(bytes.begin(), bytes.end(), static_cast<std::uint8_t*>(data));
    SafeArrayUnaccessData(array);
    return Variant::Bytes(array);
}

// Hands `value` to the caller's out parameter; a text or an array that
// could not be allocated is E_OUTOFMEMORY and leaves `out` empty.
HRESULT PutValue(Variant value, VARIANT* out)
{
    // VT_EMPTY counts as a failed allocation here, so a caller that means "no value" has to return
    // before reaching PutValue, as ReadExtData does for an unknown name.
    if ((value->vt == VT_BSTR && !value->bstrVal) || value->vt == VT_EMPTY)
        return E_OUTOFMEMORY;
    *out = value.Detach();
    return S_OK;
}

HRESULT PutText(const std::string& text, VARIANT* out) { return PutValue(Variant::Text(Bstr::FromUtf8(text)), out); }

HRESULT PutText(const std::string& text, BSTR* out)
{
    *out = BstrFromUtf8(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// ---- items --------------------------------------------------------------

// Something without interfaces of its own: the plug-in only asks whether a
// communication object has one.
class SubObject final : public ComObject<SubObject, IUnknown> {};

// Base of the two item kinds: where in which collection the item sits.
class ItemBase {
protected:
    ItemBase(ModelPtr model, long index) : model_(std::move(model)), index_(index) {}

    // Callers compare the result with S_OK and don't use FAILED, so a planned success code such as
    // S_FALSE also ends the call before it does anything.
    HRESULT planned(std::string_view operation) const { return model_->plannedResult(operation, index_); }

    // Shared ownership lets an item outlive the collection and the device it came from.
    ModelPtr model_;
    long index_;  // collection index, from 1
};

class ParameterItem final : public ComObject<ParameterItem, IEts3Parameter>, ItemBase {
public:
    // The index is expected to be in range already; Collection::Item checks it before making an
    // item.
    ParameterItem(ModelPtr model, long index) : ItemBase(std::move(model), index) {}

    HRESULT get_Text(BSTR* text) override
    {
        if (!text)
            return E_POINTER;
        *text = nullptr;
        // The out parameter is cleared before this check, so a planned failure leaves the caller
        // with null and not with a stale pointer.
        if (HRESULT hr = planned("get_Text"); hr != S_OK)
            return hr;
        return PutText(item().text, text);
    }

    HRESULT put_Text(BSTR text) override
    {
        if (HRESULT hr = planned("put_Text"); hr != S_OK)
            return hr;
        item().text = Utf8FromBstr(text);
        record("text " + item().text);
        return S_OK;
    }

    // The stored alternative decides the type: a text comes back as VT_BSTR, an integer as VT_I4,
    // whichever integer type it was written with.
    HRESULT get_Value(VARIANT* value) override
    {
        if (!value)
            return E_POINTER;
        *value = Variant().Detach();
        if (HRESULT hr = planned("get_Value"); hr != S_OK)
            return hr;
        if (const auto* text = std::get_if<std::string>(&item().value))
            return PutText(*text, value);
        return PutValue(Variant::Integer(VT_I4, std::get<std::int32_t>(item().value)), value);
    }

    // A parameter keeps its kind for good: a text one takes VT_BSTR, an integer one the types of
    // IntegerOf, so the text "5" is refused for an integer parameter. A mismatch returns before
    // the value or the log is touched. Writing a VT_UI1 of 1 to parameter 7 stores the int32 1 and
    // logs "param 7 value 1".
    HRESULT put_Value(VARIANT value) override
    {
        if (HRESULT hr = planned("put_Value"); hr != S_OK)
            return hr;
        Parameter& p = item();
        if (p.isText()) {
            if (value.vt != VT_BSTR)
                return DISP_E_TYPEMISMATCH;
            p.value = Utf8FromBstr(value.bstrVal);
            record("value " + std::get<std::string>(p.value));
            return S_OK;
        }
        const auto integer = IntegerOf(value);
        if (!integer)
            return DISP_E_TYPEMISMATCH;
        p.value = *integer;
        record("value " + std::to_string(*integer));
        return S_OK;
    }

private:
    // Turns the collection index into a vector position: item 1 is parameters[0]. Looking it up
    // each time avoids a reference that would dangle if the vector grew.
    Parameter& item() const { return model_->parameters.at(index_ - 1); }
    void record(const std::string& what) const
    {
        // The log names the parameter by its number, not by its collection index.
        model_->recordCall("param " + std::to_string(item().number) + " " + what);
    }
};

class CommObjectItem final : public ComObject<CommObjectItem, IEts3CommObject>, ItemBase {
public:
    CommObjectItem(ModelPtr model, long index) : ItemBase(std::move(model), index) {}

    HRESULT get_Name(BSTR* name) override { return getText("get_Name", &CommObject::name, name); }
    HRESULT get_FunctionText(BSTR* text) override
    {
        return getText("get_FunctionText", &CommObject::functionText, text);
    }

    HRESULT put_Name(BSTR name) override
    {
        if (HRESULT hr = planned("put_Name"); hr != S_OK)
            return hr;
        item().name = Utf8FromBstr(name);
        record("name " + item().name);
        return S_OK;
    }

    HRESULT get_Priority(LONG* priority) override
    {
        if (!priority)
            return E_POINTER;
        *priority = 0;
        // The answer is the tool's own count, 0 to 3, and not the code that goes into the KNX
        // configuration byte.
        if (HRESULT hr = planned("get_Priority"); hr != S_OK)
            return hr;
        *priority = item().priority;
        return S_OK;
    }

    HRESULT get_WriteFlag(SHORT* on) override { return getFlag("get_WriteFlag", &CommObject::write, on); }
    HRESULT put_WriteFlag(SHORT on) override { return putFlag("put_WriteFlag", "write", on); }
    HRESULT get_ReadFlag(SHORT* on) override { return getFlag("get_ReadFlag", &CommObject::read, on); }
    HRESULT put_ReadFlag(SHORT on) override { return putFlag("put_ReadFlag", "read", on); }
    HRESULT get_TransmitFlag(SHORT* on) override { return getFlag("get_TransmitFlag", &CommObject::transmit, on); }
    HRESULT put_TransmitFlag(SHORT on) override { return putFlag("put_TransmitFlag", "transmit", on); }
    HRESULT get_UpdateFlag(SHORT* on) override { return getFlag("get_UpdateFlag", &CommObject::update, on); }
    HRESULT put_UpdateFlag(SHORT on) override { return putFlag("put_UpdateFlag", "update", on); }
    HRESULT get_CommunicationFlag(SHORT* on) override
    {
        return getFlag("get_CommunicationFlag", &CommObject::communication, on);
    }
    HRESULT put_CommunicationFlag(SHORT on) override { return putFlag("put_CommunicationFlag", "communication", on); }

    // Each call makes a new object, whatever the communication object is, so a null answer comes
    // with a planned failure.
    HRESULT get_SubObject(IUnknown** subObject) override
    {
        if (!subObject)
            return E_POINTER;
        *subObject = nullptr;
        if (HRESULT hr = planned("get_SubObject"); hr != S_OK)
            return hr;
        return HandOut(Make<SubObject>(), subObject);
    }

    // The number is one less than the key: the object with key 5 answers 4, while its log lines
    // say "object 5".
    HRESULT get_Number(USHORT* number) override
    {
        if (!number)
            return E_POINTER;
        *number = 0;
        if (HRESULT hr = planned("get_Number"); hr != S_OK)
            return hr;
        *number = static_cast<USHORT>(item().number());
        return S_OK;
    }

private:
    CommObject& item() const { return model_->commObjects.at(index_ - 1); }
    void record(const std::string& what) const
    {
        model_->recordCall("object " + std::to_string(item().key) + " " + what);
    }

    // Shared by get_Name and get_FunctionText; the member pointer picks the text, and the
    // operation name picks the planned failure that applies.
    HRESULT getText(std::string_view operation, std::string CommObject::*member, BSTR* out) const
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (HRESULT hr = planned(operation); hr != S_OK)
            return hr;
        return PutText(item().*member, out);
    }

    // Answers 1 for a set flag, not VARIANT_TRUE, which is -1.
    HRESULT getFlag(std::string_view operation, bool CommObject::*member, SHORT* on) const
    {
        if (!on)
            return E_POINTER;
        *on = 0;
        if (HRESULT hr = planned(operation); hr != S_OK)
            return hr;
        *on = item().*member ? 1 : 0;
        return S_OK;
    }

    // The log shows the value as it came, so that a caller writing something
    // other than 0 or 1 is visible.
    HRESULT putFlag(std::string_view operation, std::string_view flagName, SHORT on)
    {
        if (HRESULT hr = planned(operation); hr != S_OK)
            return hr;
        // The flag is found by its name in CommFlags, so the names the put_ methods pass must
        // match that table exactly. Any value but 0 sets it: put_WriteFlag(-1) on key 5 stores
        // true and logs "object 5 flag write -1", and get_WriteFlag then answers 1.
        for (const auto& flag : CommFlags)
            if (flag.name == flagName)
                item().*flag.member = on != 0;
        record("flag " + std::string(flagName) + " " + std::to_string(on));
        return S_OK;
    }
};

// ---- collections --------------------------------------------------------

// The two collections differ in what they count and what an item is.
struct CollectionKind {
    // The two names are the ones failOn plans failures under, which lets a test fail one
    // collection and leave the other working.
    std::string_view countOperation;
    std::string_view itemOperation;
    std::size_t (*count)(const DeviceModel&);
    // Gets an index that Collection::Item has already checked, and returns the item's first
    // reference.
    ComPtr<IUnknown> (*makeItem)(ModelPtr, long index);
};

// Works for any item class that is built from a model and an index; one function pointer type then
// serves both kinds.
template <class Item>
ComPtr<IUnknown> MakeItem(ModelPtr model, long index)
{
    ComPtr<IUnknown> unknown;
    Make<Item>(std::move(model), index).As(unknown);
    return unknown;
}

// Must keep static lifetime, as each Collection holds a reference to its kind and may live as long
// as the plug-in keeps it.
constexpr CollectionKind ParameterCollection = {"Parameters.get_Count", "Parameters.Item",
                                                [](const DeviceModel& m) { return m.parameters.size(); },
                                                &MakeItem<ParameterItem>};
constexpr CollectionKind CommObjectCollection = {"CommObjects.get_Count", "CommObjects.Item",
                                                 [](const DeviceModel& m) { return m.commObjects.size(); },
                                                 &MakeItem<CommObjectItem>};

class Collection final : public ComObject<Collection, IEts3Collection> {
public:
    Collection(ModelPtr model, const CollectionKind& kind) : model_(std::move(model)), kind_(kind) {}

    HRESULT get_Count(LONG* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        // Counting concerns no single item, so it is asked with AnyItem.
        if (HRESULT hr = model_->plannedResult(kind_.countOperation, AnyItem); hr != S_OK)
            return hr;
        *count = static_cast<LONG>(kind_.count(*model_));
        return S_OK;
    }

    // Makes a new item object on each call. Two calls with the same index give two objects that
    // work on the same model entry.
    HRESULT Item(VARIANT index, IUnknown** item) override
    {
        if (!item)
            return E_POINTER;
        *item = nullptr;
        // No other integer type is converted: an index sent as VT_I2 is a mismatch.
        if (index.vt != VT_I4)
            return DISP_E_TYPEMISMATCH;
        // Comes before the range check, so a failure planned for an index is answered even when
        // the collection has no such item.
        if (HRESULT hr = model_->plannedResult(kind_.itemOperation, index.lVal); hr != S_OK)
            return hr;
        // Testing for less than 1 first means the cast to size_t sees a positive number. With
        // three items, 1 to 3 pass, while 0 and 4 give DISP_E_BADINDEX.
        if (index.lVal < 1 || static_cast<std::size_t>(index.lVal) > kind_.count(*model_))
            return DISP_E_BADINDEX;
        *item = kind_.makeItem(model_, index.lVal).Detach();
        return S_OK;
    }

private:
    ModelPtr model_;
    const CollectionKind& kind_;
};

// ---- the device ---------------------------------------------------------

class Device final : public ComObject<Device, IDevice, IDeviceExtData> {
public:
    explicit Device(ModelPtr model) : model_(std::move(model)) {}

    HRESULT get_CommObjects(IEts3Collection** objects) override
    {
        return collection("get_CommObjects", CommObjectCollection, objects);
    }
    HRESULT get_Parameters(IEts3Collection** parameters) override
    {
        return collection("get_Parameters", ParameterCollection, parameters);
    }

    HRESULT ReadExtData(BSTR name, VARIANT* value) override
    {
        if (!value)
            return E_POINTER;
        *value = Variant().Detach();
        if (HRESULT hr = model_->plannedResult("ReadExtData", AnyItem); hr != S_OK)
            return hr;
        auto it = model_->extData.find(Utf8FromBstr(name));
        // An unknown name is no error: the caller gets S_OK and the VT_EMPTY set above.
        if (it == model_->extData.end())
            return S_OK;
        if (const auto* integer = std::get_if<std::int32_t>(&it->second))
            return PutValue(Variant::Integer(VT_I4, *integer), value);
        if (const auto* text = std::get_if<std::string>(&it->second))
            return PutText(*text, value);
        return PutValue(BytesValue(std::get<std::vector<std::uint8_t>>(it->second)), value);
    }

    HRESULT WriteExtData(BSTR name, VARIANT value) override
    {
        if (HRESULT hr = model_->plannedResult("WriteExtData", AnyItem); hr != S_OK)
            return hr;
        const std::string key = Utf8FromBstr(name);
        if (key.empty())
            return E_INVALIDARG;
        // Writing an empty VARIANT is how an entry is removed; reading that name afterwards gives
        // VT_EMPTY again.
        if (value.vt == VT_EMPTY) {
            model_->extData.erase(key);
            model_->recordCall("extdata " + key + " removed");
            return S_OK;
        }
        // Converted before anything changes, so a refused type leaves the old entry in place.
        // Unlike a parameter, an entry may change its kind: a text can replace an integer.
        std::optional<ExtValue> stored = Convert(value);
        if (!stored)
            return DISP_E_TYPEMISMATCH;
        // The log line has to be built before the next line moves the value out of stored.
        model_->recordCall("extdata " + key + " " + Describe(*stored));
        model_->extData[key] = std::move(*stored);
        return S_OK;
    }

private:
    HRESULT collection(std::string_view operation, const CollectionKind& kind, IEts3Collection** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (HRESULT hr = model_->plannedResult(operation, AnyItem); hr != S_OK)
            return hr;
        // The collection shares the model and counts afresh on each call, so it has no length of
        // its own to go stale.
        return HandOut(Make<Collection>(model_, kind), out);
    }

    // Integers of every accepted width become one int32, so a VT_UI1 of 5 is read back as a VT_I4
    // of 5.
    static std::optional<ExtValue> Convert(const VARIANT& value)
    {
        if (auto integer = IntegerOf(value))
            return ExtValue(*integer);
        if (value.vt == VT_BSTR)
            return ExtValue(Utf8FromBstr(value.bstrVal));
        if (auto bytes = BytesOf(value))
            return ExtValue(std::move(*bytes));
        return std::nullopt;
    }

    static std::string Describe(const ExtValue& value)
    {
        if (const auto* integer = std::get_if<std::int32_t>(&value))
            return "integer " + std::to_string(*integer);
        if (const auto* text = std::get_if<std::string>(&value))
            return "text " + *text;
        // Byte arrays are logged by length alone: 513 bytes give "bytes 513".
        return "bytes " + std::to_string(std::get<std::vector<std::uint8_t>>(value).size());
    }

    ModelPtr model_;
};

}  // namespace

// The caller can keep its own shared pointer to the model, and so read the changes and the log
// while the plug-in holds the device.
ComPtr<ets3::IDevice> MakeDevice(std::shared_ptr<DeviceModel> model)
{
    ComPtr<IDevice> device;
    // The temporary from Make drops its reference at the end of this statement; the one held by
    // device keeps the object alive.
    Make<Device>(std::move(model)).As(device);
    return device;
}

}  // namespace ets3host
