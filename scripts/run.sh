#!/usr/bin/env bash
# Sets up, builds and runs the system on its built-in defaults: the
# engineering tool's stand-in opens (or creates) run/project.db and shows the
# plug-in, which starts the configurator. Without a display the configurator
# runs on Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  echo "No display found: running on the offscreen platform (Ctrl+C closes the configurator, and with it the run)."
fi
mkdir -p run
cd run
exec ../build/ets3/ets3-host
