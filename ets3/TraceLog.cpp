/*
 * Turns a plug-in's trace calls into text lines on a stream and makes the object behind them
 * creatable by class ID. TraceLogRegistration enters a factory in the class table, and the factory
 * gives each new log object the same stream, filter and last-error string, so LastError() reflects
 * whichever of them traced an error last. MakeTraceLog bypasses the table and passes no last-error
 * string.
 */
#include "ets3/TraceLog.h"

#include "ets3/ComObject.h"
#include "bus/HostText.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace ets3host {

namespace {

using ets3::ITraceLog;
using ets3::ITraceLogSource;

class TraceLog final : public ComObject<TraceLog, ITraceLog, ITraceLogSource> {
public:
    TraceLog(std::ostream& out, TraceLevelFilter enabled, std::shared_ptr<std::string> lastError = {})
        : out_(out), enabled_(std::move(enabled)), lastError_(std::move(lastError))
    {}

    // The filter is not consulted here: a caller that skips IsLevelEnabled still gets its line
    // written, whatever the level.
    HRESULT Trace(LONG level, BSTR text) override
    {
        // One write per line: standard error is unbuffered, and a line cut
        // into pieces costs a system call per piece.
        const std::string line =
            "trace " + std::to_string(level) + ' ' + source_ + ": " + knxbus::OneLine(Utf8FromBstr(text)) + '\n';
        out_.write(line.data(), static_cast<std::streamsize>(line.size())) << std::flush;
        // Smaller numbers are more severe, so level 2 replaces the stored text and level 3 leaves
        // it. The pointer is null for objects from MakeTraceLog.
        if (lastError_ && level <= ets3::TraceError)
            *lastError_ = knxbus::OneLine(Utf8FromBstr(text));
        return S_OK;
    }

    // Calling an empty std::function would throw, so the filter is tested first.
    HRESULT IsLevelEnabled(LONG level, SHORT* enabled) override
    {
        if (!enabled)
            return E_POINTER;
        *enabled = !enabled_ || enabled_(level) ? 1 : 0;
        return S_OK;
    }

    HRESULT put_SourceName(BSTR name) override
    {
        const std::string source = knxbus::OneLine(Utf8FromBstr(name));
        source_ = source.empty() ? UnknownTraceSource : source;
        return S_OK;
    }

private:
    std::ostream& out_;
    TraceLevelFilter enabled_;
    // Shared, so the string outlives the registration while a plug-in still holds a log object.
    std::shared_ptr<std::string> lastError_;
    std::string source_ = UnknownTraceSource;
};

class TraceLogFactory final : public ComObject<TraceLogFactory, IClassFactory> {
public:
    TraceLogFactory(std::ostream& out, TraceLevelFilter enabled, std::shared_ptr<std::string> lastError)
        : out_(out), enabled_(std::move(enabled)), lastError_(std::move(lastError))
    {}

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        return CreateComInstance<TraceLog>(outer, riid, object, out_, enabled_, lastError_);
    }

    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    std::ostream& out_;
    TraceLevelFilter enabled_;
    std::shared_ptr<std::string> lastError_;
};

}  // namespace

ComPtr<ets3::ITraceLog> MakeTraceLog(std::ostream& out, TraceLevelFilter enabled)
{
    ComPtr<ITraceLog> log;
    Make<TraceLog>(out, std::move(enabled)).As(log);
    return log;
}

TraceLogRegistration::TraceLogRegistration(std::ostream& out, TraceLevelFilter enabled)
{
    auto factory = Make<TraceLogFactory>(out, std::move(enabled), lastError_);
    // Throwing from the constructor means the destructor does not run, so the class already in the
    // table is not unregistered.
    if (FAILED(RegisterInProcessClass(ets3::CLSID_TraceLog, factory.Get())))
        throw std::runtime_error("the trace-log class is registered already");
}

TraceLogRegistration::~TraceLogRegistration() { UnregisterInProcessClass(ets3::CLSID_TraceLog); }

}  // namespace ets3host
