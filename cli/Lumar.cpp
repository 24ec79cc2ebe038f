#include "cli/Lumar.h"

#include "cli/Commands.h"
#include "cli/DeviceLine.h"
#include "cli/Session.h"
#include "bus/DeviceCheck.h"
#include "ets3/HeldSignals.h"
#include "ets3/TraceOutput.h"

#include <csignal>
#include <cstdio>
#include <functional>

#ifndef LUMAR_VERSION
#error "the build sets LUMAR_VERSION"
#endif

namespace lumar {

namespace {

// SIGINT, SIGTERM and SIGHUP while the line is worked on: the procedure
// winds down at its next test of the cancel, nothing is stored, and the
// simulated line still keeps what was done to its gears.
volatile std::sig_atomic_t StopSignal = 0;

extern "C" void NoteStopSignal(int signal) { StopSignal = signal; }

class StopSignals {
public:
    StopSignals()
    {
        StopSignal = 0;
        struct sigaction action {};
        action.sa_handler = NoteStopSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(Signals); ++i)
            sigaction(Signals[i], &action, &previous_[i]);
    }
    ~StopSignals()
    {
        for (std::size_t i = 0; i < std::size(Signals); ++i)
            sigaction(Signals[i], &previous_[i], nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    static bool received() { return StopSignal != 0; }
    static std::string name() { return StopSignal == SIGINT ? "SIGINT" : StopSignal == SIGHUP ? "SIGHUP" : "SIGTERM"; }

private:
    static constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction previous_[std::size(Signals)]{};
};

// One write per line, so progress never mixes with another writer's.
void Say(std::ostream& err, const std::string& line)
{
    const std::string text = line + '\n';
    err.write(text.data(), static_cast<std::streamsize>(text.size()));
    err.flush();
}

// Two gateways on one KNX line share its time: one exchange stream keeps a
// TP1 line most of the time busy, so both runs are slower while the other
// runs. Said before the first exchange; the run goes on (a real line
// carries both, only slower).
void WarnOfSharedLine(const std::string& device, const std::vector<std::string>& others,
                      const std::function<void(const std::string&)>& say)
{
    if (others.empty())
        return;
    std::string names;
    for (const std::string& other : others)
        names += (names.empty() ? "" : ", ") + other;
    const std::string line = device.substr(0, device.rfind('.'));
    char slowdown[16];
    std::snprintf(slowdown, sizeof slowdown, "%.1f", 1.0 + SharedLineExtra * static_cast<double>(others.size()));
    say("lumar: " + device + " shares the KNX line " + line + " with " + names +
        (others.size() == 1 ? ", which another run holds" : ", which other runs hold") +
        ": the line's time is shared, so while they run this run takes about " + slowdown + " times as long");
}

int Fail(std::ostream& err, const std::string& why)
{
    Say(err, "lumar: " + why);
    return ExitFailure;
}
}  // namespace

int RunLumar(const Options& o, std::ostream& out, std::ostream& err)
{
    // The gateway's and knxd's trace, only when asked for: a failure that
    // ends the run is lumar's own last line, with what to do.
    ets3host::TraceOutput trace(err, o.traceLevel);
    const auto say = [&err](const std::string& line) { Say(err, line); };
    std::optional<Session> session;
    try {
        session.emplace(SessionOptions{o.project, o.device, o.line, o.bus, o.key}, trace.stream(), say);
    } catch (const SessionError& e) {
        // Nothing was opened; a script still reads the document it expects.
        Outcome refused;
        refused.failure = e.what();
        if (o.json)
            out << Document(o, o.device, refused, false).dump(2) << std::endl;
        return Fail(err, refused.failure);
    }
    if (!o.bus.empty())
        WarnOfSharedLine(session->device(), session->othersOnLine(), say);
    Outcome outcome;
    // Until the end: a signal after the run's last test of it and before the
    // store is still noted, never the end of the process.
    std::optional<StopSignals> signals;
    try {
        ets3::IEts3DeviceConnection& connection = session->connect();
        ConnectionTransport transport(connection);
        signals.emplace();
        DeviceLine line(transport, steadyClock(), say, [] { return StopSignals::received(); });
        outcome = Execute(o, line, *session);
        if (StopSignals::received() && outcome.failure.empty())
            outcome.failure = StopSignals::name() + " received: " + NameOf(o.command) + " stopped, nothing stored";
    } catch (const SessionError& e) {
        outcome.failure = e.what();
    }
    bool stored = false;
    int heldBack = 0;  // a signal that came while storing: the store goes on
    try {
        ets3host::HeldSignals held(heldBack);
        if (outcome.failure.empty() && (outcome.changed || session->scriptChanged())) {
            session->store();
            stored = true;
        } else {
            session->finishWithoutStore();
        }
    } catch (const SessionError& e) {
        outcome.failure = e.what();
    }
    const std::string stopped = heldBack ? ets3host::HeldSignalName(heldBack)
                                : signals && StopSignals::received() && outcome.failure.empty() ? StopSignals::name()
                                                                                                : "";
    for (const Difference& d : outcome.differences)
        Say(err,
            "Node " + std::to_string(d.position) + " - " + d.kind + (d.accepted ? ": accepted" : ": not accepted"));
    if (o.json)
        out << Document(o, session->device(), outcome, stored).dump(2) << std::endl;
    if (!outcome.failure.empty())
        return Fail(err, outcome.failure);
    const std::string said = stored ? "Stored into " + o.project : "Nothing to store";
    Say(err, stopped.empty() ? said : said + " (" + stopped + " received while storing: the store was finished first)");
    for (const std::string& fault : outcome.nodeFaults)
        Fail(err, fault);
    return outcome.nodeFaults.empty() ? ExitSuccess : ExitFailure;
}

int LumarMain(int argc, char** argv, std::ostream& out, std::ostream& err)
{
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::optional<Command> command;
    for (const std::string& arg : args) {
        if (const std::optional<Command> c = CommandNamed(arg); c && !command)
            command = c;
        if (arg == "--help" || arg == "-h") {
            out << (command ? CommandHelp(*command) : std::string(HelpText())) << std::flush;
            return ExitSuccess;
        }
        if (arg == "--version") {
            out << "lumar " << LUMAR_VERSION << '\n' << std::flush;
            return ExitSuccess;
        }
    }
    ParsedLine parsed = ParseCommandLine(args);
    if (parsed.options && !parsed.options->bus.empty())
        parsed.options->key = knxbus::KeyFrom(parsed.options->key, parsed.options->keyFile, parsed.error);
    if (!parsed.options || !parsed.error.empty()) {
        Say(err, UsageError(parsed.error));
        return ExitUsage;
    }
    try {
        return RunLumar(*parsed.options, out, err);
    } catch (const std::exception& e) {
        return Fail(err, e.what());
    }
}
}  // namespace lumar
