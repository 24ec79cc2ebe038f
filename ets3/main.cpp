// ets3-host: the engineering tool's stand-in. See HostRun.h and README.md.
#include "ets3/DisplayCheck.h"
#include "ets3/HostRun.h"

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv)
{
    return ets3host::HostMain(argc, argv, std::cout, std::cerr, [](const std::vector<std::string>& args) {
        return ets3host::MissingDisplay(args, std::getenv);
    });
}
