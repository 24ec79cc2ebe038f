#include "ets3/TraceOutput.h"

#include "common/AtomicFile.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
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

const char* KindOf(mode_t mode)
{
    if (S_ISCHR(mode))
        return "character device";
    if (S_ISBLK(mode))
        return "block device";
    if (S_ISDIR(mode))
        return "folder";
    if (S_ISSOCK(mode))
        return "socket";
    return "special file";
}

bool SameFile(const struct stat& a, int fd)
{
    struct stat b {};
    return ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What the name already is decides how the trace goes there. A FIFO (someone
// reads it) and this process's own standard output or error (/dev/stderr)
// are written to as they are; a regular file, a link or a new name get a
// new file renamed into place (nullopt); anything else, a device above all,
// is refused: renaming over it would take it from whoever uses it.
std::optional<int> OpenInPlace(const std::string& file)
{
    struct stat named {};
    if (::lstat(file.c_str(), &named) != 0)
        return std::nullopt;
    struct stat target {};
    const bool resolves = ::stat(file.c_str(), &target) == 0;
    if (resolves && (S_ISFIFO(target.st_mode) || SameFile(target, STDOUT_FILENO) || SameFile(target, STDERR_FILENO))) {
        // Not waiting for a reader that may never come.
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            throw TraceFileError("cannot write the trace file " + file + ": " +
                                 (errno == ENXIO ? std::string("nobody reads the FIFO") : std::strerror(errno)));
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    if (S_ISREG(named.st_mode) || S_ISLNK(named.st_mode))
        return std::nullopt;
    throw TraceFileError("cannot write the trace file " + file + ": it is a " + KindOf(named.st_mode) +
                         ", not a file: name a file, or a FIFO");
}

int OpenTraceFile(const std::string& file)
{
    if (file.empty())
        return -1;
    if (const std::optional<int> fd = OpenInPlace(file))
        return *fd;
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
