// lumar: commissioning from the command line (cli/Lumar.h).
#include "cli/Lumar.h"

#include <iostream>

int main(int argc, char** argv) { return lumar::LumarMain(argc, argv, std::cout, std::cerr); }
