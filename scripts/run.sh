#!/usr/bin/env bash
# Sets up, builds and runs the system on its built-in defaults: the
# engineering tool's stand-in opens (or creates) run/project.db and shows the
# plug-in, which starts the configurator. Without a display the configurator
# runs on Qt's offscreen platform.
#
# Builds only what the run needs, and lumar beside it, in its own folder
# build-run/ (no tests, no benchmarks): scripts/build.sh and scripts/test.sh
# build everything in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build-run
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMAR_BUILD_TESTS=OFF -DLUMAR_BUILD_BENCHMARKS=OFF > /dev/null
cmake --build "$build" -j"$(nproc)" --target ets3-host Norvex pg_LUMAR lumar-gateway lumar configurator_baggage
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  echo "No display found: running on the offscreen platform (Ctrl+C closes the configurator, and with it the run)."
fi
mkdir -p run
cd run
exec "../$build/ets3/ets3-host"
