// lumar's command line: the commands and options, the help texts, the
// parsing. Pure: nothing here touches a file or the line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumar {

enum class Command {
    Detect, NewInit, Extend, Recall, Send, Blink, EmergencyTest, EmergencySchedule, Report, Replace, Colour, Identify
};

// The blink of `blink ADDR`: off, full level, off, full level, at the
// window's blink pace, so the gear is lit at the end.
inline constexpr unsigned BlinkSteps = 4;

struct Options {
    std::string project;
    std::string device;
    std::string line;
    std::string bus;
    std::string key;
    std::string keyFile;  // --key-file: where the key is read from
    Command command = Command::Detect;
    bool fast = false;
    // new-init: the gears the project knows by their identity moved back to
    // their addresses after the search.
    bool keepAddresses = false;
    bool yesAdd = false;
    bool yesDelete = false;
    bool yesChange = false;
    bool json = false;
    // blink ADDR, emergency-test ADDR, emergency-schedule ADDR, replace ADDR
    // (short address 0..63); emergency-test all, emergency-schedule all:
    // every emergency gear of the project.
    unsigned address = 0;
    bool allNodes = false;
    // emergency-test: the duration test instead of the function test, or the
    // running test stopped (the window's three test buttons).
    bool durationTest = false;
    bool stopTest = false;
    // emergency-schedule: what to store in the gears; none given: a read.
    std::optional<unsigned> functionEveryDays;
    std::optional<unsigned> durationEveryWeeks;
    std::optional<unsigned> delayMinutes;  // a multiple of 15
    std::string reportFile;  // report OUT
    // report: the site, client and installer the project keeps for its
    // reports; each given one replaces the kept one (empty: not given).
    std::string site;
    std::string client;
    std::string installer;
    // --trace LEVEL: the gateway's and knxd's trace lines up to LEVEL on
    // standard error (0: none, lumar's own lines only).
    std::string trace;
    int traceLevel = 0;
    // colour ADDR: the value to set, at most one (none: only read). As
    // typed, and as parsed: kelvin; x and y in 1/65536; 3 or 6 levels.
    std::string kelvinText, xyText, rgbwafText;
    std::optional<unsigned> kelvin;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> xy;
    std::vector<std::uint8_t> rgbwaf;
};

struct ParsedLine {
    std::optional<Options> options;
    std::string error;
};

// `args` without the program name. An option's value follows it as the next
// word or after "=" ("--project=p.db").
ParsedLine ParseCommandLine(const std::vector<std::string>& args);

// The command's name as the command line spells it ("new-init").
const char* NameOf(Command command);
// The command a word names, if any.
std::optional<Command> CommandNamed(std::string_view word);

// The whole help, one command's, and the one-line usage.
const char* HelpText();
std::string CommandHelp(Command command);
const char* UsageLine();
// The line a bad command line prints: why, and where the usage is.
std::string UsageError(const std::string& why);

}  // namespace lumar
