// Where the host's trace goes, and which of its lines.
//
// Every writer of the trace (the trace-log class the plug-in uses, the
// simulated gateway, the knxd link) writes whole lines
// "trace <level> <source>: <text>\n" to stream(). A line goes out when its
// line end arrives, each line in one write, so lines of different writers
// never mix and a reader of the file never sees half a line:
// - to standard error when its level is at most the chosen one (the levels
//   count down in importance: 2 errors, 3 warnings, 4 information);
// - to the trace file, when there is one, at every level.
// A line without a readable level is shown wherever the trace goes.
//
// Contract: synchronous, one thread. The trace file is started afresh. The
// object must outlive every writer holding stream(); a line left without its
// line end is written, ended, when the object goes.
#pragma once

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

namespace ets3host {

inline constexpr int TraceErrors = 2;
inline constexpr int TraceWarnings = 3;
inline constexpr int TraceInformation = 4;
// One session at the information level is some thousands of lines (every
// DALI frame); a terminal wants to see what went wrong.
inline constexpr int DefaultTraceLevel = TraceWarnings;

struct TraceFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class TraceOutput {
public:
    // `file` empty: no trace file. Throws TraceFileError when the file cannot
    // be opened for writing.
    TraceOutput(std::ostream& err, int shownUpTo, const std::string& file = {});
    ~TraceOutput();
    TraceOutput(const TraceOutput&) = delete;
    TraceOutput& operator=(const TraceOutput&) = delete;

    std::ostream& stream();
    // Whether a line of `level` goes anywhere.
    bool enabled(long level) const;

private:
    class LineBuffer;
    std::unique_ptr<LineBuffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
};

}  // namespace ets3host
