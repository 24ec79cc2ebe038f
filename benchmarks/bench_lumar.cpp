// Two gateways of one project commissioned by lumar, at the gateway's
// default bus timing: `new-init` on each, one after the other, then both at
// once, each on a simulated line of its own; then through knxd, both at
// once on two KNX lines (a lumar-gateway and a knxd each) and on one KNX
// line (one lumar-gateway carrying both devices, one knxd). Prints the wall
// time of each way and of each run. Run by hand (see README.md); nothing
// else should run on the machine meanwhile.
//
//   bench_lumar [--gears N]     16 gears a line unless told
#include "rig/Rig.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* Devices[] = {"1.1.5", "1.1.6"};
// The second device of the way on two KNX lines: on line 1.2.
constexpr const char* OtherLine = "1.2.6";

// `gears` gears without short addresses, on the gateway's own timing; the
// device at `address`, with a serial number of its own.
void WriteLine(const std::string& path, int gears, int seed, const std::string& address = "1.1.5")
{
    std::ofstream out(path);
    out << "{\"seed\": " << seed << ", \"device\": {\"individual_address\": \"" << address
        << "\", \"serial_number\": \"0083000000" << (10 + seed % 90) << "\"}, \"gears\": [";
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

// lumar on device `device`: on its simulated line file, or through knxd's
// socket `bus`.
std::unique_ptr<rig::Process> StartLumar(const rig::RunFolder& folder, int i, const std::string& device,
                                         const std::string& bus = {})
{
    const std::string n = std::to_string(i);
    std::vector<std::string> args{LUMAR_PATH, "--project", folder.file("p.db"), "--device", device};
    if (bus.empty())
        args.insert(args.end(), {"--line", folder.file(n + ".line.json")});
    else
        args.insert(args.end(), {"--bus", "local:" + bus});
    args.insert(args.end(), {"new-init", "--yes-add", "--yes-delete", "--yes-change"});
    return std::make_unique<rig::Process>(
        rig::Launch{args, {}, folder.path(), folder.file(n + ".out"), folder.file(n + ".err")});
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Way {
    double wall = 0;
    double runs[2] = {0, 0};
    bool ok = true;
};

// The runs started together; whichever ends first is reaped first, so that
// each run's time is its own.
void ReapBoth(std::unique_ptr<rig::Process> (&runs)[2], Clock::time_point (&ended)[2], Way& way)
{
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
        runs[i] = StartLumar(folder, i, Devices[i]);
        if (!together) {
            way.ok = runs[i]->Wait() == 0 && way.ok;
            ended[i] = Clock::now();
        }
    }
    if (together)
        ReapBoth(runs, ended, way);
    way.wall = Seconds(Clock::now() - start);
    for (int i = 0; i < 2; ++i)
        way.runs[i] = Seconds(ended[i] - started[i]);
    return way;
}

// A lumar-gateway on a free port serving `devices` (line file, address),
// and a knxd joined to it with its socket `name`.sock. Empty when either
// did not start.
struct KnxLine {
    std::unique_ptr<rig::Process> gateway;
    std::unique_ptr<rig::Process> knxd;
    std::string socket;
};

std::optional<KnxLine> StartKnxLine(const rig::RunFolder& folder, const std::string& name,
                                    const std::vector<std::pair<std::string, std::string>>& devices)
{
    KnxLine line;
    std::vector<std::string> args{LUMAR_GATEWAY_PATH, "--listen", "127.0.0.1:0"};
    for (const auto& [file, address] : devices)
        args.insert(args.end(), {"--device", file + "@" + address});
    const std::string log = folder.file(name + ".gateway.err");
    line.gateway = std::make_unique<rig::Process>(rig::Launch{args, {}, folder.path(), {}, log});
    const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    std::smatch found;
    std::string text;
    if (!rig::WaitFor([&] { return std::regex_search(text = rig::ReadAll(log), found, listening); }, 10s))
        return std::nullopt;
    line.socket = folder.file(name + ".sock");
    line.knxd = std::make_unique<rig::Process>(rig::Launch{
        {"knxd", "-e", "0.0.1", "-E", "0.0.2:8", "-u", line.socket, "-b", "ipt:127.0.0.1:" + found[1].str()},
        {},
        folder.path(),
        folder.file(name + ".knxd.out"),
        folder.file(name + ".knxd.err")});
    if (!rig::WaitFor(
            [&] {
                return rig::ReadAll(log).find("tunnel opened") != std::string::npos &&
                       std::filesystem::exists(line.socket);
            },
            10s))
        return std::nullopt;
    return line;
}

// Both devices at once through knxd: `oneLine`, 1.1.5 and 1.1.6 behind one
// lumar-gateway; else 1.1.5 and 1.2.6, a lumar-gateway each.
Way RunOnKnx(const rig::RunFolder& folder, int gears, bool oneLine)
{
    const std::string devices[2] = {Devices[0], oneLine ? Devices[1] : OtherLine};
    for (int i = 0; i < 2; ++i)
        WriteLine(folder.file(std::to_string(i) + ".line.json"), gears, 40 + i, devices[i]);
    std::vector<KnxLine> lines;
    for (int i = 0; i < (oneLine ? 1 : 2); ++i) {
        std::vector<std::pair<std::string, std::string>> served;
        for (int k = 0; k < 2; ++k)
            if (oneLine || k == i)
                served.emplace_back(folder.file(std::to_string(k) + ".line.json"), devices[k]);
        std::optional<KnxLine> line = StartKnxLine(folder, "knx" + std::to_string(i), served);
        if (!line)
            return {0, {0, 0}, false};
        lines.push_back(std::move(*line));
    }
    Way way;
    const Clock::time_point start = Clock::now();
    std::unique_ptr<rig::Process> runs[2];
    Clock::time_point ended[2];
    Clock::time_point started[2];
    for (int i = 0; i < 2; ++i) {
        started[i] = Clock::now();
        runs[i] = StartLumar(folder, i, devices[i], lines[oneLine ? 0 : i].socket);
    }
    ReapBoth(runs, ended, way);
    way.wall = Seconds(Clock::now() - start);
    for (int i = 0; i < 2; ++i)
        way.runs[i] = Seconds(ended[i] - started[i]);
    for (KnxLine& line : lines) {
        line.knxd->Stop();
        line.gateway->Stop();
    }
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
        !Host(folder, {"--project", folder.file("p.db"), "--add-device", Devices[1]}) ||
        !Host(folder, {"--project", folder.file("p.db"), "--add-device", OtherLine})) {
        std::fprintf(stderr, "bench_lumar: cannot make the project: %s\n",
                     rig::ReadAll(folder.file("host.err")).c_str());
        return 1;
    }
    std::printf("%-28s %8s %8s %8s %4s\n", "way", "wall s", "first s", "second s", "ok");
    const auto row = [](const char* name, const Way& w) {
        std::printf("%-28s %8.2f %8.2f %8.2f %4s\n", name, w.wall, w.runs[0], w.runs[1], w.ok ? "yes" : "NO");
        std::fflush(stdout);
    };
    for (bool together : {false, true})
        row(together ? "both at once" : "one after the other", RunTwo(folder, gears, together));
    row("knxd: on two KNX lines", RunOnKnx(folder, gears, false));
    row("knxd: both on one KNX line", RunOnKnx(folder, gears, true));
    Host(folder, {"--project", folder.file("p.db"), "--list"});
    std::printf("%s", rig::ReadAll(folder.file("host.out")).c_str());
    return 0;
}
