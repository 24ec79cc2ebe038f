#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a private folder and runs the
# unpacked system the way an installed one runs: the host finds the plug-in
# and the configurator beside itself, not in the build tree. The configurator
# loads the project on the offscreen platform and is then closed.
set -euo pipefail
build=$1
folder=$2  # the manufacturer folder under the baggage
work=$(mktemp -d /tmp/lumar-pkg-XXXXXX)
# Only the processes this script started: "kill 0" would take the whole
# process group, the test runner included.
trap 'for p in ${host:-} ${child:-}; do kill -9 "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log"
deb=$(ls "$work"/out/*.deb)
dpkg-deb -x "$deb" "$work/root"
for f in usr/bin/ets3-host usr/lib/lumar/libNorvex.so usr/lib/lumar/libplatform.so \
         "usr/lib/lumar/CommonFiles/EIBA sc/Baggage/$folder/pg_LUMAR.exe"; do
  [ -e "$work/root/$f" ] || { echo "missing in the package: $f"; exit 1; }
done

export XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=offscreen
unset COMMONPROGRAMFILES
"$work/root/usr/bin/ets3-host" --project "$work/project.db" --trace 4 2> "$work/host.err" &
host=$!
for _ in $(seq 300); do
  grep -q 'BlockRead request (33): index 0, number 1219' "$work/host.err" && break
  sleep 0.1
done
grep -q "Configurator started: $work/root/usr/lib/lumar/CommonFiles" "$work/host.err" \
  || { echo "the installed configurator was not the one started:"; cat "$work/host.err"; exit 1; }
grep -q 'number 1219' "$work/host.err" || { echo "the configurator did not load the project:"; cat "$work/host.err"; exit 1; }
child=$(cat "/proc/$host/task/$host/children")
kill -TERM $child
status=0
wait $host || status=$?
[ "$status" -eq 0 ] || { echo "ets3-host ended with $status:"; cat "$work/host.err"; exit 1; }
echo "package ok: $(basename "$deb")"
