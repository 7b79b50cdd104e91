#!/usr/bin/env bash
# The real engine's start-up benchmarks in one Wine environment (its prefix made before timing):
# the launcher, then the game browser's start and hand-off.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset win64-cef >/dev/null && cmake --build --preset win64-cef >/dev/null
. scripts/wine-env
trap nuvra_wine_cleanup EXIT
node benchmarks/engine/startup.js
node benchmarks/engine/vormel.js
