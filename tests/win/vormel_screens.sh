#!/usr/bin/env bash
# Screenshots of the game browser: one tab, a loading tab, ten tabs; then a pop-up's tab,
# that tab crashed and in full screen at 96 and 144 DPI. Run from the folder of
# the Windows test binaries (build/<preset>/bin); the pictures go to ./vormel-screens/.
#   ../../../tests/win/vormel_screens.sh
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
out=$(pwd)/vormel-screens
mkdir -p "$out"
(
. "$here/scripts/wine-env"
trap nuvra_wine_cleanup EXIT
scenes=$(mktemp -d)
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
)

# A pop-up's tab, that tab crashed, then in full screen, at 96 and 144 DPI.
for dpi in 96 144; do
  (
    . "$here/scripts/wine-env"
    trap nuvra_wine_cleanup EXIT
    /usr/lib/wine/wine64 reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null 2>&1
    scenes=$(mktemp -d)
    VORMEL_SCENES=$(/usr/lib/wine/wine64 winepath -w "$scenes" 2>/dev/null | tr -d '\r') \
      /usr/lib/wine/wine64 vormel_tabs_tests.exe --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_PlayerScenes' &
    test=$!
    for name in popup-tab crashed-tab full-screen; do
      for _ in $(seq 900); do [ -e "$scenes/$name.ready" ] && break; kill -0 $test 2>/dev/null || break; sleep 0.1; done
      [ -e "$scenes/$name.ready" ] || { echo "scene $name did not come at $dpi DPI" >&2; break; }
      import -window root -display "$DISPLAY" "$out/$name-$dpi.png" && echo "$out/$name-$dpi.png"
      touch "$scenes/$name.done"
    done
    wait $test
    rm -rf "$scenes"
  )
done
