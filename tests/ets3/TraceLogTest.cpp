// The trace-log class as a plug-in reaches it: by CLSID through the class
// table, under both of its interfaces, writing lines in the host's format.
#include "ets3/ComObject.h"
#include "bus/HostText.h"
#include "ets3/TraceLog.h"
#include "ets3/TraceOutput.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <vector>

namespace {

using namespace ets3host;
using ets3::ITraceLog;
using ets3::ITraceLogSource;

// Each test gets its own stream and its own allocation baseline. The registration and the smart
// pointers are locals of the test body, so they are gone before TearDown compares the counts, and
// a string or object still held then fails the test.
class TraceLogTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(OleLiveAllocations(), oleBefore); }

    // The temporary Bstr lives until the end of the full expression, so its pointer holds through
    // the call and no longer.
    void Trace(ITraceLog& log, LONG level, const std::string& text)
    {
        EXPECT_EQ(log.Trace(level, Bstr::FromUtf8(text).Get()), S_OK);
    }

    // Initialised while the fixture is constructed, before the test body allocates anything.
    std::size_t oleBefore = OleLiveAllocations();
    std::ostringstream out;
};

TEST_F(TraceLogTest, ACreatedLogWritesLinesUnderItsSourceName)
{
    // Declared before the pointers, so it is destroyed after them: the objects are released while
    // the class is still registered.
    TraceLogRegistration registration(out);
    ComPtr<ITraceLog> log;
    ASSERT_EQ(
        CoCreateInstance(ets3::CLSID_TraceLog, nullptr, CLSCTX_ALL, ITraceLog::Iid, log.ReleaseAndGetVoidAddressOf()),
        S_OK);
    // No source name has been set yet, so the line carries "unknown".
    Trace(*log.Get(), 4, "before a name");

    // The second interface comes from the same object: the name set through source shows up in
    // lines written through log.
    ComPtr<ITraceLogSource> source;
    ASSERT_EQ(log.As(source), S_OK);
    ASSERT_EQ(source->put_SourceName(Bstr::FromUtf8("Norvex.MyDeviceUi.1").Get()), S_OK);
    Trace(*log.Get(), 2, "Failed to get IDevice interface [80004002]");
    // Control characters come out escaped, the newline as backslash and n, 0x01 as \x01, so one
    // call still gives one line.
    Trace(*log.Get(), 4, "two\nlines\x01");

    EXPECT_EQ(out.str(),
              "trace 4 unknown: before a name\n"
              "trace 2 Norvex.MyDeviceUi.1: Failed to get IDevice interface [80004002]\n"
              "trace 4 Norvex.MyDeviceUi.1: two\\nlines\\x01\n");
}

TEST_F(TraceLogTest, TheSourceInterfaceCanBeAskedForFirst)
{
    TraceLogRegistration registration(out);
    ComPtr<ITraceLogSource> source;
    ASSERT_EQ(CoCreateInstance(ets3::CLSID_TraceLog, nullptr, CLSCTX_ALL, ITraceLogSource::Iid,
                               source.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ComPtr<ITraceLog> log;
    ASSERT_EQ(source.As(log), S_OK);
    // This registration has no level filter, so even 0 and 100 count as enabled.
    for (LONG level : {0, 1, 2, 3, 4, 5, 100}) {
        SHORT enabled = 0;
        ASSERT_EQ(log->IsLevelEnabled(level, &enabled), S_OK);
        EXPECT_NE(enabled, 0) << level;
    }
}

TEST_F(TraceLogTest, TheClassIsThereOnlyWhileRegistered)
{
    // Taken before the registration, so that a factory left behind would show in the final
    // comparison.
    const std::size_t objectsBefore = LiveHostObjects();
    {
        TraceLogRegistration registration(out);
        // The second registration must throw while the first is alive; the closing brace then ends
        // the first.
        EXPECT_THROW(TraceLogRegistration again(out), std::runtime_error);
    }
    ComPtr<ITraceLog> log;
    EXPECT_EQ(
        CoCreateInstance(ets3::CLSID_TraceLog, nullptr, CLSCTX_ALL, ITraceLog::Iid, log.ReleaseAndGetVoidAddressOf()),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(LiveHostObjects(), objectsBefore) << "the class factory outlived its registration";
}

// What the class factory refuses, it refuses without leaving an object alive
// or a stale pointer behind.
TEST_F(TraceLogTest, TheFactoryRefusesWhatItCannotMake)
{
    // Counted before the registration, which is why the last check expects one object more.
    const std::size_t objectsBefore = LiveHostObjects();
    TraceLogRegistration registration(out);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(ets3::CLSID_TraceLog, CLSCTX_ALL, nullptr, IClassFactory::Iid,
                               factory.ReleaseAndGetVoidAddressOf()),
              S_OK);
    // A live object of the class itself serves as the outer unknown of the aggregation case.
    ComPtr<IUnknown> outer;
    ASSERT_EQ(factory->CreateInstance(nullptr, IUnknown::Iid, outer.ReleaseAndGetVoidAddressOf()), S_OK);
    struct Case {
        const char* what;
        IUnknown* outer;
        IID iid;
        HRESULT expected;
    };
    // Each case has one thing wrong: the first asks for a supported interface but passes an outer
    // object, the second passes none but asks for an interface the log lacks.
    for (const Case& c : {Case{"aggregated", outer.Get(), ITraceLog::Iid, CLASS_E_NOAGGREGATION},
                          Case{"an interface it lacks", nullptr, IClassFactory::Iid, E_NOINTERFACE}}) {
        // Starts as its own address, which is not null, so the check for nullptr proves that the
        // factory cleared it.
        void* made = &made;
        EXPECT_EQ(factory->CreateInstance(c.outer, c.iid, &made), c.expected) << c.what;
        EXPECT_EQ(made, nullptr) << c.what;
    }
    EXPECT_EQ(factory->CreateInstance(nullptr, ITraceLog::Iid, nullptr), E_POINTER);
    // Both pointers are still in scope when the count is read, so they have to be released by hand
    // first.
    outer.Reset();
    factory.Reset();
    EXPECT_EQ(LiveHostObjects(), objectsBefore + 1) << "only the registered factory stays";
}

// Standard error is unbuffered: every piece handed to the stream is a system
// call of its own, and lines of two writers interleave between pieces.
class CountingBuffer final : public std::streambuf {
public:
    int writes = 0;
    std::string text;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        ++writes;
        text.append(s, static_cast<std::size_t>(n));
        return n;
    }
    // The buffer has no put area, so single characters arrive here one by one. An eof carries no
    // character, and not_eof turns it into a value that signals success.
    int_type overflow(int_type c) override
    {
        ++writes;
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            text.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
};

TEST_F(TraceLogTest, EachLineIsOneWrite)
{
    CountingBuffer buffer;
    std::ostream unbuffered(&buffer);
    // Made directly, without the class table, so no registration is needed.
    ComPtr<ITraceLog> log = MakeTraceLog(unbuffered);
    Trace(*log.Get(), 3, "DaliFrame request (1): 00 ff ff fe aa 0b a0 00");
    EXPECT_EQ(buffer.writes, 1);
    EXPECT_EQ(buffer.text, "trace 3 unknown: DaliFrame request (1): 00 ff ff fe aa 0b a0 00\n");
}

}  // namespace

namespace {

using ets3host::TraceOutput;

// Keeps every write the trace makes to it apart.
class WriteRecorder final : public std::streambuf {
public:
    // One entry for each call into the buffer, so comparing the vectors checks where writes begin
    // and end as well as their text.
    std::vector<std::string> writes;

protected:
    int_type overflow(int_type c) override
    {
        writes.emplace_back(1, traits_type::to_char_type(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        writes.emplace_back(s, static_cast<std::size_t>(n));
        return n;
    }
};

// Writers build a line in pieces and flush midway; standard error gets each
// line whole, in one write, so lines of two writers cannot mix.
TEST(TraceOutput, EachShownLineGoesOutInOneWrite)
{
    WriteRecorder recorder;
    std::ostream err(&recorder);
    {
        // The inner scope ends the trace before the comparison: only then does the last line go
        // out, with the newline it was left without.
        TraceOutput trace(err, 4);
        trace.stream() << "trace " << 2 << ' ' << "knx: " << std::flush << "connecting failed" << '\n'
                       << "trace 4 gateway: dali 01 02\ntrace 5 gateway: hidden\n"
                       << "a line without a level\n"
                       << "trace 3 Norvex: left without its end";
        EXPECT_TRUE(trace.enabled(4));
        EXPECT_FALSE(trace.enabled(5));
    }
    const std::vector<std::string> expected = {
        "trace 2 knx: connecting failed\n",
        "trace 4 gateway: dali 01 02\n",
        "a line without a level\n",
        "trace 3 Norvex: left without its end\n",
    };
    EXPECT_EQ(recorder.writes, expected);
}

TEST_F(TraceLogTest, ThePlugInIsToldWhichLevelsAreWanted)
{
    TraceLogRegistration registration(out, [](LONG level) { return level <= 3; });
    ComPtr<ITraceLog> log;
    ASSERT_EQ(
        CoCreateInstance(ets3::CLSID_TraceLog, nullptr, CLSCTX_ALL, ITraceLog::Iid, log.ReleaseAndGetVoidAddressOf()),
        S_OK);
    // Level 3 is the last one the filter accepts, 4 the first it rejects.
    for (const auto& [level, wanted] : {std::pair{2, true}, std::pair{3, true}, std::pair{4, false}}) {
        // Starts non-zero, so the "not wanted" answer for level 4 must have been written by the
        // call.
        SHORT enabled = -1;
        ASSERT_EQ(log->IsLevelEnabled(level, &enabled), S_OK);
        EXPECT_EQ(enabled != 0, wanted) << level;
    }
}

}  // namespace
