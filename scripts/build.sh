#!/usr/bin/env bash
# Configures and builds everything into build/. Arguments go to cmake
# (scripts/test.sh passes -DLUMAR_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build -j"$(nproc)"
