// ets3-host: the engineering tool's stand-in. See HostRun.h and README.md.
#include "ets3/DisplayCheck.h"
#include "ets3/HostRun.h"

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv)
{
    if (const auto missing = ets3host::MissingDisplay({argv + (argc > 0 ? 1 : 0), argv + argc}, std::getenv)) {
        std::cerr << "ets3-host: " << *missing << std::endl;
        return ets3host::ExitFailure;
    }
    return ets3host::HostMain(argc, argv, std::cout, std::cerr);
}
