// The device's COM objects over an in-memory model, as a plug-in calls them:
// collections and items, values and their types, object flags, extension
// data, the planned faults and the change log, and that nothing leaks.
#include "ets3/ComObject.h"
#include "ets3/DeviceObjects.h"
#include "ets3/GatewayDevice.h"
#include "bus/HostText.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace ets3host;
using ets3::IDevice;
using ets3::IDeviceExtData;
using ets3::IEts3Collection;
using ets3::IEts3CommObject;
using ets3::IEts3Parameter;

// An integer owns nothing, so it may travel as a plain VARIANT.
VARIANT Integer(VARTYPE vt, std::int32_t value) { return Variant::Integer(vt, value).Detach(); }

// Drives the host's COM device the way a plug-in does, over a DeviceModel in memory, and checks
// both what the interfaces answer and what the model holds afterwards. The fixture shares one
// model between the test and the device, so a write made through COM can be confirmed by reading
// the model directly. Parameters and objects are reached through their collections by an index
// that starts at one. Around each fixture test the counts of live host objects and OLE allocations
// are compared, so references, BSTRs and arrays must be given back. The last tests plan faults in
// the model and expect the named call to answer with them.
Variant TextValue(const std::string& text) { return Variant::Text(Bstr::FromUtf8(text)); }

class DeviceObjectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both counts are taken before the model and the device exist, so the comparison in
        // TearDown covers these two as well as what the test itself made.
        liveBefore = LiveHostObjects();
        oleBefore = OleLiveAllocations();
        model = std::make_shared<DeviceModel>(gateway_device::NewGatewayDevice());
        device = MakeDevice(model);
    }

    // Everything a test took must be given back, BSTRs and arrays included.
    void TearDown() override
    {
        // The device is a host object too and has to go before the counting. A test's local
        // pointers and texts are already gone here, because its body has returned.
        device = nullptr;
        EXPECT_EQ(LiveHostObjects(), liveBefore) << "a host object was not released";
        EXPECT_EQ(OleLiveAllocations(), oleBefore) << "a BSTR or array was not freed";
    }

    // Each call asks the device anew and returns an owning pointer, so a temporary such as
    // `Parameters()->Item(...)` gives its reference back at the end of the statement.
    ComPtr<IEts3Collection> Parameters()
    {
        ComPtr<IEts3Collection> c;
        EXPECT_EQ(device->get_Parameters(&c), S_OK);
        return c;
    }
    ComPtr<IEts3Collection> Objects()
    {
        ComPtr<IEts3Collection> c;
        EXPECT_EQ(device->get_CommObjects(&c), S_OK);
        return c;
    }

    // Collections hand out a plain IUnknown, so the wanted interface is asked for in a second
    // step. If the item does not have it, the result is a null pointer: check it before use when
    // the kind is in doubt.
    template <class T>
    ComPtr<T> ItemOf(const ComPtr<IEts3Collection>& collection, LONG index)
    {
        ComPtr<IUnknown> item;
        EXPECT_EQ(collection->Item(Integer(VT_I4, index), &item), S_OK) << index;
        ComPtr<T> typed;
        item.As(typed);
        return typed;
    }
    // Takes the parameter's number, not its place in the collection. The numbers have gaps, as
    // number 490 is at index 486, so the model translates one into the other.
    ComPtr<IEts3Parameter> Parameter(int number)
    {
        return ItemOf<IEts3Parameter>(Parameters(), model->parameterIndex(number));
    }
    // Object keys have gaps of their own: key 490 is at index 482.
    ComPtr<IEts3CommObject> Object(int key) { return ItemOf<IEts3CommObject>(Objects(), model->commObjectIndex(key)); }

    ComPtr<IDeviceExtData> ExtData()
    {
        ComPtr<IDeviceExtData> ext;
        EXPECT_EQ(device.As(ext), S_OK);
        return ext;
    }

    std::size_t liveBefore = 0;
    std::size_t oleBefore = 0;
    std::shared_ptr<DeviceModel> model;
    ComPtr<IDevice> device;
};

TEST_F(DeviceObjectsTest, CollectionsCountTheirItemsAndHandThemOutFromOne)
{
    struct Case {
        const char* name;
        ComPtr<IEts3Collection> collection;
        LONG count;
    };
    const Case cases[] = {{"parameters", Parameters(), 1217}, {"objects", Objects(), 1201}};
    for (const Case& c : cases) {
        LONG count = 0;
        ASSERT_EQ(c.collection->get_Count(&count), S_OK);
        EXPECT_EQ(count, c.count) << c.name;

        // With 1217 parameters the indexes 1 to 1217 are good, while 0, -1 and 1218 answer
        // DISP_E_BADINDEX. The first and last good index catch an error of one at either end.
        const std::pair<LONG, HRESULT> indexes[] = {
            {0, DISP_E_BADINDEX}, {1, S_OK}, {count, S_OK}, {count + 1, DISP_E_BADINDEX}, {-1, DISP_E_BADINDEX}};
        for (const auto& [index, expected] : indexes) {
            ComPtr<IUnknown> item;
            EXPECT_EQ(c.collection->Item(Integer(VT_I4, index), &item), expected) << c.name << " " << index;
            // A failed call must leave the out pointer null, and a successful one must set it.
            EXPECT_EQ(item == nullptr, FAILED(expected)) << c.name << " " << index;
        }

        // Owns the BSTR. The loop below copies the bare VARIANT, which copies just the pointer, so
        // this has to live until the loop is done.
        const Variant one = TextValue("1");
        // Nothing is converted: an index must be VT_I4, and even a 1 in a smaller integer type or
        // as text is a type mismatch, not a bad index.
        for (const VARIANT& wrong : {Integer(VT_I2, 1), Integer(VT_UI1, 1), one.Get()}) {
            ComPtr<IUnknown> item;
            EXPECT_EQ(c.collection->Item(wrong, &item), DISP_E_TYPEMISMATCH) << c.name << " vt " << wrong.vt;
            EXPECT_EQ(item, nullptr);
        }
    }
}

TEST_F(DeviceObjectsTest, ItemsAreTheRightKindAndFollowCollectionOrder)
{
    // Number 490 at index 486: four numbers are unused before it, and the collection closes up
    // over them.
    auto first = ItemOf<IEts3Parameter>(Parameters(), 486);
    ASSERT_TRUE(first);
    Bstr text;
    ASSERT_EQ(first->get_Text(text.Out()), S_OK);
    EXPECT_EQ(text.Utf8(), "490 Node 0 emergency object 1 enabled") << "index 486 follows 485 without a gap";

    ComPtr<IUnknown> item;
    ASSERT_EQ(Parameters()->Item(Integer(VT_I4, 1), &item), S_OK);
    ComPtr<IEts3CommObject> notAnObject;
    // Parameters and objects come through the same kind of collection, so what tells them apart is
    // the interface they refuse.
    EXPECT_EQ(item.As(notAnObject), E_NOINTERFACE);

    // Three different counts meet here. The index is the place in the collection, the key
    // identifies the object in the model, and the number is what the interface reports, one below
    // the key in this case.
    auto object = ItemOf<IEts3CommObject>(Objects(), 482);
    USHORT number = 0;
    ASSERT_EQ(object->get_Number(&number), S_OK);
    EXPECT_EQ(number, 489) << "index 482 is key 490, number 489";
}

TEST_F(DeviceObjectsTest, IntegerParametersTakeTheSmallIntegerTypes)
{
    // Each type must widen to 32 bits by its own sign rule. The unsigned 200 and 60000 would come
    // out as -56 and -5536 if they were read as signed, and a signed -1 as 255 if read as
    // unsigned.
    const std::pair<VARIANT, std::int32_t> puts[] = {
        {Integer(VT_I1, 1), 1},          {Integer(VT_I1, -1), -1}, {Integer(VT_I2, -300), -300},
        {Integer(VT_I4, 70000), 70000},  {Integer(VT_INT, 5), 5},  {Integer(VT_UI1, 200), 200},
        {Integer(VT_UI2, 60000), 60000}, {Integer(VT_I4, 0), 0},
    };
    auto p = Parameter(7);
    for (const auto& [value, expected] : puts) {
        ASSERT_EQ(p->put_Value(value), S_OK) << "vt " << value.vt;
        Variant read;
        ASSERT_EQ(p->get_Value(read.Out()), S_OK);
        // Whatever type was put, the value is read back as VT_I4, so a plug-in cannot get back the
        // type it wrote.
        EXPECT_EQ(read->vt, VT_I4);
        EXPECT_EQ(read->lVal, expected) << "vt " << value.vt;
        EXPECT_EQ(model->findParameter(7)->value, ParameterValue(expected));
    }
}

TEST_F(DeviceObjectsTest, TextParametersHoldTextsAndRefuseIntegers)
{
    auto block = Parameter(482);
    Variant read;
    ASSERT_EQ(block->get_Value(read.Out()), S_OK);
    EXPECT_EQ(read->vt, VT_BSTR);
    EXPECT_EQ(Utf8FromBstr(read->bstrVal), "");

    // The leading blank and the uneven groups matter: the text is kept as given, neither trimmed
    // nor read as numbers.
    const Variant hex = TextValue(" 0 1ff a");
    ASSERT_EQ(block->put_Value(hex.Get()), S_OK);
    // `read` still holds the first answer's BSTR. It must be freed when the variant is filled
    // again, or the allocation count in TearDown would not match.
    ASSERT_EQ(block->get_Value(read.Out()), S_OK);
    EXPECT_EQ(Utf8FromBstr(read->bstrVal), " 0 1ff a");

    // The kind of a parameter is fixed: a text parameter refuses an integer and an integer
    // parameter refuses a text. VT_UI4 is refused as well, even for a value as small as 1.
    EXPECT_EQ(block->put_Value(Integer(VT_I4, 1)), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(Parameter(7)->put_Value(hex.Get()), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(Parameter(7)->put_Value(Integer(VT_UI4, 1)), DISP_E_TYPEMISMATCH);
    // A refused put leaves the earlier value in place, for both kinds.
    EXPECT_EQ(model->findParameter(482)->value, ParameterValue(std::string(" 0 1ff a")));
    EXPECT_EQ(model->findParameter(7)->value, ParameterValue(0));
}

TEST_F(DeviceObjectsTest, ParameterTextsAreReadAndWrittenAsWideStrings)
{
    auto p = Parameter(1210);
    Bstr text;
    ASSERT_EQ(p->get_Text(text.Out()), S_OK);
    EXPECT_EQ(text.Utf8(), "1210 Project block 3");

    // A Latin-1 text as the plug-in makes it arrives as the same characters.
    ASSERT_EQ(p->put_Text(Bstr::FromLatin1("1210 Bl\xF6\x63k").Get()), S_OK);
    // The model keeps UTF-8, so the one Latin-1 byte F6 has become the two bytes of "ö".
    EXPECT_EQ(model->findParameter(1210)->text, "1210 Blöck");
    ASSERT_EQ(p->get_Text(text.Out()), S_OK);
    // The c is written as \x63 because a hexadecimal escape takes in all hex digits that follow
    // it: "\xF6ck" would be read as the escape F6C and a k.
    EXPECT_EQ(text.Latin1(), "1210 Bl\xF6\x63k");
}

TEST_F(DeviceObjectsTest, ObjectsAnswerNameNumberFunctionPriorityAndSubObject)
{
    // Set in the model directly, behind the interface, so that the getter below has a known value
    // to find.
    model->findCommObject(1130)->priority = 2;
    auto o = Object(1130);
    Bstr text;
    ASSERT_EQ(o->get_Name(text.Out()), S_OK);
    EXPECT_EQ(text.Utf8(), "Node 0 status");
    ASSERT_EQ(o->get_FunctionText(text.Out()), S_OK);
    EXPECT_EQ(text.Utf8(), "Slot status");
    USHORT number = 0;
    ASSERT_EQ(o->get_Number(&number), S_OK);
    EXPECT_EQ(number, 1129);
    // Starts at a value the object does not have, so the check also shows that the call wrote its
    // result.
    LONG priority = -1;
    ASSERT_EQ(o->get_Priority(&priority), S_OK);
    EXPECT_EQ(priority, 2);
    ComPtr<IUnknown> sub;
    EXPECT_EQ(o->get_SubObject(&sub), S_OK);
    EXPECT_TRUE(sub);

    const Bstr name = Bstr::FromUtf8("Dali Balast 0");
    ASSERT_EQ(o->put_Name(name.Get()), S_OK);
    EXPECT_EQ(model->findCommObject(1130)->name, "Dali Balast 0");
}

TEST_F(DeviceObjectsTest, EachFlagIsItsOwnPairOfCalls)
{
    using Get = HRESULT (IEts3CommObject::*)(SHORT*);
    using Put = HRESULT (IEts3CommObject::*)(SHORT);
    // Ties a getter and a setter to the model field they should reach. Two flags wired crosswise
    // would still read back what was put, and only the check of the field shows the mix-up.
    struct Case {
        const char* name;
        Get get;
        Put put;
        bool CommObject::*member;
    };
    const Case cases[] = {
        {"communication", &IEts3CommObject::get_CommunicationFlag, &IEts3CommObject::put_CommunicationFlag,
         &CommObject::communication},
        {"read", &IEts3CommObject::get_ReadFlag, &IEts3CommObject::put_ReadFlag, &CommObject::read},
        {"write", &IEts3CommObject::get_WriteFlag, &IEts3CommObject::put_WriteFlag, &CommObject::write},
        {"transmit", &IEts3CommObject::get_TransmitFlag, &IEts3CommObject::put_TransmitFlag, &CommObject::transmit},
        {"update", &IEts3CommObject::get_UpdateFlag, &IEts3CommObject::put_UpdateFlag, &CommObject::update},
    };
    auto o = Object(5);
    for (const Case& c : cases) {
        // True, false, true: from the second put on, each one has to change the flag. The -1 is
        // VARIANT_TRUE, the usual COM value for true, and 1 must count as true too.
        for (SHORT value : {SHORT{1}, SHORT{0}, SHORT{-1}}) {
            // A full copy of the object. With just the one field changed in it, the comparison
            // below covers the other flags, the texts and the priority as well.
            const CommObject before = *model->findCommObject(5);
            ASSERT_EQ(((*o.Get()).*c.put)(value), S_OK) << c.name;
            CommObject expected = before;
            expected.*c.member = value != 0;
            EXPECT_EQ(*model->findCommObject(5), expected) << c.name << " put " << value << " touched another field";
            // Neither of the two possible answers, so a getter that wrote nothing would be
            // noticed.
            SHORT read = 7;
            ASSERT_EQ(((*o.Get()).*c.get)(&read), S_OK);
            // Reading gives 1 for true even when -1 was put.
            EXPECT_EQ(read, value != 0 ? 1 : 0) << c.name;
        }
    }
}

TEST_F(DeviceObjectsTest, TheChangeLogListsWritesInOrderWithTheValuesAsGiven)
{
    const Variant hex = TextValue("ab");
    const Bstr name = Bstr::FromUtf8("Scene");
    const Bstr text = Bstr::FromUtf8("7 renamed");
    Parameter(7)->put_Value(Integer(VT_I1, 1));
    Parameter(482)->put_Value(hex.Get());
    Parameter(7)->put_Text(text.Get());
    Object(481)->put_Name(name.Get());
    // The same name once more, on purpose: the log records accepted calls, not differences, so it
    // appears twice.
    Object(481)->put_Name(name.Get());
    Object(5)->put_CommunicationFlag(1);
    // The log must show this as -1, although the flag itself reads back as 1.
    Object(5)->put_UpdateFlag(-1);
    Parameter(7)->put_Value(hex.Get());  // refused: not logged
    Bstr read;
    Object(5)->get_Name(read.Out());  // a read: not logged

    // Entries name a parameter by its number and an object by its key, not by their index in the
    // collection.
    const std::vector<std::string> expected = {
        "param 7 value 1",         "param 482 value ab",    "param 7 text 7 renamed",
        "object 481 name Scene",   "object 481 name Scene", "object 5 flag communication 1",
        "object 5 flag update -1",
    };
    EXPECT_EQ(model->calls(), expected);
}

TEST_F(DeviceObjectsTest, ExtensionDataKeepsA513ByteArrayAndAnswersEmptyForUnknownNames)
{
    auto ext = ExtData();
    const Bstr blob = Bstr::FromUtf8("BlobTest");
    // 513 elements from lower bound 0, so the last index is 512. The variant owns the array and
    // frees it with itself.
    const Variant value = Variant::Bytes(SafeArrayCreateVector(VT_UI1, 0, 513));
    void* data = nullptr;
    // Access locks the array and must be paired with SafeArrayUnaccessData, since a locked array
    // cannot be destroyed.
    SafeArrayAccessData(value->parray, &data);
    static_cast<BYTE*>(data)[0] = 0x7B;
    static_cast<BYTE*>(data)[512] = 0x01;
    SafeArrayUnaccessData(value->parray);
    ASSERT_EQ(ext->WriteExtData(blob.Get(), value.Get()), S_OK);

    Variant read;
    ASSERT_EQ(ext->ReadExtData(blob.Get(), read.Out()), S_OK);
    ASSERT_EQ(read->vt, VT_ARRAY | VT_UI1);
    LONG lower = -1, upper = -1;
    SafeArrayGetLBound(read->parray, 1, &lower);
    SafeArrayGetUBound(read->parray, 1, &upper);
    EXPECT_EQ(lower, 0);
    // The upper bound is the last valid index and not the count: 0 to 512 are 513 bytes.
    EXPECT_EQ(upper, 512);
    SafeArrayAccessData(read->parray, &data);
    EXPECT_EQ(static_cast<BYTE*>(data)[0], 0x7B);
    EXPECT_EQ(static_cast<BYTE*>(data)[1], 0x00);
    EXPECT_EQ(static_cast<BYTE*>(data)[512], 0x01);
    SafeArrayUnaccessData(read->parray);
    // The log gives the length of an array, not its bytes, and the read above has left no entry.
    EXPECT_EQ(model->calls(), std::vector<std::string>{"extdata BlobTest bytes 513"});

    const Bstr unknown = Bstr::FromUtf8("Nothing");
    // An unknown name is not an error. The call succeeds with VT_EMPTY, which also replaces the
    // array that `read` held until now.
    ASSERT_EQ(ext->ReadExtData(unknown.Get(), read.Out()), S_OK);
    EXPECT_EQ(read->vt, VT_EMPTY);
}

TEST_F(DeviceObjectsTest, ExtensionDataTakesIntegersAndTextsAndForgetsOnEmpty)
{
    auto ext = ExtData();
    const Bstr name = Bstr::FromUtf8("Value");
    // Extension data widens integers as parameters do: VT_I2 goes in and VT_I4 comes out, with the
    // sign kept.
    ASSERT_EQ(ext->WriteExtData(name.Get(), Integer(VT_I2, -7)), S_OK);
    Variant read;
    ASSERT_EQ(ext->ReadExtData(name.Get(), read.Out()), S_OK);
    EXPECT_EQ(read->vt, VT_I4);
    EXPECT_EQ(read->lVal, -7);

    const Variant text = TextValue("hello");
    // Writing under a known name replaces the value together with its type; here an integer turns
    // into a text.
    ASSERT_EQ(ext->WriteExtData(name.Get(), text.Get()), S_OK);
    ASSERT_EQ(ext->ReadExtData(name.Get(), read.Out()), S_OK);
    ASSERT_EQ(read->vt, VT_BSTR);
    EXPECT_EQ(Utf8FromBstr(read->bstrVal), "hello");

    // Writing VT_EMPTY removes the entry instead of storing an empty value, so afterwards the name
    // reads like one that was never written.
    ASSERT_EQ(ext->WriteExtData(name.Get(), Variant().Get()), S_OK);
    EXPECT_TRUE(model->extData.empty());
    // The refused type must not leave an entry behind under the name.
    EXPECT_EQ(ext->WriteExtData(name.Get(), Integer(VT_UI4, 1)), DISP_E_TYPEMISMATCH);
    EXPECT_TRUE(model->extData.empty());
}

TEST_F(DeviceObjectsTest, OutPointersAreCheckedAndCleared)
{
    // A null out pointer is answered with E_POINTER by the device, the collections, the items and
    // the extension data alike, and not written through.
    EXPECT_EQ(device->get_Parameters(nullptr), E_POINTER);
    EXPECT_EQ(Parameters()->get_Count(nullptr), E_POINTER);
    EXPECT_EQ(Parameters()->Item(Integer(VT_I4, 1), nullptr), E_POINTER);
    EXPECT_EQ(Parameter(7)->get_Value(nullptr), E_POINTER);
    EXPECT_EQ(Object(5)->get_Name(nullptr), E_POINTER);
    EXPECT_EQ(ExtData()->ReadExtData(nullptr, nullptr), E_POINTER);
}

// ---- the fault seam -----------------------------------------------------

TEST_F(DeviceObjectsTest, APlannedFaultAnswersItsResultAndChangesNothing)
{
    // One row per operation: plan the fault, make the call, see its result.
    struct Case {
        // A plain name stands for the call on whichever object has it; a prefix such as
        // "Parameters." or "CommObjects." narrows it to one of the two collections.
        const char* operation;
        // The item's index in its collection, or AnyItem. The parameters and the object used here
        // lie before the first gaps, so their index equals their number or key.
        long index;
        // Runs after the fault is planned, so its way to the item, such as get_Parameters and
        // Item, goes through the device too and must not be hit by it.
        std::function<HRESULT()> call;
    };
    const Variant text = TextValue("x");
    const Bstr name = Bstr::FromUtf8("x");
    // The top bit marks an HRESULT as a failure. The literal is unsigned and HRESULT is signed,
    // hence the cast.
    const HRESULT planned = static_cast<HRESULT>(0x80041234u);
    const Case cases[] = {
        {"get_Parameters", AnyItem,
         [&] {
             ComPtr<IEts3Collection> c;
             return device->get_Parameters(&c);
         }},
        {"get_CommObjects", AnyItem,
         [&] {
             ComPtr<IEts3Collection> c;
             return device->get_CommObjects(&c);
         }},
        {"Parameters.get_Count", AnyItem,
         [&] {
             LONG n;
             return Parameters()->get_Count(&n);
         }},
        {"CommObjects.Item", 5,
         [&] {
             ComPtr<IUnknown> i;
             return Objects()->Item(Integer(VT_I4, 5), &i);
         }},
        {"get_Text", 482,
         [&] {
             Bstr b;
             HRESULT hr = Parameter(482)->get_Text(b.Out());
             EXPECT_EQ(b.Get(), nullptr);
             return hr;
         }},
        {"put_Text", 482, [&] { return Parameter(482)->put_Text(name.Get()); }},
        {"get_Value", 7,
         [&] {
             VARIANT v;
             HRESULT hr = Parameter(7)->get_Value(&v);
             // Nothing here gives `v` a value beforehand, so VT_EMPTY shows that the failing call
             // cleared it. A plug-in may therefore clear the variant after an error.
             EXPECT_EQ(v.vt, VT_EMPTY);
             return hr;
         }},
        {"put_Value", 7, [&] { return Parameter(7)->put_Value(Integer(VT_I4, 1)); }},
        {"put_Name", 5, [&] { return Object(5)->put_Name(name.Get()); }},
        {"get_Name", 5,
         [&] {
             Bstr b;
             return Object(5)->get_Name(b.Out());
         }},
        {"put_TransmitFlag", 5, [&] { return Object(5)->put_TransmitFlag(1); }},
        {"get_SubObject", 5,
         [&] {
             ComPtr<IUnknown> s;
             HRESULT hr = Object(5)->get_SubObject(&s);
             EXPECT_EQ(s, nullptr);
             return hr;
         }},
        {"get_Number", 5,
         [&] {
             USHORT n;
             return Object(5)->get_Number(&n);
         }},
        {"WriteExtData", AnyItem, [&] { return ExtData()->WriteExtData(name.Get(), text.Get()); }},
    };
    // Copied before the first call and compared after the last, so a put that stored its value in
    // spite of the fault would show.
    const DeviceModel untouched = *model;
    for (const Case& c : cases) {
        model->failOn(c.operation, c.index, planned);
        EXPECT_EQ(c.call(), planned) << c.operation;
        // Needed between the cases: a fault left on get_Parameters, for instance, would stop the
        // later ones from reaching their parameter.
        model->clearFaults();
    }
    EXPECT_EQ(*model, untouched);
    // Writes that a fault stopped are not logged, just like writes refused for their type.
    EXPECT_TRUE(model->calls().empty());
}

TEST_F(DeviceObjectsTest, AFaultHitsOnlyTheItemItWasPlannedFor)
{
    // The value Windows defines as E_ACCESSDENIED.
    const HRESULT AccessDenied = static_cast<HRESULT>(0x80070005u);
    // Faults go by collection index, so the number has to be translated: 1210 comes after the gaps
    // and is not its own index.
    model->failOn("get_Text", model->parameterIndex(1210), E_FAIL);
    Bstr text;
    EXPECT_EQ(Parameter(1210)->get_Text(text.Out()), E_FAIL);
    EXPECT_EQ(Parameter(1211)->get_Text(text.Out()), S_OK);

    // Plain "Item" is both collections' Item.
    model->failOn("Item", 3, E_FAIL);
    ComPtr<IUnknown> item;
    EXPECT_EQ(Parameters()->Item(Integer(VT_I4, 3), &item), E_FAIL);
    EXPECT_EQ(Objects()->Item(Integer(VT_I4, 3), &item), E_FAIL);
    // The neighbouring index works, so the fault is bound to index 3 and not to the call as a
    // whole.
    EXPECT_EQ(Objects()->Item(Integer(VT_I4, 4), &item), S_OK);

    model->failOn("put_Value", AnyItem, AccessDenied);
    // The earlier faults are still planned, as nothing has cleared them. Parameters 1 and 2 are
    // reached because the fault on Item is set for index 3 alone.
    EXPECT_EQ(Parameter(1)->put_Value(Integer(VT_I4, 1)), AccessDenied);
    EXPECT_EQ(Parameter(2)->put_Value(Integer(VT_I4, 1)), AccessDenied);
}

// Names are checked when the fault is planned, and case counts: "get_text" is not "get_Text". A
// misspelt name that was accepted would match no call, and the test would wait for a fault that
// cannot come.
TEST(DeviceModelFaults, AMisspeltOperationIsRefused)
{
    DeviceModel model;
    EXPECT_THROW(model.failOn("get_text", 1, E_FAIL), std::invalid_argument);
    // The form without an index checks the name in the same way.
    EXPECT_THROW(model.failOn("Items", E_FAIL), std::invalid_argument);
}

}  // namespace
