#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, unpacks it into a
# private folder and runs the unpacked system the way an installed one runs:
# the host finds the plug-in and the configurator beside itself, not in the
# build tree. The desktop's command, started without a file as from the
# menu, opens the user's own project; the configurator loads it on the
# offscreen platform and is then closed.
set -euo pipefail
build=$1
folder=$2  # the manufacturer folder under the baggage
work=$(mktemp -d /tmp/lumar-pkg-XXXXXX)
# Only the processes this script started: "kill 0" would take the whole
# process group, the test runner included.
trap 'for p in ${host:-} ${child:-}; do kill -9 "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log"
deb=$(ls "$work"/out/*.deb)
# What Debian asks of a package: no error and no warning from lintian.
command -v lintian > /dev/null || { echo "lintian is not installed (scripts/install-deps.sh installs it)"; exit 1; }
lintian --fail-on error,warning --tag-display-limit 0 "$deb" > "$work/lintian.txt" 2>&1 \
  || { echo "lintian finds fault with the package:"; grep -v 'root privileges' "$work/lintian.txt"; exit 1; }
dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -qx ' *knxd' \
  || { echo "the package does not depend on knxd: $(dpkg-deb -f "$deb" Depends)"; exit 1; }
dpkg-deb -x "$deb" "$work/root"
empty=$(find "$work/root" -type d -empty)
[ -z "$empty" ] || { echo "empty folders in the package: $empty"; exit 1; }
for f in usr/bin/ets3-host usr/bin/lumar usr/bin/lumar-gateway usr/bin/lumar-commissioning usr/lib/lumar/libNorvex.so usr/lib/lumar/libplatform.so \
         "usr/lib/lumar/CommonFiles/EIBA sc/Baggage/$folder/pg_LUMAR.exe"; do
  [ -e "$work/root/$f" ] || { echo "missing in the package: $f"; exit 1; }
done

# The documentation: a manual page per program that man renders and that
# names every option its program's --help names (and no other), the desktop
# entry with its icon, the README and the window's pictures.
doc=usr/share/doc/lumar-commissioning
for f in usr/share/applications/lumar-commissioning.desktop \
         usr/share/icons/hicolor/scalable/apps/lumar-commissioning.svg \
         "$doc/README.md" "$doc/README.gateway.md" "$doc/docs/view-online.png" "$doc/copyright" \
         "$doc/changelog.gz"; do
  [ -s "$work/root/$f" ] || { echo "missing in the package: $f"; exit 1; }
done
options() { grep -o -- '--[a-z][a-z-]*' | sort -u; }
check_page() {  # name, program
  local page="$work/root/usr/share/man/man1/$1.1.gz"
  [ -s "$page" ] || { echo "missing in the package: the manual page of $1"; exit 1; }
  MANWIDTH=100 man -l "$page" 2> "$work/man.err" | col -b > "$work/$1.txt"
  [ ! -s "$work/man.err" ] || { echo "man -l $1: $(cat "$work/man.err")"; exit 1; }
  grep -q '^NAME' "$work/$1.txt" && grep -q "^ *$1 - " "$work/$1.txt" \
    || { echo "the manual page of $1 does not render its name:"; cat "$work/$1.txt"; exit 1; }
  QT_QPA_PLATFORM=offscreen "$2" --help | options > "$work/$1.help"
  sed -n '/^SYNOPSIS AND OPTIONS/,/^DESCRIPTION/p' "$work/$1.txt" | options > "$work/$1.man"
  diff "$work/$1.help" "$work/$1.man" > /dev/null \
    || { echo "the manual page and --help of $1 disagree:"; diff "$work/$1.help" "$work/$1.man"; exit 1; }
}
check_page ets3-host "$work/root/usr/bin/ets3-host"
check_page lumar-gateway "$work/root/usr/bin/lumar-gateway"
check_page lumar "$work/root/usr/bin/lumar"
check_page lumar-commissioning "$work/root/usr/bin/lumar-commissioning"
check_page pg_LUMAR "$work/root/usr/lib/lumar/CommonFiles/EIBA sc/Baggage/$folder/pg_LUMAR.exe"
# lumar runs from its own folder too: the platform library beside the host's.
echo '{"seed": 1, "timing": {"write_ms": 0, "read_ms": 0}, "gears": [{"device_type": 6}]}' > "$work/cli.line.json"
"$work/root/usr/bin/lumar" --project "$work/cli.db" --line "$work/cli.line.json" new-init --yes-add --json \
  > "$work/cli.json" 2> "$work/cli.err" || { echo "the installed lumar failed:"; cat "$work/cli.err"; exit 1; }
grep -q '"stored": true' "$work/cli.json" || { echo "the installed lumar stored nothing:"; cat "$work/cli.json"; exit 1; }
desktop=$work/root/usr/share/applications/lumar-commissioning.desktop
grep -qx 'Exec=lumar-commissioning %f' "$desktop" && grep -qx 'Icon=lumar-commissioning' "$desktop" \
  || { echo "the desktop entry does not start a run on the chosen project:"; cat "$desktop"; exit 1; }
if command -v desktop-file-validate > /dev/null; then desktop-file-validate "$desktop"; fi

export XDG_RUNTIME_DIR=$work XDG_DATA_HOME=$work/data QT_QPA_PLATFORM=offscreen PATH="$work/root/usr/bin:$PATH"
unset COMMONPROGRAMFILES
# As from the menu: no file chosen. The command becomes ets3-host (exec)
# with the options it passes on.
lumar-commissioning --trace 4 2> "$work/host.err" &
host=$!
for _ in $(seq 300); do
  grep -q 'BlockRead request (33): index 0, number 1219' "$work/host.err" && break
  sleep 0.1
done
grep -q "Configurator started: $work/root/usr/lib/lumar/CommonFiles" "$work/host.err" \
  || { echo "the installed configurator was not the one started:"; cat "$work/host.err"; exit 1; }
grep -q 'number 1219' "$work/host.err" || { echo "the configurator did not load the project:"; cat "$work/host.err"; exit 1; }
[ -s "$work/data/lumar-commissioning/project.db" ] \
  || { echo "the desktop's command made no project of the user's own"; ls -R "$work/data"; exit 1; }
child=$(cat "/proc/$host/task/$host/children")
kill -TERM $child
status=0
wait $host || status=$?
[ "$status" -eq 0 ] || { echo "ets3-host ended with $status:"; cat "$work/host.err"; exit 1; }
echo "package ok: $(basename "$deb")"
