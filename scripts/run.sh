#!/usr/bin/env bash
# Sets up, builds and runs the system on its built-in defaults: the
# configurator starts on an empty installation. Without a display it runs on
# Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  echo "No display found: running on the offscreen platform (Ctrl+C closes the window)."
fi
exec build/configurator/pg_LUMAR
