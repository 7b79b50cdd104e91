#!/usr/bin/env bash
# Screenshots of the game browser's strip with page icons, a loading tab and the close cross,
# at 96 and 144 DPI, under Wine (composition off). Run from the folder of the Windows test
# binaries (build/<preset>/bin); the pictures go to ./tabicon-screens/.
#   ../../../tests/win/tabicon_screens.sh
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
out=$(pwd)/tabicon-screens
mkdir -p "$out"
for dpi in 96 144; do
  (
    . "$here/scripts/wine-env"
    trap nuvra_wine_cleanup EXIT
    /usr/lib/wine/wine64 reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null 2>&1
    scenes=$(mktemp -d)
    VORMEL_SCENES=$(/usr/lib/wine/wine64 winepath -w "$scenes" 2>/dev/null | tr -d '\r') \
      /usr/lib/wine/wine64 tabicon_frame_tests.exe --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_Scene' &
    test=$!
    for _ in $(seq 900); do [ -e "$scenes/icons.ready" ] && break; kill -0 $test 2>/dev/null || break; sleep 0.1; done
    if [ -e "$scenes/icons.ready" ]; then
      import -window root -display "$DISPLAY" "$out/icons-$dpi.png" && echo "$out/icons-$dpi.png"
    else
      echo "the scene did not come at $dpi DPI" >&2
    fi
    touch "$scenes/icons.done"
    wait $test
    rm -rf "$scenes"
  )
done
