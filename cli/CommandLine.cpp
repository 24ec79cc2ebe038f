#include "cli/CommandLine.h"

#include "installation/RecordLayout.h"
#include "bus/DeviceCheck.h"
#include "bus/KnxdLink.h"
#include "knx/Address.h"
#include "operations/DaliFrames.h"
#include "report/ReportFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>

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
     "new-init [--fast] [--keep-addresses]: give every gear on the line a new short address (0, 1,\n"
     "  2, ... in the order found) by the random-address search, or with --fast by the gateway's own\n"
     "  search, then compare with the project; when the project knows gears by their serial numbers,\n"
     "  each found gear's is read (about 3 s a gear), and --keep-addresses moves the known gears back\n"
     "  to the addresses they had, new gears to free ones\n"},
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
    {"emergency-schedule", Command::EmergencySchedule,
     "emergency-schedule ADDR|all [--function-every DAYS] [--duration-every WEEKS] [--delay MINUTES]:\n"
     "  store the schedule of the tests the emergency gear at ADDR (or every emergency gear of the\n"
     "  project) runs on its own: a function test every DAYS days (0..255, 0: none), a duration\n"
     "  test every WEEKS weeks (0..97, 0: none), the first of them MINUTES later (0, 15, 30, ...;\n"
     "  it counts for the intervals stored with it or after it); then read the intervals and the\n"
     "  time to the next tests back; a gear that did not keep the intervals (one without tests\n"
     "  of its own) fails the command. Without values it only reads them\n"},
    {"replace", Command::Replace,
     "replace ADDR: the gear of node ADDR has failed and a new one, without a short address, is\n"
     "  fitted: the new gear gets the address, the node's groups and scene levels, and is read\n"
     "  back; refused when ADDR answers, or when no new gear or more than one answers\n"},
    {"report", Command::Report,
     "report OUT.html|OUT.pdf [--site TEXT] [--client TEXT] [--installer TEXT]: read what every\n"
     "  node of the project answers now and write the installation report, as HTML or (printed\n"
     "  by the configurator program) as PDF; the emergency gears' readings join the test record\n"
     "  beside the project; --site, --client and --installer replace what the project keeps\n"
     "  for its reports (as the configurator's report dialog does), and are stored with it\n"},
    {"colour", Command::Colour,
     "colour ADDR [--kelvin K | --xy X,Y | --rgbwaf R,G,B[,W,A,F]]: read what the colour gear\n"
     "  (device type 8) at ADDR can do, its colour temperature limits and its colour now; with a\n"
     "  value, set that colour first (a colour temperature within the gear's limits, an x/y\n"
     "  chromaticity as two fractions, or levels 0..254 of its RGBWAF channels) and read it back\n"},
    {"identify", Command::Identify,
     "identify ADDR: make the gear at ADDR show itself: IDENTIFY DEVICE for a DALI-2 gear (about\n"
     "  10 s, in the gear's own way), the blink (off and full level in turn, ending lit) for an\n"
     "  older one\n"},
};

// What `COMMAND VALUE` takes after the command word.
bool TakesValue(Command c)
{
    return c == Command::Blink || c == Command::EmergencyTest || c == Command::EmergencySchedule ||
           c == Command::Report || c == Command::Replace || c == Command::Colour || c == Command::Identify;
}

// The commands that take "all" for every emergency gear of the project.
bool TakesAll(Command c) { return c == Command::EmergencyTest || c == Command::EmergencySchedule; }

constexpr const char* Usage =
    "usage: lumar --project FILE [--device ADDR] (--line FILE | --bus URL [--key HEX | --key-file FILE]) "
    "detect|new-init [--fast] [--keep-addresses]|extend|recall|send|blink ADDR|replace ADDR|"
    "emergency-test ADDR|all [--duration|--stop]|"
    "emergency-schedule ADDR|all [--function-every DAYS] [--duration-every WEEKS] [--delay MINUTES]|"
    "colour ADDR [--kelvin K|--xy X,Y|--rgbwaf R,G,B[,W,A,F]]|identify ADDR|"
    "report OUT.html|OUT.pdf [--site TEXT] [--client TEXT] [--installer TEXT] "
    "[--yes-add] [--yes-delete] [--yes-change] [--json] [--trace LEVEL]";

constexpr const char* Help =
    "Usage: lumar --project FILE [--device ADDR] (--line FILE | --bus URL [--key HEX | --key-file FILE])\n"
    "             COMMAND [--yes-add] [--yes-delete] [--yes-change] [--json] [--trace LEVEL]\n"
    "\n"
    "Commissions one gateway of a project without a window, through the same\n"
    "procedures as the configurator, and stores the result into the project as\n"
    "its \"O.K.\" does. One run at a time per gateway (lumar or ets3-host).\n"
    "\n"
    "Commands:\n"
    "  detect           read the installation back and compare it with the project\n"
    "  new-init         address the whole line anew (--fast: the gateway's own search;\n"
    "                   --keep-addresses: known gears back at their addresses)\n"
    "  extend           address the gears without a short address\n"
    "  recall           read every node's groups and scenes into the project\n"
    "  send             program every node's groups and scenes from the project\n"
    "  blink ADDR       switch the gear at short address ADDR off and on in turn\n"
    "  replace ADDR     give a new gear the failed node ADDR's address, groups and scenes\n"
    "  emergency-test ADDR|all  start the function test of one emergency gear, or\n"
    "                   of all the project's, and read their emergency values\n"
    "                   (--duration: the duration test; --stop: stop the test)\n"
    "  emergency-schedule ADDR|all  store the intervals of the tests the emergency\n"
    "                   gears run on their own and read them back with the time\n"
    "                   to the next tests (no values: only read them)\n"
    "  report OUT.html|OUT.pdf  read the gears and write the installation report\n"
    "                   (--site, --client, --installer TEXT: who and where, kept\n"
    "                   in the project for the next report)\n"
    "\n"
    "Every option takes its value as the next word or after \"=\" (--project=FILE).\n"
    "  colour ADDR      read the colour gear at ADDR (features, limits, colour now);\n"
    "                   --kelvin K, --xy X,Y or --rgbwaf R,G,B[,W,A,F] sets it first\n"
    "  identify ADDR    make the gear at ADDR show itself (DALI-2: IDENTIFY DEVICE,\n"
    "                   else the blink)\n"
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
    "  --keep-addresses with new-init: move the gears known by their serial numbers\n"
    "                   back to the addresses they had\n"
    "  --duration       with emergency-test: start the duration test instead\n"
    "  --stop           with emergency-test: stop the running test\n"
    "  --function-every DAYS  with emergency-schedule: a function test every DAYS\n"
    "                   days (0..255; 0: no function test of the gear's own)\n"
    "  --duration-every WEEKS  with emergency-schedule: a duration test every\n"
    "                   WEEKS weeks (0..97; 0: no duration test of the gear's own)\n"
    "  --delay MINUTES  with emergency-schedule: the test delay (0, 15, 30, ...\n"
    "                   minutes up to 983025), which puts off the first test of\n"
    "                   an interval stored with it or after it\n"
    "  --kelvin K       with colour: a colour temperature in kelvin\n"
    "  --xy X,Y         with colour: a chromaticity, x and y as fractions (0.3127,0.3290)\n"
    "  --rgbwaf R,G,B[,W,A,F]  with colour: channel levels 0..254\n"
    "  --yes-add        accept every node found that the project does not hold\n"
    "  --yes-delete     accept every node of the project that was not found\n"
    "  --yes-change     accept every node found with another device type\n"
    "                   (without these nothing of the project changes; the\n"
    "                   differences are reported)\n"
    "  --site TEXT      with report: the site the report names (also --client TEXT,\n"
    "                   --installer TEXT); kept in the project for the next report\n"
    "  --json           print the result as one JSON document on standard output\n"
    "                   (the same keys whatever the command and its end; device\n"
    "                   types and emergency bits named beside their codes)\n"
    "  --trace LEVEL    show the gateway's and knxd's trace lines up to LEVEL on\n"
    "                   standard error: 2 errors, 3 warnings, 4 information (every\n"
    "                   DALI frame and KNX telegram); default 0, lumar's lines only\n"
    "  --help           show this text (after a command: that command's) and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Progress goes to standard error, with the share done and the time left\n"
    "(\"Progress: address 13 of 64, 3 found - 20% done - 0:07 elapsed, about\n"
    "0:28 left\"). Exit status: 0 done, 1 failed (the last line says why;\n"
    "nothing was stored) or done but a node not reached (its frames not\n"
    "completed, or none of the queries that show what the command did\n"
    "answered: one line and one JSON fault each; what was done is kept), 2 bad\n"
    "command line (a key file that cannot be read or holds no key too), said\n"
    "in one line.\n";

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
    {"--project", &Options::project},   {"--device", &Options::device}, {"--line", &Options::line},
    {"--bus", &Options::bus},           {"--key", &Options::key},       {"--key-file", &Options::keyFile},
    {"--site", &Options::site},         {"--client", &Options::client}, {"--installer", &Options::installer},
    {"--trace", &Options::trace},       {"--kelvin", &Options::kelvinText}, {"--xy", &Options::xyText},
    {"--rgbwaf", &Options::rgbwafText},
};
// The options that go with one command only.
struct CommandOption {
    std::string_view name;
    Command command;
};
constexpr CommandOption CommandOptions[] = {
    {"--fast", Command::NewInit},
    {"--keep-addresses", Command::NewInit},
    {"--duration", Command::EmergencyTest},
    {"--stop", Command::EmergencyTest},
    {"--function-every", Command::EmergencySchedule},
    {"--duration-every", Command::EmergencySchedule},
    {"--delay", Command::EmergencySchedule},
    {"--site", Command::Report},
    {"--client", Command::Report},
    {"--installer", Command::Report},
};
constexpr int MostTraceLevel = 4;
struct FlagOption {
    std::string_view name;
    bool Options::*field;
};
constexpr FlagOption FlagOptions[] = {
    {"--fast", &Options::fast},
    {"--duration", &Options::durationTest},
    {"--stop", &Options::stopTest},
    {"--keep-addresses", &Options::keepAddresses},
    {"--yes-add", &Options::yesAdd},
    {"--yes-delete", &Options::yesDelete},
    {"--yes-change", &Options::yesChange},
    {"--json", &Options::json},
};

// The numbers of emergency-schedule, each with its range and its step.
struct NumberOption {
    std::string_view name;
    std::optional<unsigned> Options::*field;
    unsigned maximum;
    unsigned step;
    const char* range;
};
constexpr NumberOption NumberOptions[] = {
    {"--function-every", &Options::functionEveryDays, dali::emergency::test_timing::MaxFunctionTestInterval, 1,
     "days, 0..255 (0: none)"},
    {"--duration-every", &Options::durationEveryWeeks, dali::emergency::test_timing::MaxDurationTestInterval, 1,
     "weeks, 0..97 (0: none)"},
    {"--delay", &Options::delayMinutes, 0xFFFF * dali::emergency::test_timing::MinutesPerUnit,
     dali::emergency::test_timing::MinutesPerUnit, "minutes in quarter hours, 0, 15, 30 ... 983025"},
};

ParsedLine Refuse(std::string why) { return {std::nullopt, std::move(why)}; }

std::optional<unsigned> Number(const std::string& text)
{
    unsigned value = 0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || failed != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The value of a number option; why not, when it is bad.
std::string TakeNumber(Options& o, const NumberOption& n, const std::string& text)
{
    const std::optional<unsigned> value = Number(text);
    if (!value || *value > n.maximum || *value % n.step)
        return std::string(n.name) + " takes " + n.range + ", not \"" + text + "\"";
    o.*(n.field) = *value;
    return {};
}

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
    if (TakesAll(o.command) && value == "all") {
        o.allNodes = true;
        return {};
    }
    const std::optional<unsigned> a = ShortAddress(value);
    if (!a)
        return "a short address is 0..63" + std::string(TakesAll(o.command) ? " or all" : "") + ", not \"" + value +
               "\"";
    o.address = *a;
    return {};
}

std::vector<std::string> Fields(const std::string& text)
{
    std::vector<std::string> fields(1);
    for (char ch : text)
        if (ch == ',')
            fields.emplace_back();
        else
            fields.back() += ch;
    return fields;
}

std::optional<unsigned> Whole(const std::string& text, unsigned low, unsigned high)
{
    unsigned value = 0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failed != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// A chromaticity coordinate 0 <= v < 1 in the gear's 1/65536 steps.
std::optional<std::uint16_t> Coordinate(const std::string& text)
{
    double value = 0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || failed != std::errc() || end != text.data() + text.size() || !(value >= 0) || value >= 1)
        return std::nullopt;
    return static_cast<std::uint16_t>(std::min(std::lround(value * 65536), 65534L));
}

// colour's value: at most one of the three, each well formed.
std::string TakeColour(Options& o, const std::vector<std::string_view>& given)
{
    const int values = std::count_if(given.begin(), given.end(), [](std::string_view n) {
        return n == "--kelvin" || n == "--xy" || n == "--rgbwaf";
    });
    if (values > 0 && o.command != Command::Colour)
        return "--kelvin, --xy and --rgbwaf go with colour";
    if (values > 1)
        return "one colour at a time: --kelvin, --xy or --rgbwaf";
    if (!o.kelvinText.empty() && !(o.kelvin = Whole(o.kelvinText, 1, 1'000'000)))
        return "--kelvin takes a colour temperature in kelvin like 4000, not \"" + o.kelvinText + "\"";
    if (!o.xyText.empty()) {
        const std::vector<std::string> f = Fields(o.xyText);
        const auto x = f.size() == 2 ? Coordinate(f[0]) : std::nullopt;
        const auto y = f.size() == 2 ? Coordinate(f[1]) : std::nullopt;
        if (!x || !y)
            return "--xy takes x,y as fractions below 1 like 0.3127,0.3290, not \"" + o.xyText + "\"";
        o.xy = std::make_pair(*x, *y);
    }
    if (!o.rgbwafText.empty()) {
        const std::vector<std::string> f = Fields(o.rgbwafText);
        for (const std::string& level : f)
            if (const auto v = Whole(level, 0, 254))
                o.rgbwaf.push_back(static_cast<std::uint8_t>(*v));
        if ((f.size() != 3 && f.size() != 6) || o.rgbwaf.size() != f.size())
            return "--rgbwaf takes 3 or 6 levels 0..254 like 254,128,0, not \"" + o.rgbwafText + "\"";
    }
    return {};
}

ParsedLine Check(Options o, const std::vector<std::string_view>& given, bool hasCommand)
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
    if (has("--bus") && !knxbus::IsKnxdUrl(o.bus))
        return Refuse("--bus takes knxd's URL, local:/PATH or ip:HOST[:PORT], not \"" + o.bus + "\"");
    for (const CommandOption& c : CommandOptions)
        if (has(c.name) && o.command != c.command)
            return Refuse(std::string(c.name) + " goes with " + NameOf(c.command));
    if (has("--trace")) {
        const auto [end, failed] = std::from_chars(o.trace.data(), o.trace.data() + o.trace.size(), o.traceLevel);
        if (failed != std::errc() || end != o.trace.data() + o.trace.size() || o.traceLevel < 0 ||
            o.traceLevel > MostTraceLevel)
            return Refuse("--trace takes a level number (2 errors, 3 warnings, 4 information), not \"" + o.trace +
                          "\"");
    }
    if (o.durationTest && o.stopTest)
        return Refuse("one of --duration (start the duration test) and --stop (stop the test)");
    if (std::string why = TakeColour(o, given); !why.empty())
        return Refuse(why);
    return {o, {}};
}

// The option at args[i] (and its value, at i + 1 or after "="); why not,
// when it is none or its value is missing.
std::string TakeOption(const std::vector<std::string>& args, std::size_t& i, Options& o,
                       std::vector<std::string_view>& given)
{
    const std::string& word = args[i];
    // "--name=value" is "--name value" in one word.
    const std::size_t equals = word.starts_with("--") ? word.find('=') : std::string::npos;
    const std::string name = word.substr(0, equals);
    if (std::find(given.begin(), given.end(), name) != given.end())
        return "\"" + name + "\" given twice";
    if (const auto* f = std::find_if(std::begin(FlagOptions), std::end(FlagOptions),
                                     [&](const FlagOption& x) { return x.name == name; });
        f != std::end(FlagOptions)) {
        if (equals != std::string::npos)
            return name + " takes no value";
        o.*(f->field) = true;
        given.push_back(f->name);
        return {};
    }
    // The value after "=" or in the next word; none when it is left out (a
    // next word that looks like an option means the value was left out).
    const auto valueOf = [&]() -> std::optional<std::string> {
        if (equals != std::string::npos)
            return equals + 1 == word.size() ? std::nullopt : std::optional<std::string>(word.substr(equals + 1));
        if (i + 1 == args.size() || args[i + 1].empty() || args[i + 1].starts_with("--"))
            return std::nullopt;
        return args[++i];
    };
    if (const auto* n = std::find_if(std::begin(NumberOptions), std::end(NumberOptions),
                                     [&](const NumberOption& x) { return x.name == name; });
        n != std::end(NumberOptions)) {
        const std::optional<std::string> value = valueOf();
        if (!value)
            return name + " needs a value";
        if (std::string why = TakeNumber(o, *n, *value); !why.empty())
            return why;
        given.push_back(n->name);
        return {};
    }
    const auto* v = std::find_if(std::begin(ValueOptions), std::end(ValueOptions),
                                 [&](const ValueOption& x) { return x.name == name; });
    if (v == std::end(ValueOptions))
        return "unknown argument \"" + word + "\"";
    if (equals != std::string::npos) {
        if (equals + 1 == word.size())
            return name + " needs a value";
        o.*(v->field) = word.substr(equals + 1);
    } else {
        // A value that looks like an option means the value was left out.
        if (i + 1 == args.size() || args[i + 1].empty() || args[i + 1].starts_with("--"))
            return name + " needs a value";
        o.*(v->field) = args[++i];
    }
    given.push_back(v->name);
    return {};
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
        if (std::string why = TakeOption(args, i, o, given); !why.empty())
            return Refuse(why);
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

std::string UsageError(const std::string& why) { return "lumar: " + why + " (lumar --help shows the usage)"; }

std::string CommandHelp(Command command)
{
    for (const CommandName& n : Commands)
        if (n.command == command)
            return std::string(Usage) + "\n\n" + n.help;
    return Usage;
}

}  // namespace lumar
