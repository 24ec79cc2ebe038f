// The host's trace log: the class a plug-in creates by CLSID_TraceLog to
// report what it does.
//
// Contract:
// - Each object answers ITraceLog and ITraceLogSource. Trace writes one line
//   "trace <level> <source>: <text>" to the stream the class was registered
//   with, and flushes it; the level is the number the caller gave, the text
//   is on one line (see OneLine). The source is "unknown" until
//   put_SourceName names one. Every level is enabled.
// - TraceLogRegistration puts the class in the process's class table for its
//   lifetime, so that CoCreateInstance finds it. One registration at a time.
// - The stream must outlive every trace-log object, including those a
//   plug-in keeps after the registration ended. Synchronous.
#pragma once

#include "Ets3Interfaces.h"

#include <ostream>

namespace ets3host {

inline constexpr const char* UnknownTraceSource = "unknown";

// A trace-log object writing to `out`, without going through the class table.
ComPtr<ets3::ITraceLog> MakeTraceLog(std::ostream& out);

class TraceLogRegistration {
public:
    // Throws std::runtime_error when another class holds CLSID_TraceLog.
    explicit TraceLogRegistration(std::ostream& out);
    ~TraceLogRegistration();
    TraceLogRegistration(const TraceLogRegistration&) = delete;
    TraceLogRegistration& operator=(const TraceLogRegistration&) = delete;
};

}  // namespace ets3host
