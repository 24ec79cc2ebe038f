#include "cli/CommandLine.h"

#include "installation/RecordLayout.h"
#include "bus/DeviceCheck.h"
#include "knx/Address.h"
#include "report/ReportFile.h"

#include <algorithm>
#include <charconv>

namespace lumar {

namespace {

struct CommandName {
    std::string_view name;
    Command command;
    const char* help;
};
constexpr CommandName Commands[] = {
    {"detect", Command::Detect,
     "detect: ask every short address for its device type and compare what answers with the project\n"},
    {"new-init", Command::NewInit,
     "new-init [--fast]: give every gear on the line a new short address (0, 1, 2, ... in the\n"
     "  order found) by the random-address search, or with --fast by the gateway's own search,\n"
     "  then compare with the project\n"},
    {"extend", Command::Extend,
     "extend: address only the gears without a short address, at positions free in the project,\n"
     "  then compare with the project\n"},
    {"recall", Command::Recall, "recall: read every node's groups and scene levels back into the project\n"},
    {"send", Command::Send, "send: program every node's groups and scene levels from the project\n"},
    {"blink", Command::Blink,
     "blink ADDR: switch the gear at short address ADDR off and to full level in turn, 2 s apart,\n"
     "  so that it can be found; it ends lit\n"},
    {"emergency-test", Command::EmergencyTest,
     "emergency-test ADDR|all [--duration|--stop]: start the function test of the emergency gear\n"
     "  at ADDR, or of every emergency gear of the project, and read its emergency values;\n"
     "  --duration starts the duration test instead, --stop stops a running test\n"},
    {"report", Command::Report,
     "report OUT.html|OUT.pdf: read what every node of the project answers now and write the\n"
     "  installation report, as HTML or (printed by the configurator program) as PDF; the\n"
     "  emergency gears' readings join the test record beside the project\n"},
};

// What `COMMAND VALUE` takes after the command word.
bool TakesValue(Command c) { return c == Command::Blink || c == Command::EmergencyTest || c == Command::Report; }

constexpr const char* Usage =
    "usage: lumar --project FILE [--device ADDR] (--line FILE | --bus URL [--key HEX | --key-file FILE]) "
    "detect|new-init [--fast]|extend|recall|send|blink ADDR|emergency-test ADDR|all [--duration|--stop]|"
    "report OUT.html|OUT.pdf [--yes-add] [--yes-delete] [--yes-change] [--json]";

constexpr const char* Help =
    "Usage: lumar --project FILE [--device ADDR] (--line FILE | --bus URL [--key HEX | --key-file FILE])\n"
    "             COMMAND [--yes-add] [--yes-delete] [--yes-change] [--json]\n"
    "\n"
    "Commissions one gateway of a project without a window, through the same\n"
    "procedures as the configurator, and stores the result into the project as\n"
    "its \"O.K.\" does. One run at a time per gateway (lumar or ets3-host).\n"
    "\n"
    "Commands:\n"
    "  detect           read the installation back and compare it with the project\n"
    "  new-init         address the whole line anew (--fast: the gateway's own search)\n"
    "  extend           address the gears without a short address\n"
    "  recall           read every node's groups and scenes into the project\n"
    "  send             program every node's groups and scenes from the project\n"
    "  blink ADDR       switch the gear at short address ADDR off and on in turn\n"
    "  emergency-test ADDR|all  start the function test of one emergency gear, or\n"
    "                   of all the project's, and read their emergency values\n"
    "                   (--duration: the duration test; --stop: stop the test)\n"
    "  report OUT.html|OUT.pdf  read the gears and write the installation report\n"
    "\n"
    "  --project FILE   the SQLite project (created on first use, as ets3-host does)\n"
    "  --device ADDR    the project's gateway, like 1.1.5 (and its address on the\n"
    "                   bus with --bus); needed when the project holds several\n"
    "  --line FILE      the simulated DALI line (default FILE.line.json for the\n"
    "                   project's first gateway, FILE.ADDR.line.json for the others)\n"
    "  --bus URL        a real gateway through knxd: local:/path or ip:HOST[:PORT]\n"
    "  --key HEX        with --bus: the key for the gateway's authorization (default\n"
    "                   FFFFFFFF); every local user sees it in ps: prefer\n"
    "  --key-file FILE  the key on the first line of FILE, or the environment's\n"
    "                   LUMAR_KEY (read when neither option is given)\n"
    "  --fast           with new-init: the gateway's own search (a failure when the\n"
    "                   gateway offers none)\n"
    "  --duration       with emergency-test: start the duration test instead\n"
    "  --stop           with emergency-test: stop the running test\n"
    "  --yes-add        accept every node found that the project does not hold\n"
    "  --yes-delete     accept every node of the project that was not found\n"
    "  --yes-change     accept every node found with another device type\n"
    "                   (without these nothing of the project changes; the\n"
    "                   differences are reported)\n"
    "  --json           print the result as one JSON document on standard output\n"
    "  --help           show this text (after a command: that command's) and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Progress goes to standard error. Exit status: 0 done, 1 failed (the last\n"
    "line says why; nothing was stored) or done but a node not reached (its\n"
    "frames not completed, or none of the queries that show what the command\n"
    "did answered: one line and one JSON fault each; what was done is kept),\n"
    "2 bad command line (a key file that cannot be read or holds no key too).\n";

const CommandName* FindCommand(std::string_view word)
{
    const auto* found =
        std::find_if(std::begin(Commands), std::end(Commands), [&](const CommandName& c) { return c.name == word; });
    return found == std::end(Commands) ? nullptr : found;
}

struct ValueOption {
    std::string_view name;
    std::string Options::*field;
};
constexpr ValueOption ValueOptions[] = {
    {"--project", &Options::project}, {"--device", &Options::device}, {"--line", &Options::line},
    {"--bus", &Options::bus},         {"--key", &Options::key},       {"--key-file", &Options::keyFile},
};
struct FlagOption {
    std::string_view name;
    bool Options::*field;
};
constexpr FlagOption FlagOptions[] = {
    {"--fast", &Options::fast},      {"--duration", &Options::durationTest}, {"--stop", &Options::stopTest},
    {"--yes-add", &Options::yesAdd}, {"--yes-delete", &Options::yesDelete},  {"--yes-change", &Options::yesChange},
    {"--json", &Options::json},
};

ParsedLine Refuse(std::string why) { return {std::nullopt, std::move(why)}; }

std::optional<unsigned> ShortAddress(const std::string& text)
{
    unsigned value = 0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failed != std::errc() || end != text.data() + text.size() || value >= record::NodeSlots)
        return std::nullopt;
    return value;
}

// The value after blink, emergency-test or report; why not, when it is bad.
std::string TakeValue(Options& o, const std::string& value)
{
    if (o.command == Command::Report) {
        if (!report::IsReportName(value))
            return "report writes an .html or a .pdf file, not \"" + value + "\"";
        o.reportFile = value;
        return {};
    }
    if (o.command == Command::EmergencyTest && value == "all") {
        o.allNodes = true;
        return {};
    }
    const std::optional<unsigned> a = ShortAddress(value);
    if (!a)
        return "a short address is 0..63" + std::string(o.command == Command::EmergencyTest ? " or all" : "") +
               ", not \"" + value + "\"";
    o.address = *a;
    return {};
}

ParsedLine Check(const Options& o, const std::vector<std::string_view>& given, bool hasCommand)
{
    const auto has = [&](std::string_view n) { return std::find(given.begin(), given.end(), n) != given.end(); };
    if (!hasCommand)
        return Refuse("a command is needed");
    if (!has("--project"))
        return Refuse("--project is needed");
    if (has("--line") == has("--bus"))
        return Refuse("one of --line (a simulated line) and --bus (knxd) is needed");
    if (has("--bus") && !has("--device"))
        return Refuse("--bus and --device go together");
    if (has("--device") && !knx::ParseIndividualAddress(o.device))
        return Refuse("--device takes an individual address like 1.1.5, not \"" + o.device + "\"");
    if (has("--key") && !has("--bus"))
        return Refuse("--key is for a real gateway's authorization (--bus)");
    if (has("--key") && !knxbus::ParseKey(o.key))
        return Refuse("--key takes 8 hex digits like FFFFFFFF");
    if (has("--key") && has("--key-file"))
        return Refuse("--key and --key-file go one at a time");
    if (has("--key-file") && !has("--bus"))
        return Refuse("--key-file is for a real gateway's authorization (--bus)");
    if (o.fast && o.command != Command::NewInit)
        return Refuse("--fast goes with new-init");
    if ((o.durationTest || o.stopTest) && o.command != Command::EmergencyTest)
        return Refuse(std::string(o.durationTest ? "--duration" : "--stop") + " goes with emergency-test");
    if (o.durationTest && o.stopTest)
        return Refuse("one of --duration (start the duration test) and --stop (stop the test)");
    return {o, {}};
}

}  // namespace

ParsedLine ParseCommandLine(const std::vector<std::string>& args)
{
    Options o;
    std::vector<std::string_view> given;
    bool hasCommand = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (const CommandName* c = FindCommand(word)) {
            if (hasCommand)
                return Refuse("one command at a time (\"" + word + "\" after another)");
            o.command = c->command;
            hasCommand = true;
            if (!TakesValue(c->command))
                continue;
            if (i + 1 == args.size() || args[i + 1].empty() || args[i + 1].starts_with("--"))
                return Refuse(word + " needs " + (c->command == Command::Report ? "a file" : "a short address"));
            if (std::string why = TakeValue(o, args[++i]); !why.empty())
                return Refuse(why);
            continue;
        }
        if (std::find(given.begin(), given.end(), word) != given.end())
            return Refuse("\"" + word + "\" given twice");
        if (const auto* f = std::find_if(std::begin(FlagOptions), std::end(FlagOptions),
                                         [&](const FlagOption& x) { return x.name == word; });
            f != std::end(FlagOptions)) {
            o.*(f->field) = true;
            given.push_back(f->name);
            continue;
        }
        const auto* v = std::find_if(std::begin(ValueOptions), std::end(ValueOptions),
                                     [&](const ValueOption& x) { return x.name == word; });
        if (v == std::end(ValueOptions))
            return Refuse("unknown argument \"" + word + "\"");
        if (i + 1 == args.size() || args[i + 1].empty() || args[i + 1].starts_with("--"))
            return Refuse(word + " needs a value");
        o.*(v->field) = args[++i];
        given.push_back(v->name);
    }
    return Check(o, given, hasCommand);
}

const char* NameOf(Command c)
{
    for (const CommandName& n : Commands)
        if (n.command == c)
            return n.name.data();
    return "";
}

std::optional<Command> CommandNamed(std::string_view word)
{
    const CommandName* c = FindCommand(word);
    return c ? std::optional<Command>(c->command) : std::nullopt;
}

const char* HelpText() { return Help; }

const char* UsageLine() { return Usage; }

std::string CommandHelp(Command command)
{
    for (const CommandName& n : Commands)
        if (n.command == command)
            return std::string(Usage) + "\n\n" + n.help;
    return Usage;
}

}  // namespace lumar
