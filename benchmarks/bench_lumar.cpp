// Two gateways of one project commissioned by lumar, at the gateway's
// default bus timing: `new-init` on each, one after the other, then both at
// once. Prints the wall time of each way and of each run. Run by hand (see
// README.md); nothing else should run on the machine meanwhile.
//
//   bench_lumar [--gears N]     16 gears a line unless told
#include "rig/Rig.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* Devices[] = {"1.1.5", "1.1.6"};

// `gears` gears without short addresses, on the gateway's own timing.
void WriteLine(const std::string& path, int gears, int seed)
{
    std::ofstream out(path);
    out << "{\"seed\": " << seed << ", \"gears\": [";
    for (int i = 0; i < gears; ++i)
        out << (i ? ", " : "") << "{\"device_type\": " << (i % 4 == 3 ? 1 : 6) << "}";
    out << "]}\n";
}

bool Host(const rig::RunFolder& folder, std::vector<std::string> args)
{
    args.insert(args.begin(), ETS3_HOST_PATH);
    rig::Process p({args, {}, folder.path(), folder.file("host.out"), folder.file("host.err")});
    return p.Wait(60s) == 0;
}

std::unique_ptr<rig::Process> StartLumar(const rig::RunFolder& folder, int i)
{
    const std::string n = std::to_string(i);
    return std::make_unique<rig::Process>(
        rig::Launch{{LUMAR_PATH, "--project", folder.file("p.db"), "--device", Devices[i], "--line",
                     folder.file(n + ".line.json"), "new-init", "--yes-add", "--yes-delete", "--yes-change"},
                    {},
                    folder.path(),
                    folder.file(n + ".out"),
                    folder.file(n + ".err")});
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Way {
    double wall = 0;
    double runs[2] = {0, 0};
    bool ok = true;
};

Way RunTwo(const rig::RunFolder& folder, int gears, bool together)
{
    for (int i = 0; i < 2; ++i)
        WriteLine(folder.file(std::to_string(i) + ".line.json"), gears, 40 + i);
    Way way;
    const Clock::time_point start = Clock::now();
    std::unique_ptr<rig::Process> runs[2];
    Clock::time_point ended[2];
    Clock::time_point started[2];
    for (int i = 0; i < 2; ++i) {
        started[i] = Clock::now();
        runs[i] = StartLumar(folder, i);
        if (!together) {
            way.ok = runs[i]->Wait() == 0 && way.ok;
            ended[i] = Clock::now();
        }
    }
    if (together) {
        // Whichever ends first is reaped first, so that each run's time is its own.
        bool done[2] = {false, false};
        while (!done[0] || !done[1]) {
            for (int i = 0; i < 2; ++i) {
                if (done[i])
                    continue;
                if (const std::optional<int> status = runs[i]->Wait(5ms)) {
                    way.ok = *status == 0 && way.ok;
                    ended[i] = Clock::now();
                    done[i] = true;
                }
            }
        }
    }
    way.wall = Seconds(Clock::now() - start);
    for (int i = 0; i < 2; ++i)
        way.runs[i] = Seconds(ended[i] - started[i]);
    return way;
}

}  // namespace

int main(int argc, char** argv)
{
    int gears = 16;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gears") == 0 && i + 1 < argc) {
            gears = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_lumar [--gears N]\n");
            return 2;
        }
    }
    rig::RunFolder folder("bench-lumar");
    if (!Host(folder, {"--project", folder.file("p.db"), "--add-device", Devices[0]}) ||
        !Host(folder, {"--project", folder.file("p.db"), "--add-device", Devices[1]})) {
        std::fprintf(stderr, "bench_lumar: cannot make the project: %s\n",
                     rig::ReadAll(folder.file("host.err")).c_str());
        return 1;
    }
    std::printf("%-22s %8s %8s %8s %4s\n", "way", "wall s", "1.1.5 s", "1.1.6 s", "ok");
    for (bool together : {false, true}) {
        const Way w = RunTwo(folder, gears, together);
        std::printf("%-22s %8.2f %8.2f %8.2f %4s\n", together ? "both at once" : "one after the other", w.wall,
                    w.runs[0], w.runs[1], w.ok ? "yes" : "NO");
        std::fflush(stdout);
    }
    Host(folder, {"--project", folder.file("p.db"), "--list"});
    std::printf("%s", rig::ReadAll(folder.file("host.out")).c_str());
    return 0;
}
