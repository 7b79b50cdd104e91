#!/usr/bin/env bash
# Screenshots of the game browser: one tab, a loading tab, ten tabs. Run from the folder of
# the Windows test binaries (build/<preset>/bin); the pictures go to ./vormel-screens/.
#   ../../../tests/win/vormel_screens.sh
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/wine-env"
trap nuvra_wine_cleanup EXIT
out=$(pwd)/vormel-screens
scenes=$(mktemp -d)
mkdir -p "$out"
VORMEL_SCENES=$(/usr/lib/wine/wine64 winepath -w "$scenes" 2>/dev/null | tr -d '\r') \
  /usr/lib/wine/wine64 vormel_tabs_tests.exe --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_Scenes' &
test=$!
for name in one-tab loading-tab ten-tabs; do
  for _ in $(seq 600); do [ -e "$scenes/$name.ready" ] && break; kill -0 $test 2>/dev/null || break; sleep 0.1; done
  [ -e "$scenes/$name.ready" ] || { echo "scene $name did not come" >&2; break; }
  import -window root -display "$DISPLAY" "$out/$name.png" && echo "$out/$name.png"
  touch "$scenes/$name.done"
done
wait $test
rm -rf "$scenes"
