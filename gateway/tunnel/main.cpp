// lumar-gateway: the simulated gateway as a KNX device. See GatewayProgram.h.
#include "gateway/tunnel/GatewayProgram.h"

#include <iostream>

int main(int argc, char** argv) { return tunnel::GatewayMain(argc, argv, std::cout, std::cerr); }
