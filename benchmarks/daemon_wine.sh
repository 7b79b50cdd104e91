#!/usr/bin/env bash
# The shipped Windows aria2c.exe under Wine downloading one package from a local server,
# against curl on the same address, with the launcher's own daemon options and with variants
# of aria2's I/O options. Each figure: wall seconds, the process's CPU seconds, the Wine
# server's CPU seconds; best of REPS, the variants taking turns so that each sees the same load.
# Run it in a network namespace of its own (the server binds loopback):
#   unshare -n bash -c 'ip link set lo up; benchmarks/daemon_wine.sh'
# env: MIB (package size, default 500), REPS (default 3), ARIA2 (aria2c.exe to measure)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
MIB=${MIB:-500} REPS=${REPS:-3}
ARIA2=${ARIA2:-$ROOT/deps/aria2/win64/aria2c.exe}
WINE=/usr/lib/wine/wine64
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$(mktemp -d)/prefix}
OUT=$(mktemp -d)
# The server reads the coprocess pipe as its stdin: it ends when this script does.
coproc SERVER { node "$ROOT/benchmarks/daemon_serve.js" "$MIB" 2>/dev/null; }
read -r URL <&"${SERVER[0]}"
trap 'kill $SERVER_PID 2>/dev/null; rm -rf "$OUT"; /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT

"$WINE" wineboot --init >/dev/null 2>&1 || true
/usr/lib/wine/wineserver -w
/usr/lib/wine/wineserver -p60
"$WINE" cmd /c exit >/dev/null 2>&1 || true
ws_pid=
for p in $(pgrep -x wineserver64 || true) $(pgrep -x wineserver || true); do
  { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && ws_pid=$p
done
ws_ticks() { [ -n "$ws_pid" ] && awk '{ print $14 + $15 }' "/proc/$ws_pid/stat" || echo 0; }
hz=$(getconf CLK_TCK)

# The launcher's daemon lines that touch a single download's I/O, as it writes them.
BASE=(--file-allocation=falloc --max-connection-per-server=5 --continue=true)
declare -A VARIANT=(
  [launcher]=""
  [disk-cache=64M]="--disk-cache=64M"
  [piece-length=16M]="--piece-length=16M"
  [min-split-size=100M]="--min-split-size=100M"
  [split=1]="--split=1 --max-connection-per-server=1"
  [file-allocation=none]="--file-allocation=none"
  [enable-mmap]="--enable-mmap=true"
  [cache+piece]="--disk-cache=64M --piece-length=16M"
)
order=(launcher disk-cache=64M piece-length=16M cache+piece min-split-size=100M split=1 file-allocation=none enable-mmap)

one() {  # name: prints "wall cpu wineserver"
  local name=$1 a b t
  rm -f "$OUT"/game.zip*
  a=$(ws_ticks)
  local TIMEFORMAT='%R %U %S'
  if [ "$name" = curl ]; then
    t=$( { time curl -s -o "$OUT/game.zip" "$URL"; } 2>&1 )
  else
    # shellcheck disable=SC2086
    t=$( { time "$WINE" "$ARIA2" --quiet=true --summary-interval=0 --console-log-level=error \
      "${BASE[@]}" ${VARIANT[$name]} -d "Z:${OUT//\//\\}" -o game.zip "$URL" >/dev/null 2>&1; } 2>&1 )
  fi
  b=$(ws_ticks)
  [ "$(stat -c %s "$OUT/game.zip")" = $((MIB * 1024 * 1024)) ] || { echo "$name: incomplete download" >&2; exit 1; }
  awk -v t="$t" -v w=$((b - a)) -v hz="$hz" 'BEGIN { split(t, x, " "); printf "%.3f %.3f %.3f\n", x[1], x[2] + x[3], w / hz }'
}
declare -A BEST ALL
for _ in $(seq "$REPS"); do
  for name in curl "${order[@]}"; do
    r=$(one "$name")
    best=${BEST[$name]:-}
    ALL[$name]+="$r; "
    if [ -z "$best" ] || awk -v a="${r%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then BEST[$name]=$r; fi
  done
done
for name in curl "${order[@]}"; do echo "$name runs (wall cpu wineserver): ${ALL[$name]}"; done
echo "== $MIB MiB from loopback, best of $REPS; load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
read -r cw _ <<<"${BEST[curl]}"
printf '%-22s %8s %8s %8s %10s\n' what wall cpu wineserv "vs curl"
for name in curl "${order[@]}"; do
  read -r w c s <<<"${BEST[$name]}"
  printf '%-22s %8s %8s %8s %10s\n' "$name" "$w" "$c" "$s" "$(awk -v a="$w" -v b="$cw" 'BEGIN { printf "%.2f", a / b }')"
done
