// The building's report as it grows: a project of 1, 10 and 50 gateways of
// 64 nodes each (commissioned by lumar on lines of no bus time), then
// `ets3-host --report` of the whole building into HTML and into PDF. Prints
// the wall time and the peak RSS of each report (the host with the
// configurator it prints the PDF through). Run by hand (see README.md);
// nothing else should run on the machine meanwhile.
//
//   bench_report [--gateways N ...]     1, 10 and 50 unless told
#include "rig/Rig.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int NodesPerGateway = 64;

// 64 gears without short addresses, every fourth an emergency gear, at no
// bus time: the report is what is measured, not the commissioning.
void WriteLine(const std::string& path, int seed)
{
    std::ofstream out(path);
    out << "{\"seed\": " << seed << ", \"timing\": {\"write_ms\": 0, \"read_ms\": 0, \"command_frame_ms\": 0, "
        << "\"query_frame_ms\": 0, \"twice_frame_ms\": 0, \"gateway_op_ms\": 0}, \"gears\": [";
    for (int i = 0; i < NodesPerGateway; ++i)
        out << (i ? ", " : "") << "{\"device_type\": " << (i % 4 == 3 ? 1 : 6) << "}";
    out << "]}\n";
}

std::string Address(int gateway)
{
    return "1." + std::to_string(1 + gateway / 200) + "." + std::to_string(5 + gateway % 200);
}

struct Run {
    int status = -1;
    double seconds = 0;
    long peakKb = 0;  // the program's and the largest of what it waited for
};

Run RunToEnd(const rig::RunFolder& folder, std::vector<std::string> args)
{
    const Clock::time_point start = Clock::now();
    const pid_t pid = rig::Spawn(std::move(args), {}, folder.file("out"), folder.file("err"));
    Run run;
    int status = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.peakKb = usage.ru_maxrss;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

bool AddGateways(const rig::RunFolder& folder, int from, int to)
{
    for (int g = from; g < to; ++g) {
        const std::string line = folder.file("line" + std::to_string(g) + ".json");
        WriteLine(line, 100 + g);
        const Run add =
            RunToEnd(folder, {ETS3_HOST_PATH, "--project", folder.file("p.db"), "--add-device", Address(g)});
        const Run init = RunToEnd(folder, {LUMAR_PATH, "--project", folder.file("p.db"), "--device", Address(g),
                                           "--line", line, "new-init", "--yes-add", "--yes-delete", "--yes-change"});
        if (add.status != 0 || init.status != 0) {
            std::fprintf(stderr, "bench_report: cannot commission gateway %s: %s\n", Address(g).c_str(),
                         rig::ReadAll(folder.file("err")).c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gateways") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            sizes.push_back(std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: bench_report [--gateways N ...]\n");
            return 2;
        }
    }
    if (sizes.empty())
        sizes = {1, 10, 50};
    rig::RunFolder folder("bench-report");
    std::printf("%-9s %6s %10s %10s %10s %10s %6s\n", "gateways", "nodes", "html s", "html MB", "pdf s", "pdf MB",
                "pages");
    int made = 0;
    for (const int size : sizes) {
        if (size > made && !AddGateways(folder, made, size))
            return 1;
        made = std::max(made, size);
        const Run html = RunToEnd(
            folder, {ETS3_HOST_PATH, "--project", folder.file("p.db"), "--report", folder.file("building.html")});
        const Run pdf = RunToEnd(
            folder, {ETS3_HOST_PATH, "--project", folder.file("p.db"), "--report", folder.file("building.pdf")});
        if (html.status != 0 || pdf.status != 0) {
            std::fprintf(stderr, "bench_report: the report failed: %s\n", rig::ReadAll(folder.file("err")).c_str());
            return 1;
        }
        const std::string info = "pdfinfo '" + folder.file("building.pdf") + "' > '" + folder.file("info") + "' 2>&1";
        int pages = 0;
        if (std::system(info.c_str()) == 0)
            for (const std::string& line : rig::Lines(rig::ReadAll(folder.file("info"))))
                if (line.rfind("Pages:", 0) == 0)
                    pages = std::atoi(line.c_str() + 6);
        std::printf("%-9d %6d %10.2f %10.1f %10.2f %10.1f %6d\n", made, made * NodesPerGateway, html.seconds,
                    html.peakKb / 1024.0, pdf.seconds, pdf.peakKb / 1024.0, pages);
        std::fflush(stdout);
    }
    return 0;
}
