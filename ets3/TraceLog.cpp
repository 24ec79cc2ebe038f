#include "TraceLog.h"

#include "ComObject.h"
#include "HostText.h"

#include <stdexcept>
#include <string>

namespace ets3host {

namespace {

using ets3::ITraceLog;
using ets3::ITraceLogSource;

class TraceLog final : public ComObject<TraceLog, ITraceLog, ITraceLogSource> {
public:
    explicit TraceLog(std::ostream& out) : out_(out) {}

    HRESULT Trace(LONG level, BSTR text) override
    {
        // One write per line: standard error is unbuffered, and a line cut
        // into pieces costs a system call per piece.
        const std::string line =
            "trace " + std::to_string(level) + ' ' + source_ + ": " + OneLine(Utf8FromBstr(text)) + '\n';
        out_.write(line.data(), static_cast<std::streamsize>(line.size())) << std::flush;
        return S_OK;
    }

    HRESULT IsLevelEnabled(LONG, SHORT* enabled) override
    {
        if (!enabled)
            return E_POINTER;
        *enabled = 1;
        return S_OK;
    }

    HRESULT put_SourceName(BSTR name) override
    {
        const std::string source = OneLine(Utf8FromBstr(name));
        source_ = source.empty() ? UnknownTraceSource : source;
        return S_OK;
    }

private:
    std::ostream& out_;
    std::string source_ = UnknownTraceSource;
};

class TraceLogFactory final : public ComObject<TraceLogFactory, IClassFactory> {
public:
    explicit TraceLogFactory(std::ostream& out) : out_(out) {}

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return Make<TraceLog>(out_)->QueryInterface(riid, object);
    }

    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    std::ostream& out_;
};

}  // namespace

ComPtr<ets3::ITraceLog> MakeTraceLog(std::ostream& out)
{
    ComPtr<ITraceLog> log;
    Make<TraceLog>(out).As(log);
    return log;
}

TraceLogRegistration::TraceLogRegistration(std::ostream& out)
{
    auto factory = Make<TraceLogFactory>(out);
    if (FAILED(RegisterInProcessClass(ets3::CLSID_TraceLog, factory.Get())))
        throw std::runtime_error("the trace-log class is registered already");
}

TraceLogRegistration::~TraceLogRegistration() { UnregisterInProcessClass(ets3::CLSID_TraceLog); }

}  // namespace ets3host
