#include "common/LinkProblem.h"

#include "common/AtomicFile.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace link_problem {

namespace {
// A line of the host's trace is at most this long; anything longer is not
// such a line.
constexpr std::size_t MaxLineBytes = 1024;

bool IsControl(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}
}  // namespace

std::string Write(const std::filesystem::path& file, const std::string& line)
{
    std::string oneLine = line.substr(0, MaxLineBytes);
    std::replace_if(oneLine.begin(), oneLine.end(), IsControl, ' ');
    const std::string why = atomicfile::replaceFile(file, oneLine + "\n", 0600);
    return why.empty() ? why : file.string() + ": " + why;
}

void Clear(const std::filesystem::path& file)
{
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

std::optional<std::string> Read(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(MaxLineBytes + 2, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.empty() || text.size() > MaxLineBytes + 1 || text.back() != '\n')
        return std::nullopt;
    text.pop_back();
    // One line of text: a control character would bring another line, or
    // worse, into the window's log.
    if (text.empty() || std::any_of(text.begin(), text.end(), IsControl))
        return std::nullopt;
    return text;
}

}  // namespace link_problem
