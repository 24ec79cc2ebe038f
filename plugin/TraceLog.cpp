/*
 * Forwards formatted lines to the tool's trace log once Create has obtained it.
 */
#include "plugin/TraceLog.h"

#include "plugin/NorvexClass.h"

#include <cstdarg>
#include <cstdio>

namespace norvex {

HRESULT TraceLog::Create()
{
    HRESULT hr = CoCreateInstance(ets3::CLSID_TraceLog, nullptr, CLSCTX_ALL, ets3::ITraceLog::Iid,
                                  log_.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr))
        return hr;
    ComPtr<ets3::ITraceLogSource> source;
    // Naming the source is optional: its failure leaves the log usable and the returned result
    // unchanged.
    if (SUCCEEDED(log_.As(source))) {
        source->put_SourceName(Bstr::FromLatin1(ProgId).Get());
    }
    return hr;
}

void TraceLog::Log(LONG level, const char* format, ...)
{
    if (!log_)
        return;
    // Asking for the level first spares formatting lines nobody will see. Longer text is truncated
    // by vsnprintf.
    SHORT enabled = 0;
    if (FAILED(log_->IsLevelEnabled(level, &enabled)) || !enabled)
        return;
    char text[TraceTextLimit];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log_->Trace(level, Bstr::FromLatin1(text).Get());
}

}  // namespace norvex
