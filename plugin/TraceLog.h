// The plug-in's reports, through the engineering tool's trace log.
//
// Contract: Create once, at construction of the plug-in object; when the tool
// has no trace log every Log call does nothing. A line is formatted into at
// most 255 characters (the log's limit) and goes out only when the log has
// the level enabled. Synchronous, on the caller's thread.
#pragma once

#include "plugin/Ets3Interfaces.h"

namespace norvex {

class TraceLog {
public:
    // Creates the log and names the plug-in as its source. The HRESULT of
    // the creation; a failure leaves the log absent.
    HRESULT Create();
    bool Present() const { return static_cast<bool>(log_); }

    void Log(LONG level, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    ComPtr<ets3::ITraceLog> log_;
};

inline constexpr std::size_t TraceTextLimit = 256;

}  // namespace norvex
