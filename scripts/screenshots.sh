#!/usr/bin/env bash
# Pictures of the main views for the README, taken from the real system: the
# host with the real plug-in and the demo line, the window driven through the
# demo as the README tells it (offline, online after Detect, the dimmer
# panel, the emergency panel, the node x group grid). They land in docs/ as
# view-<name>.png; run it after a change to the window and commit them.
#
#   scripts/screenshots.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j"$(nproc)" --target test_e2e
mkdir -p docs
QT_QPA_PLATFORM=offscreen LUMAR_SCREENSHOT_DIR="$PWD/docs" \
    "$build/tests/e2e/test_e2e" --gtest_filter='DemoViews.*' --gtest_brief=1
ls -1 docs/view-*.png
