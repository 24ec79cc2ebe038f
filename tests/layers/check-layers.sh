#!/usr/bin/env bash
# Every component includes only what lies below it (docs/architecture.md):
# an include of a higher layer, or of Qt outside the window, is an arrow that
# runs up and fails this check with the line that makes it.
set -u
top=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$top" || exit 2

# component: the components it may include besides itself ("qt" allows Qt).
declare -A may=(
  [common]=""
  [platform]="common"
  [installation]="common"
  [operations]="installation common platform"
  [report]="operations installation common"
  [configurator]="report operations installation common platform qt"
  [plugin]="installation common platform"
  [knx]=""
  [gateway]="knx common"
  [bus]="gateway knx common platform"
  [ets3]="plugin report operations installation bus gateway knx common platform"
  [cli]="ets3 plugin report operations installation bus gateway knx common platform"
  [rig]=""
)

failed=0
for component in "${!may[@]}"; do
  [ -d "$component" ] || continue
  allowed=" $component ${may[$component]} "
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    text=${rest#*:}
    if [[ $text =~ \#include\ \"([a-z_0-9]+)/ ]]; then
      target=${BASH_REMATCH[1]}
      [[ $allowed == *" $target "* ]] && continue
      echo "$file:$line: $component includes $target/: $text"
      failed=1
    elif [[ $text =~ \#include\ \<Q[A-Za-z]*\> ]]; then
      [[ $allowed == *" qt "* ]] && continue
      echo "$file:$line: $component includes Qt: $text"
      failed=1
    fi
  done < <(grep -rnE '^#include ("[a-z_0-9]+/|<Q[A-Za-z]*>)' --include='*.h' --include='*.cpp' "$component")
done
# The plug-in's interface declarations are all the host takes from plugin/.
while IFS= read -r hit; do
  echo "$hit: the host takes only the interface declarations from plugin/"
  failed=1
done < <(grep -rnE '^#include "plugin/' --include='*.h' --include='*.cpp' ets3 |
         grep -vE '"plugin/(Ets3Interfaces|NorvexClass)\.h"')
exit $failed
