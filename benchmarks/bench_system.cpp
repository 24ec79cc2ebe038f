// The whole system at the default bus timing: the real ets3-host with the
// real plug-in and a simulated line, and the configurator's real window
// (offscreen). Prints, per case, the wall time of the operation against the
// time the gateway spent on the line, and what each process costs.
//
//   bench_system                     every case, each in a process of its own
//   bench_system --case detect64     one case (repeatable)
//
// The exchange cases run the configurator's window inside this process (the
// host starts a stand-in that only says it was started), so the buttons are
// pressed as a user presses them and the window's CPU is this process's. The
// start-up case runs the real pg_LUMAR that the host starts itself.
#include "benchmarks/SystemRig.h"

#include "common/Clock.h"
#include "gateway/LineFile.h"
#include "configurator/Main.h"
#include "operations/Prompter.h"
#include "configurator/Vprogress.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Says yes to every question: add every gear found, go ahead with the reset.
class YesPrompter final : public Prompter {
public:
    PromptAnswer ask(const std::string&, const std::string&, PromptButtons buttons) override
    {
        switch (buttons) {
        case PromptButtons::Ok: return PromptAnswer::Ok;
        case PromptButtons::OkCancel: return PromptAnswer::Ok;
        case PromptButtons::YesNo: return PromptAnswer::Yes;
        case PromptButtons::YesNoToAll: return PromptAnswer::YesToAll;
        }
        return PromptAnswer::Ok;
    }
};

enum class Operation { Detect, NewInitialization };

struct ExchangeCase {
    const char* name;
    Operation operation;
    int gears;
    bool addressed;  // the gears have short addresses 0.. already
    bool fastSearch;
};

const ExchangeCase exchangeCases[] = {
    {"detect64", Operation::Detect, 64, true, false},
    {"newinit8", Operation::NewInitialization, 8, false, false},
    {"newinit8fast", Operation::NewInitialization, 8, false, true},
    {"newinit64", Operation::NewInitialization, 64, false, false},
    {"newinit64fast", Operation::NewInitialization, 64, false, true},
};
constexpr const char* StartupCase = "startup";

constexpr auto IdleWindow = 30s;

std::string LineText(const ExchangeCase& c)
{
    gateway::LineFile line;
    line.seed = 12;
    line.fastSearch = c.fastSearch;
    for (int i = 0; i < c.gears; ++i) {
        gateway::GearState gear;
        gear.deviceType = i % 4 == 1 ? 1 : 6;
        if (c.addressed)
            gear.shortAddress = static_cast<std::uint8_t>(i);
        line.gears.push_back(gear);
    }
    return gateway::formatLineFile(line);
}

// "bus time N ms, M exchanges" as the host traces it at the end of its run.
std::pair<double, double> BusTime(const std::string& hostErrors)
{
    const std::string key = "gateway: bus time ";
    const std::size_t at = hostErrors.rfind(key);
    if (at == std::string::npos)
        return {-1, -1};
    unsigned long long ms = 0, exchanges = 0;
    std::sscanf(hostErrors.c_str() + at + key.size(), "%llu ms, %llu exchanges", &ms, &exchanges);
    return {static_cast<double>(ms), static_cast<double>(exchanges)};
}

double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

int RunExchangeCase(const ExchangeCase& c, int argc, char** argv)
{
    QApplication app(argc, argv);
    bench::RunFolder folder("lumar-b");
    setenv("XDG_STATE_HOME", folder.file("state").c_str(), 1);  // the window's session logs
    const std::string line = folder.file("line.json");
    std::ofstream(line) << LineText(c);
    bench::Process host(folder,
                        {ETS3_HOST_PATH, "--project", folder.file("project.db"), "--line", line, "--trace", "4"},
                        {"COMMONPROGRAMFILES=" + folder.StandInConfigurator()});
    if (!bench::WaitFor([&] { return folder.StandInStarted(); }, 20s)) {
        std::fprintf(stderr, "%s: the host did not start the configurator\n%s", c.name, host.Errors().c_str());
        return 1;
    }

    YesPrompter prompter;
    auto form = std::make_unique<TForm1>(prompter, systemClock());
    TVenProgress venProgress;
    form->show();  // the first showing activates it
    // The window's own timers, on the running clock: the start-up load a
    // second after the first activation, then the connect attempt the
    // button schedules.
    const auto runEventsUntil = [](const std::function<bool()>& done) {
        return bench::WaitFor(
            [&] {
                QCoreApplication::processEvents();
                return done();
            },
            20s);
    };
    runEventsUntil([&] { return static_cast<bool>(form->ProjectLoaded); });
    const auto control = [&form](const char* name) { return form->findChild<QWidget*>(QString::fromLatin1(name)); };
    qobject_cast<QPushButton*>(control("DALI_Plug"))->click();
    runEventsUntil([&] { return !form->Timer3->isActive(); });
    if (!form->Connected) {
        std::fprintf(stderr, "%s: not connected\n%s", c.name, host.Errors().c_str());
        return 1;
    }
    QCoreApplication::processEvents();

    const std::uint64_t selfBefore = bench::CpuNs(getpid());
    const std::uint64_t hostBefore = bench::CpuNs(host.pid());
    const auto start = Steady::now();
    qobject_cast<QPushButton*>(control(c.operation == Operation::Detect ? "Detect" : "Reset"))->click();
    const double wall = Seconds(Steady::now() - start);
    const std::uint64_t selfCpu = bench::CpuNs(getpid()) - selfBefore;
    const std::uint64_t hostCpu = bench::CpuNs(host.pid()) - hostBefore;
    const std::uint64_t hostPeak = bench::PeakRssKb(host.pid());
    const std::uint64_t selfPeak = bench::PeakRssKb(getpid());
    const int found = qobject_cast<QTreeWidget*>(control("TreeView1"))->topLevelItem(0)->childCount();
    if (found != c.gears)  // for a look at what went wrong
        std::fprintf(stderr, "%s: %d of %d gears found; the window's log:\n%s\n", c.name, found, c.gears,
                     qobject_cast<QPlainTextEdit*>(control("Memo1"))->toPlainText().toStdString().c_str());
    if (found != c.gears) {
        const std::string errors = host.Errors();
        const std::size_t ended = errors.rfind("fast search ended");
        std::fprintf(stderr, "the host's trace from there:\n%s\n",
                     errors.substr(ended == std::string::npos ? 0 : ended, 3000).c_str());
    }

    // "Cancel": leave without saving (the prompter confirms it).
    qobject_cast<QPushButton*>(control("Button36"))->click();
    QCoreApplication::processEvents();
    form.reset();
    if (host.Wait(60s).value_or(-1) != 0)
        std::fprintf(stderr, "%s: the host did not end cleanly\n", c.name);
    const auto [busMs, exchanges] = BusTime(host.Errors());
    const double perExchange = exchanges > 0 ? exchanges : 1;
    // The window's share of one core over the operation.
    const double selfShare = wall > 0 ? selfCpu / 1e9 / wall * 100.0 : 0.0;
    std::printf("%-14s %5.0f %9.2f %9.2f %7.3f %10.3f %7.2f %10.3f %8.1f %8.1f %5d\n", c.name, exchanges, wall,
                busMs / 1000.0, busMs > 0 ? wall / (busMs / 1000.0) : 0.0, selfCpu / 1e6 / perExchange, selfShare,
                hostCpu / 1e6 / perExchange, selfPeak / 1024.0, hostPeak / 1024.0, found);
    return 0;
}

// The request lines the host traced so far, and when the count last grew.
struct TraceWatch {
    std::size_t requests = 0;
    Steady::time_point lastGrowth;
};

std::size_t RequestLines(const std::string& text)
{
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(" request (", at)) != std::string::npos; ++at)
        ++n;
    return n;
}

// ets3-host start to the tree shown: the configurator fills its tree as soon
// as its load has read the project, so the moment the last load request was
// traced (nothing more arrives for a second) closes the start-up.
int RunStartupCase()
{
    bench::RunFolder folder("lumar-b");
    setenv("XDG_STATE_HOME", folder.file("state").c_str(), 1);  // the window's session logs
    const std::string project = folder.file("project.db");
    {
        bench::Process create(folder, {ETS3_HOST_PATH, "--project", project, "--dump"}, {});
        create.Wait(20s);
    }
    const auto start = Steady::now();
    bench::Process host(folder, {ETS3_HOST_PATH, "--project", project, "--trace", "4"}, {"COMMONPROGRAMFILES"});
    TraceWatch watch;
    bench::WaitFor(
        [&] {
            const std::size_t n = RequestLines(host.Errors());
            if (n > watch.requests) {
                watch.requests = n;
                watch.lastGrowth = Steady::now();
            }
            return watch.requests > 0 && Steady::now() - watch.lastGrowth > 1s;
        },
        30s);
    const double startup = watch.requests ? Seconds(watch.lastGrowth - start) : -1;

    const std::vector<pid_t> children = host.Children();
    const pid_t configurator = children.empty() ? -1 : children.front();
    const std::uint64_t hostBefore = bench::CpuNs(host.pid());
    const std::uint64_t configuratorBefore = configurator > 0 ? bench::CpuNs(configurator) : 0;
    struct timespec pause {
        std::chrono::duration_cast<std::chrono::seconds>(IdleWindow).count(), 0
    };
    nanosleep(&pause, nullptr);
    const double window = std::chrono::duration<double>(IdleWindow).count();
    const double hostIdle = (bench::CpuNs(host.pid()) - hostBefore) / 1e9 / window * 100.0;
    const double configuratorIdle =
        configurator > 0 ? (bench::CpuNs(configurator) - configuratorBefore) / 1e9 / window * 100.0 : -1;
    const std::uint64_t hostPeak = bench::PeakRssKb(host.pid());
    const std::uint64_t configuratorPeak = configurator > 0 ? bench::PeakRssKb(configurator) : 0;
    if (configurator > 0)
        kill(configurator, SIGTERM);  // closes as the window's close button does
    host.Wait(20s);
    std::printf(
        "%-14s start-up %.2f s (%zu load requests); idle CPU over %.0f s: host %.3f %%, pg_LUMAR %.3f %%; "
        "peak RSS idle: pg_LUMAR %.1f MB, host %.1f MB\n",
        StartupCase, startup, watch.requests, window, hostIdle, configuratorIdle, configuratorPeak / 1024.0,
        hostPeak / 1024.0);
    return 0;
}

int RunOne(const std::string& name, int argc, char** argv)
{
    if (name == StartupCase)
        return RunStartupCase();
    for (const ExchangeCase& c : exchangeCases)
        if (name == c.name)
            return RunExchangeCase(c, argc, argv);
    std::fprintf(stderr, "bench_system: no case \"%s\"\n", name.c_str());
    return 2;
}

// Each case in a fresh process, so that peak RSS is the case's own.
int RunChild(const char* self, const std::string& name)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        execl(self, self, "--one", name.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

void PrintHeader()
{
    std::printf("%-14s %5s %9s %9s %7s %10s %7s %10s %8s %8s %5s\n", "case", "exch", "wall s", "bus s", "ratio",
                "cfg ms/ex", "cfg %", "host ms/ex", "cfg MB", "host MB", "nodes");
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc == 3 && std::strcmp(argv[1], "--one") == 0)
        return RunOne(argv[2], 1, argv);
    std::vector<std::string> cases;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--case") == 0 && i + 1 < argc) {
            cases.push_back(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_system [--case NAME]...\ncases: startup");
            for (const ExchangeCase& c : exchangeCases)
                std::fprintf(stderr, " %s", c.name);
            std::fprintf(stderr, "\n");
            return 2;
        }
    }
    if (cases.empty()) {
        cases.push_back(StartupCase);
        for (const ExchangeCase& c : exchangeCases)
            cases.push_back(c.name);
    }
    PrintHeader();
    int status = 0;
    for (const std::string& name : cases)
        status |= RunChild("/proc/self/exe", name);
    return status;
}
