// GUID text, ComPtr reference counting and the in-process class table.
#include "platform/com.h"
#include "platform/comobject.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the COM layer from the text of a GUID up to CoCreateInstance. Small test classes built on
// ComObject count their own deletions, so a test can compare the reference count after a step and
// the number of deleted objects at the end; a leak shows as a missing deletion. The later tests
// create objects through class factories, first directly, then through the in-process class table
// and the resolver that is asked for classes the table lacks. Table and resolver outlive a single
// test, so their fixture clears both afterwards.
constexpr GUID kSample = {0x9E81CEC9, 0xB33D, 0x4E4D, {0xB0, 0x35, 0xB1, 0xA2, 0x61, 0x12, 0xA5, 0x3C}};

TEST(GuidText, ParsesFieldsInTheirByteOrder)
{
    auto guid = ParseGuid("{9E81CEC9-B33D-4E4D-B035-B1A26112A53C}");
    ASSERT_TRUE(guid);
    EXPECT_EQ(guid->Data1, 0x9E81CEC9u);
    EXPECT_EQ(guid->Data2, 0xB33Du);
    EXPECT_EQ(guid->Data3, 0x4E4Du);
    // The last two text groups are read as bytes from left to right, B0 35 and then B1 to 3C; the
    // first three groups are numbers and are compared as such.
    const std::uint8_t data4[8] = {0xB0, 0x35, 0xB1, 0xA2, 0x61, 0x12, 0xA5, 0x3C};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(guid->Data4[i], data4[i]) << "byte " << i;
}

TEST(GuidText, RoundTripsAndFormatsUpperCase)
{
    EXPECT_EQ(FormatGuid(kSample), "{9E81CEC9-B33D-4E4D-B035-B1A26112A53C}");
    const char* texts[] = {"{00000000-0000-0000-C000-000000000046}", "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}",
                           "{01234567-89AB-CDEF-0123-456789ABCDEF}"};
    for (const char* text : texts) {
        auto guid = ParseGuid(text);
        ASSERT_TRUE(guid) << text;
        EXPECT_EQ(FormatGuid(*guid), text);
    }
    auto lower = ParseGuid("{9e81cec9-b33d-4e4d-b035-b1a26112a53c}");
    ASSERT_TRUE(lower);
    EXPECT_EQ(*lower, kSample);
}

TEST(GuidText, RefusesMalformedText)
{
    const char* bad[] = {
        "",
        "9E81CEC9-B33D-4E4D-B035-B1A26112A53C",     // no braces
        "{9E81CEC9-B33D-4E4D-B035-B1A26112A53C",    // no closing brace
        "{9E81CEC9-B33D-4E4D-B035-B1A26112A53}",    // one digit short
        "{9E81CEC9-B33D-4E4D-B035-B1A26112A53CC}",  // one digit long
        "{9E81CEC9B-33D-4E4D-B035-B1A26112A53C}",   // dash misplaced
        "{9E81CEC9-B33D-4E4D-B035B-1A26112A53C}",   // last dash misplaced
        "{9E81CEG9-B33D-4E4D-B035-B1A26112A53C}",   // not hex
        "{9E81CEC9-B33D-4E4D-B035-B1A26112A53 }",   // space
        " {9E81CEC9-B33D-4E4D-B035-B1A26112A53C}",  // leading space
        "{+E81CEC9-B33D-4E4D-B035-B1A26112A53C}",   // sign
    };
    for (const char* text : bad)
        EXPECT_FALSE(ParseGuid(text)) << '"' << text << '"';
    // Starts with a known value, so that an untouched output can be told from one that was
    // cleared.
    GUID out = kSample;
    EXPECT_EQ(GuidFromString("{nonsense}", &out), E_INVALIDARG);
    EXPECT_EQ(out, kSample) << "a failed parse must leave the output alone";
    EXPECT_EQ(GuidFromString(nullptr, &out), E_POINTER);
}

TEST(GuidText, EqualityLooksAtEveryField)
{
    GUID other = kSample;
    EXPECT_EQ(other, kSample);
    // Flips one bit in the very last byte and then, from a fresh copy, one in Data3, so a
    // comparison that stops early is caught.
    other.Data4[7] ^= 1;
    EXPECT_FALSE(other == kSample);
    other = kSample;
    other.Data3 ^= 1;
    EXPECT_FALSE(other == kSample);
}

// The destructor is protected and not virtual: outside code cannot delete a widget through this
// interface and has to end its use with Release.
class IWidget : public IUnknown {
public:
    virtual int Value() = 0;
    static constexpr IID Iid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

protected:
    ~IWidget() = default;
};

class IOther : public IUnknown {
public:
    static constexpr IID Iid = {0x66666666, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x56}};

protected:
    ~IOther() = default;
};

// Counts its references and whether it was deleted, so a missing or an extra
// Release shows up.
class CountingWidget final : public ComObject<CountingWidget, IWidget> {
public:
    CountingWidget(int value, int* deletions) : value_(value), deletions_(deletions) {}
    ~CountingWidget() { ++*deletions_; }

    int Value() override { return value_; }
    ULONG refs() const { return References(); }

private:
    int value_;
    int* deletions_;
};

// A new widget with the creator's reference, as a raw pointer.
CountingWidget* NewWidget(int value, int* deletions) { return MakeCom<CountingWidget>(value, deletions).Detach(); }

TEST(ComPtrCounting, CopyMoveAttachDetachKeepTheCountExact)
{
    int deletions = 0;
    auto* widget = NewWidget(5, &deletions);
    {
        ComPtr<IWidget> a;
        a.Attach(widget);  // adopts the creator's reference
        EXPECT_EQ(widget->refs(), 1u);
        {
            ComPtr<IWidget> b = a;
            EXPECT_EQ(widget->refs(), 2u);
            // The move hands over b's reference: the count stays 2 and b is left empty.
            ComPtr<IWidget> c = std::move(b);
            EXPECT_EQ(widget->refs(), 2u);
            EXPECT_FALSE(b);
            c = c;  // self-assignment keeps the reference
            EXPECT_EQ(widget->refs(), 2u);
            EXPECT_EQ(c->Value(), 5);
        }
        EXPECT_EQ(widget->refs(), 1u);
        // Gives up the pointer without a Release, so raw now stands for the one remaining
        // reference.
        IWidget* raw = a.Detach();
        EXPECT_FALSE(a);
        EXPECT_EQ(widget->refs(), 1u);
        ComPtr<IWidget> d(raw);  // takes a new reference
        EXPECT_EQ(widget->refs(), 2u);
        // Gives back the creator's reference, 2 to 1. d holds the last one and deletes the widget
        // at the end of the block; widget must not be used after that.
        raw->Release();
    }
    EXPECT_EQ(deletions, 1);
}

TEST(ComPtrCounting, OutParameterReleasesWhatWasHeld)
{
    int deletions = 0;
    auto* first = NewWidget(1, &deletions);
    auto* second = NewWidget(2, &deletions);
    ComPtr<IWidget> p;
    p.Attach(first);
    // An out parameter filled into a ComPtr that already holds something.
    IWidget** slot = &p;
    // Taking the address with & has already released first, before anything is written to the
    // slot. The raw store then hands second's creator reference to p without an AddRef.
    EXPECT_EQ(deletions, 1) << "the previous object must be released";
    *slot = second;
    EXPECT_EQ(p->Value(), 2);
    p = nullptr;
    EXPECT_EQ(deletions, 2);
}

TEST(ComPtrCounting, AsQueriesAndCountsOnSuccessOnly)
{
    int deletions = 0;
    ComPtr<IWidget> widget;
    widget.Attach(NewWidget(3, &deletions));
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(widget.As(unknown), S_OK);
    EXPECT_EQ(static_cast<CountingWidget*>(widget.Get())->refs(), 2u);
    ComPtr<IOther> other;
    EXPECT_EQ(widget.As(other), E_NOINTERFACE);
    EXPECT_FALSE(other);
    EXPECT_EQ(static_cast<CountingWidget*>(widget.Get())->refs(), 2u);
    unknown = nullptr;
    widget = nullptr;
    EXPECT_EQ(deletions, 1);
}

// Two interfaces from one map: every path to IUnknown gives the same
// pointer, a query counts one reference on success only, and a miss leaves
// the out pointer null.
class TwoFaced final : public ComObject<TwoFaced, IOther, IWidget> {
public:
    explicit TwoFaced(int* deletions) : deletions_(deletions) {}
    ~TwoFaced() { ++*deletions_; }
    int Value() override { return 9; }

private:
    int* deletions_;
};

constexpr IID kUnlisted = {0x77777777, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x57}};

TEST(ComObjectBase, AnswersFromItsMapWithOneIdentity)
{
    int deletions = 0;
    {
        ComPtr<TwoFaced> object = MakeCom<TwoFaced>(&deletions);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->References(), 1u) << "MakeCom hands out the first reference";
        ComPtr<IWidget> widget;
        ComPtr<IOther> other;
        ASSERT_EQ(object.As(widget), S_OK);
        ASSERT_EQ(object.As(other), S_OK);
        EXPECT_EQ(widget->Value(), 9);
        ComPtr<IUnknown> viaWidget;
        ComPtr<IUnknown> viaOther;
        ASSERT_EQ(widget.As(viaWidget), S_OK);
        ASSERT_EQ(other.As(viaOther), S_OK);
        // widget and other point to different base parts of one object. Asked for IUnknown, both
        // must give the same pointer, which is how COM tells that two interfaces belong to one
        // object.
        EXPECT_EQ(viaWidget.Get(), viaOther.Get());
        // The step through IOther is needed because TwoFaced has two IUnknown bases, and a direct
        // cast would be ambiguous.
        EXPECT_EQ(static_cast<void*>(viaWidget.Get()), static_cast<void*>(static_cast<IOther*>(object.Get())))
            << "IUnknown is the first interface of the map";
        // object, widget, other, viaWidget and viaOther hold one each.
        EXPECT_EQ(object->References(), 5u);

        // A non-null start value proves that the failed query really wrote null.
        void* missed = reinterpret_cast<void*>(1);
        EXPECT_EQ(object->QueryInterface(kUnlisted, &missed), E_NOINTERFACE);
        EXPECT_EQ(missed, nullptr);
        EXPECT_EQ(object->QueryInterface(IWidget::Iid, nullptr), E_POINTER);
        EXPECT_EQ(object->References(), 5u) << "a failed query takes no reference";
    }
    EXPECT_EQ(deletions, 1) << "the last Release deletes the object";
}

// Stands in front of another object: what its own map lacks is asked of the
// object behind it.
class Front final : public ComObject<Front, IOther> {
public:
    explicit Front(ComPtr<IUnknown> behind) : behind_(std::move(behind)) {}
    // Reached when the map has no entry for riid. The pointer handed out belongs to the object
    // behind, with that object's own count, so holding it does not keep the Front alive.
    HRESULT QueryBeyondMap(REFIID riid, void** object)
    {
        ++passedOn;
        return behind_->QueryInterface(riid, object);
    }
    int passedOn = 0;

private:
    ComPtr<IUnknown> behind_;
};

TEST(ComObjectBase, PassesOnWhatItsMapLacks)
{
    int deletions = 0;
    ComPtr<IUnknown> behind;
    // The temporary from MakeCom gives up its reference at the end of this statement; behind then
    // holds the only one.
    MakeCom<CountingWidget>(4, &deletions).As(behind);
    ComPtr<Front> front = MakeCom<Front>(behind);
    ComPtr<IWidget> widget;
    ASSERT_EQ(front.As(widget), S_OK);
    EXPECT_EQ(widget->Value(), 4);
    ComPtr<IOther> other;
    ASSERT_EQ(front.As(other), S_OK);
    EXPECT_EQ(front->passedOn, 1) << "its own interfaces are answered from its map";
    void* missed = reinterpret_cast<void*>(1);
    EXPECT_EQ(front->QueryInterface(kUnlisted, &missed), E_NOINTERFACE);
    EXPECT_EQ(missed, nullptr);
}

// What a module's factory makes: default-constructed, deletions counted.
class PlainWidget final : public ComObject<PlainWidget, IWidget> {
public:
    ~PlainWidget() { ++deletions; }
    int Value() override { return 8; }
    // Static because the factory default-constructs its objects and can hand them no counter. The
    // value carries over between tests, so a test must reset it before counting.
    static inline int deletions = 0;
};

TEST(ComObjectBase, StaticObjectSurvivesEveryReleaseAndFactoryCreatesCleanly)
{
    // Lives as long as its module: references change nothing, nothing
    // deletes it.
    StaticClassFactory<PlainWidget> factory;
    int& deletions = PlainWidget::deletions;
    deletions = 0;
    // Releases that no AddRef paid for: the factory must stay usable, and AddRef and Release still
    // answer 2 and 1 afterwards.
    for (int i = 0; i < 3; ++i)
        factory.Release();
    {
        ComPtr<IClassFactory> held(&factory);
    }
    EXPECT_EQ(factory.AddRef(), 2u);
    EXPECT_EQ(factory.Release(), 1u);

    ComPtr<IWidget> widget;
    ASSERT_EQ(factory.CreateInstance(nullptr, IWidget::Iid, widget.ReleaseAndGetVoidAddressOf()), S_OK);
    EXPECT_EQ(widget->Value(), 8);
    EXPECT_EQ(static_cast<PlainWidget*>(widget.Get())->References(), 1u) << "the caller holds the only reference";

    void* object = reinterpret_cast<void*>(1);
    // A non-null outer object asks for aggregation, which is refused, and the output is set to
    // null.
    EXPECT_EQ(factory.CreateInstance(widget.Get(), IWidget::Iid, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory.CreateInstance(nullptr, IWidget::Iid, nullptr), E_POINTER);
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory.CreateInstance(nullptr, IOther::Iid, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // Covers the three failed calls above: the refused aggregation and the null output deleted
    // nothing, while the missing interface cost one object, made and deleted again.
    EXPECT_EQ(deletions, 1) << "an object nobody could take goes at once";
    widget = nullptr;
    EXPECT_EQ(deletions, 2);
}

// The test keeps the factory on its stack; the count only shows balance.
class WidgetFactory final : public HeldComObject<WidgetFactory, IClassFactory> {
public:
    explicit WidgetFactory(int* deletions) : deletions_(deletions) {}

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        return CreateComInstance<CountingWidget>(outer, riid, object, 42, deletions_);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    int* deletions_;
};

constexpr CLSID kWidgetClass = {0x0A0B0C0D, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

class ClassTableTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The table keeps a pointer to factory, a member that dies with the fixture, so the entry
        // must go first. Where the test has unregistered the class already, this call just returns
        // an error.
        UnregisterInProcessClass(kWidgetClass);
        // A resolver may capture locals of its test by reference, so it must not be left in place
        // for the next test.
        SetClassFactoryResolver({});
    }
    int deletions = 0;
    // Declared after deletions, whose address it takes. Its count starts at 1, the holder's own
    // reference.
    WidgetFactory factory{&deletions};
};

TEST_F(ClassTableTest, CreatesRegisteredClassAndBalancesFactoryReferences)
{
    ASSERT_EQ(RegisterInProcessClass(kWidgetClass, &factory), S_OK);
    // One reference for the holder, one for the table.
    EXPECT_EQ(factory.References(), 2u);
    // A second registration of the same class is refused and must not take another reference.
    EXPECT_EQ(RegisterInProcessClass(kWidgetClass, &factory), E_INVALIDARG);
    EXPECT_EQ(factory.References(), 2u);

    ComPtr<IWidget> widget;
    ASSERT_EQ(CoCreateInstance(kWidgetClass, nullptr, CLSCTX_INPROC_SERVER, IWidget::Iid,
                               widget.ReleaseAndGetVoidAddressOf()),
              S_OK);
    EXPECT_EQ(widget->Value(), 42);
    EXPECT_EQ(factory.References(), 2u) << "CoCreateInstance must give back the factory reference it took";
    widget = nullptr;
    EXPECT_EQ(deletions, 1);

    ComPtr<IOther> other;
    EXPECT_EQ(CoCreateInstance(kWidgetClass, nullptr, CLSCTX_ALL, IOther::Iid, other.ReleaseAndGetVoidAddressOf()),
              E_NOINTERFACE);
    EXPECT_FALSE(other);
    EXPECT_EQ(deletions, 2) << "an object nobody could take must not leak";

    ComPtr<IClassFactory> sameFactory;
    ASSERT_EQ(CoGetClassObject(kWidgetClass, CLSCTX_ALL, nullptr, IClassFactory::Iid,
                               sameFactory.ReleaseAndGetVoidAddressOf()),
              S_OK);
    EXPECT_EQ(sameFactory.Get(), &factory);
    // Has to go before the count is checked below, as it holds a reference of its own.
    sameFactory = nullptr;

    EXPECT_EQ(UnregisterInProcessClass(kWidgetClass), S_OK);
    EXPECT_EQ(factory.References(), 1u);
    EXPECT_EQ(UnregisterInProcessClass(kWidgetClass), REGDB_E_CLASSNOTREG);
}

TEST_F(ClassTableTest, UnknownClassIsNotRegistered)
{
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kWidgetClass, nullptr, CLSCTX_ALL, IWidget::Iid, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    // A null output is reported ahead of the unknown class: E_POINTER, not REGDB_E_CLASSNOTREG.
    EXPECT_EQ(CoCreateInstance(kWidgetClass, nullptr, CLSCTX_ALL, IWidget::Iid, nullptr), E_POINTER);
}

TEST_F(ClassTableTest, ResolverSuppliesClassesOutsideTheTable)
{
    CLSID asked = GUID_NULL;
    SetClassFactoryResolver([&](REFCLSID clsid, IClassFactory** out) {
        asked = clsid;
        // The output hands a reference to the caller, who releases it. Without this AddRef that
        // Release would use up the holder's own, and the count checked below would not be 1.
        factory.AddRef();
        *out = &factory;
        return S_OK;
    });
    ComPtr<IWidget> widget;
    ASSERT_EQ(CoCreateInstance(kWidgetClass, nullptr, CLSCTX_ALL, IWidget::Iid, widget.ReleaseAndGetVoidAddressOf()),
              S_OK);
    EXPECT_EQ(asked, kWidgetClass);
    EXPECT_EQ(factory.References(), 1u);

    // Takes the place of the first resolver. Its error reaches the caller unchanged instead of
    // becoming REGDB_E_CLASSNOTREG.
    SetClassFactoryResolver([](REFCLSID, IClassFactory**) { return CLASS_E_CLASSNOTAVAILABLE; });
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kWidgetClass, nullptr, CLSCTX_ALL, IWidget::Iid, &object), CLASS_E_CLASSNOTAVAILABLE);
}

}  // namespace
