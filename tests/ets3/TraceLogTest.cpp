// The trace-log class as a plug-in reaches it: by CLSID through the class
// table, under both of its interfaces, writing lines in the host's format.
#include "ComObject.h"
#include "HostText.h"
#include "TraceLog.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace ets3host;
using ets3::ITraceLog;
using ets3::ITraceLogSource;

class TraceLogTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(OleLiveAllocations(), oleBefore); }

    void Trace(ITraceLog& log, LONG level, const std::string& text)
    {
        BSTR b = BstrFromUtf8(text);
        EXPECT_EQ(log.Trace(level, b), S_OK);
        SysFreeString(b);
    }

    std::size_t oleBefore = OleLiveAllocations();
    std::ostringstream out;
};

TEST_F(TraceLogTest, ACreatedLogWritesLinesUnderItsSourceName)
{
    TraceLogRegistration registration(out);
    ComPtr<ITraceLog> log;
    ASSERT_EQ(CoCreateInstance(ets3::CLSID_TraceLog, nullptr, CLSCTX_ALL, ITraceLog::Iid,
                               log.ReleaseAndGetVoidAddressOf()),
              S_OK);
    Trace(*log.Get(), 4, "before a name");

    ComPtr<ITraceLogSource> source;
    ASSERT_EQ(log.As(source), S_OK);
    BSTR name = BstrFromUtf8("Norvex.MyDeviceUi.1");
    ASSERT_EQ(source->put_SourceName(name), S_OK);
    SysFreeString(name);
    Trace(*log.Get(), 2, "Failed to get IDevice interface [80004002]");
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
    for (LONG level : {0, 1, 2, 3, 4, 5, 100}) {
        SHORT enabled = 0;
        ASSERT_EQ(log->IsLevelEnabled(level, &enabled), S_OK);
        EXPECT_NE(enabled, 0) << level;
    }
}

TEST_F(TraceLogTest, TheClassIsThereOnlyWhileRegistered)
{
    const std::size_t objectsBefore = LiveHostObjects();
    {
        TraceLogRegistration registration(out);
        EXPECT_THROW(TraceLogRegistration again(out), std::runtime_error);
    }
    ComPtr<ITraceLog> log;
    EXPECT_EQ(CoCreateInstance(ets3::CLSID_TraceLog, nullptr, CLSCTX_ALL, ITraceLog::Iid,
                               log.ReleaseAndGetVoidAddressOf()),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(LiveHostObjects(), objectsBefore) << "the class factory outlived its registration";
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
    ComPtr<ITraceLog> log = MakeTraceLog(unbuffered);
    Trace(*log.Get(), 3, "DaliFrame request (1): 00 ff ff fe aa 0b a0 00");
    EXPECT_EQ(buffer.writes, 1);
    EXPECT_EQ(buffer.text, "trace 3 unknown: DaliFrame request (1): 00 ff ff fe aa 0b a0 00\n");
}

}  // namespace
