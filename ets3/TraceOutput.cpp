#include "ets3/TraceOutput.h"

#include "common/AtomicFile.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdlib.h>
#include <sys/stat.h>
#include <streambuf>
#include <string_view>
#include <unistd.h>

namespace ets3host {

namespace {

constexpr std::string_view TracePrefix = "trace ";

// The level a trace line names; `Unreadable` when it names none.
constexpr long Unreadable = -1;
long LevelOf(std::string_view line)
{
    if (!line.starts_with(TracePrefix))
        return Unreadable;
    line.remove_prefix(TracePrefix.size());
    long level = 0;
    const auto [end, failed] = std::from_chars(line.data(), line.data() + line.size(), level);
    if (failed != std::errc() || end == line.data() || end == line.data() + line.size() || *end != ' ')
        return Unreadable;
    return level;
}

// One write(2) for the whole line; a short write (a full disk, a signal) goes
// on with the rest rather than lose it.
void WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

class TraceOutput::LineBuffer final : public std::streambuf {
public:
    LineBuffer(std::ostream& err, int shownUpTo, int file) : err_(err), shownUpTo_(shownUpTo), file_(file) {}
    ~LineBuffer() override
    {
        if (!pending_.empty())
            emit(pending_ + '\n');
        if (file_ >= 0)
            ::close(file_);
    }

    bool shown(long level) const { return level <= shownUpTo_; }
    bool hasFile() const { return file_ >= 0; }

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        append(std::string_view(&ch, 1));
        return c;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        append(std::string_view(s, static_cast<std::size_t>(n)));
        return n;
    }

private:
    // Collects the characters; each completed line goes out whole.
    void append(std::string_view text)
    {
        for (std::size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1)) {
            pending_.append(text.substr(0, end + 1));
            emit(pending_);
            pending_.clear();
        }
        pending_.append(text);
    }

    void emit(const std::string& line)
    {
        const long level = LevelOf(line);
        if (level == Unreadable || shown(level)) {
            err_.write(line.data(), static_cast<std::streamsize>(line.size()));
            err_.flush();
        }
        if (file_ >= 0)
            WriteAll(file_, line);
    }

    std::ostream& err_;
    const int shownUpTo_;
    const int file_;
    std::string pending_;
};

namespace {

int OpenTraceFile(const std::string& file)
{
    if (file.empty())
        return -1;
    // A new file of our own beside the old one, renamed over it: a link
    // planted at the name is replaced, never followed. Appending writes are
    // whole even when another program writes the file.
    // The new file starts empty; the trace goes on on a copy of its
    // descriptor once it is in place.
    int fd = -1;
    const std::string failed = atomicfile::replaceFileWith(file, 0644, [&fd](int temporary, const auto&) {
        fd = ::fcntl(temporary, F_DUPFD_CLOEXEC, 0);
        if (fd < 0 || ::fcntl(fd, F_SETFL, O_APPEND) != 0)
            return std::string("cannot be opened for appending");
        return std::string();
    });
    if (!failed.empty()) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw TraceFileError("cannot write the trace file " + file + ": " + std::strerror(error));
    }
    return fd;
}

}  // namespace

TraceOutput::TraceOutput(std::ostream& err, int shownUpTo, const std::string& file)
    : buffer_(std::make_unique<LineBuffer>(err, shownUpTo, OpenTraceFile(file))),
      stream_(std::make_unique<std::ostream>(buffer_.get()))
{}

TraceOutput::~TraceOutput()
{
    stream_.reset();
    buffer_.reset();
}

std::ostream& TraceOutput::stream() { return *stream_; }

bool TraceOutput::enabled(long level) const { return buffer_->hasFile() || buffer_->shown(level); }

}  // namespace ets3host
