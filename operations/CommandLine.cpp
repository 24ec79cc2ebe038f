/*
 * Scans the arguments for a help or version question, writes the answer to the caller's stream and
 * returns exit status 0, or returns nothing so that start-up can go on; a separate function
 * supplies the notice for a start without the plug-in.
 */
#include "operations/CommandLine.h"

#include <string_view>

namespace command_line {

namespace {

constexpr const char* Help =
    "Usage: pg_LUMAR [--help] [--version] [--print-pdf IN.html OUT.pdf]\n"
    "\n"
    "The commissioning configurator of the KNX-DALI gateway. It is started by\n"
    "the Norvex plug-in, which ets3-host loads and shows:\n"
    "\n"
    "  ets3-host --project FILE       (see ets3-host --help)\n"
    "\n"
    "and talks to it over the plug-in's pipe. Started on its own, it only\n"
    "edits an empty installation that cannot be stored.\n"
    "\n"
    "  --help       show this text and exit\n"
    "  --version    show the version and exit\n"
    "  --print-pdf IN.html OUT.pdf\n"
    "               print a report as PDF and exit (ets3-host --report does)\n"
    "\n"
    "Qt's own options (-platform, -style ...) are accepted too.\n";

}  // namespace

std::optional<int> AnswerCommandLine(int argc, const char* const* argv, std::ostream& out)
{
    // Index 0 is the program name. The first match in order wins: "--version --help" prints only
    // the version, and "-style x --help" still gets the help.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            out << Help;
            return 0;
        }
        if (arg == "--version") {
            out << "pg_LUMAR " << Version << "\n";
            return 0;
        }
    }
    // Options such as --print-pdf and -platform end here too, unreported; an empty result differs
    // from status 0, which means answered.
    return std::nullopt;
}

// Only builds the text, without a trailing newline; showing it is up to the caller.
std::string StartedWithoutPlugin()
{
    return "pg_LUMAR is normally started by the Norvex plug-in from ets3-host (ets3-host --project FILE); "
           "started on its own it works offline: without the plug-in's pipe nothing can be loaded, stored or sent "
           "to the line.";
}

}  // namespace command_line
