#!/usr/bin/env bash
# Start-up benchmark: time from process start to the shell page's first paint,
# for Orvelle and for the engine's floor (a minimal WebKitGTK program showing
# the same page from disk), alternating, median of N runs each.
# Usage: bench/startup/run.sh [N]   (default 15)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-15}
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELLE_BUILD_TESTS=OFF -DORVELLE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target orvelle startup_floor first_paint >/dev/null

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/run" && chmod 700 "$home/run"
export XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent NO_AT_BRIDGE=1

# Orvelle keeps the engine off its DMA-BUF renderer when there is no GPU; the
# floor gets the same engine set-up so that the two compare like for like.
if ! compgen -G "/dev/dri/renderD*" >/dev/null; then export WEBKIT_DISABLE_DMABUF_RENDERER=1; fi

measure() {
  xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bench/startup/first_paint" "$@"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# One warm-up run of each fills the engine's caches.
measure "$build/src/orvelle" >/dev/null
measure "$build/bench/startup/startup_floor" "$build/dist" >/dev/null
orvelle=() floor=()
for _ in $(seq "$runs"); do
  orvelle+=("$(measure "$build/src/orvelle")")
  floor+=("$(measure "$build/bench/startup/startup_floor" "$build/dist")")
done
o=$(printf '%s\n' "${orvelle[@]}" | median)
f=$(printf '%s\n' "${floor[@]}" | median)
echo "first paint, median of $runs: orvelle ${o} ms, engine floor ${f} ms, ratio $(awk -v o="$o" -v f="$f" 'BEGIN{printf "%.2f", o/f}')"
