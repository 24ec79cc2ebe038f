#include "report/ReportFile.h"

#include "common/AtomicFile.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace report {

namespace {

std::string LowerExtension(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool IsHtml(const std::string& path)
{
    const std::string ext = LowerExtension(path);
    return ext == ".html" || ext == ".htm";
}

// Through a new file renamed into place: a link planted at `path` is
// replaced, and what it points to is never written.
void WriteFile(const std::string& path, const std::string& text)
{
    if (const std::string error = atomicfile::replaceFile(path, text, 0644); !error.empty())
        throw ReportError("cannot write the report " + path + ": " + error);
}

// A folder of this run's own beside `out`, for the page the configurator
// prints; removed with this object.
class PrivateFolder {
public:
    explicit PrivateFolder(const std::string& out)
    {
        std::filesystem::path parent = std::filesystem::path(out).parent_path();
        std::string pattern = (parent.empty() ? std::filesystem::path(".") : parent).append(".report-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw ReportError("cannot write the report " + out + ": " + std::strerror(errno));
        path_ = pattern;
    }
    ~PrivateFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    std::string file(const char* name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// The program's exit status, or -1 when it could not be started or did not
// end normally. Its output goes where ours goes.
int RunToEnd(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool IsPdfName(const std::string& out) { return LowerExtension(out) == ".pdf"; }

bool IsReportName(const std::string& out) { return IsHtml(out) || IsPdfName(out); }

void CheckReportName(const std::string& out)
{
    if (!IsReportName(out))
        throw ReportError("the report " + out + " must end in .html or .pdf");
}

void WriteReportPage(const std::string& html, const std::string& out, const std::string& configurator)
{
    CheckReportName(out);
    if (IsHtml(out)) {
        WriteFile(out, html);
        return;
    }
    // Printed into a new file and renamed into place, so that a link planted
    // at `out` is replaced rather than followed. The configurator fills the
    // file it is given in place.
    const PrivateFolder folder(out);
    const std::string page = folder.file("report.html");
    WriteFile(page, html);
    int status = 0;
    const std::string error = atomicfile::replaceFileWith(out, 0666, [&](int, const std::filesystem::path& printed) {
        status = RunToEnd({configurator, "--print-pdf", page, printed.string()});
        return status == 0 ? std::string() : std::string("not printed");
    });
    if (status != 0)
        throw ReportError("cannot print the report " + out + " with the configurator " + configurator + " (status " +
                          std::to_string(status) + "): reinstall or rebuild");
    if (!error.empty())
        throw ReportError("cannot write the report " + out + ": " + error);
}

}  // namespace report
