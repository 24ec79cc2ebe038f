// The host's trace log: the class a plug-in creates by CLSID_TraceLog to
// report what it does.
//
// Contract:
// - Each object answers ITraceLog and ITraceLogSource. Trace writes one line
//   "trace <level> <source>: <text>" to the stream the class was registered
//   with, and flushes it; the level is the number the caller gave, the text
//   is on one line (see knxbus::OneLine). The source is "unknown" until
//   put_SourceName names one. IsLevelEnabled answers what the class was
//   registered with (every level unless it was given a filter).
// - TraceLogRegistration puts the class in the process's class table for its
//   lifetime, so that CoCreateInstance finds it. One registration at a time.
//   It keeps the text of the last line traced at the error level (2) or
//   above: a plug-in says there why its show failed.
// - The stream must outlive every trace-log object, including those a
//   plug-in keeps after the registration ended. Synchronous.
#pragma once

#include "plugin/Ets3Interfaces.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace ets3host {

inline constexpr const char* UnknownTraceSource = "unknown";

// Which levels a plug-in should bother to format; empty: every level.
using TraceLevelFilter = std::function<bool(LONG level)>;

// A trace-log object writing to `out`, without going through the class table.
ComPtr<ets3::ITraceLog> MakeTraceLog(std::ostream& out, TraceLevelFilter enabled = {});

class TraceLogRegistration {
public:
    // Throws std::runtime_error when another class holds CLSID_TraceLog.
    explicit TraceLogRegistration(std::ostream& out, TraceLevelFilter enabled = {});
    ~TraceLogRegistration();
    // Empty when no error was traced.
    std::string LastError() const { return *lastError_; }
    TraceLogRegistration(const TraceLogRegistration&) = delete;
    TraceLogRegistration& operator=(const TraceLogRegistration&) = delete;

private:
    std::shared_ptr<std::string> lastError_ = std::make_shared<std::string>();
};

}  // namespace ets3host
