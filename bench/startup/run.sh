#!/usr/bin/env bash
# Start-up benchmark: time from process start to the shell page's first paint,
# for Orvelle and for the engine's floor (a minimal WebKitGTK program showing
# the same page from disk). The two run in alternation, the order swapped
# every pair, and each pair of runs gives one ratio, so a drift in the
# machine's speed hits both sides of it; the ratios' minimum, median and
# maximum over N pairs are the figure, printed with the machine's load.
# ORVELLE_BENCH_BIN names another build's program to measure instead (an
# older commit's, say); the floor and the shell page's files still come
# from this tree's build.
# Usage: bench/startup/run.sh [N]   (default 15)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-15}
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELLE_BUILD_TESTS=OFF -DORVELLE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target orvelle startup_floor first_paint >/dev/null

source bench/support/private_home.sh

# Orvelle keeps the engine off its DMA-BUF renderer when there is no GPU; the
# floor gets the same engine set-up so that the two compare like for like.
if ! compgen -G "/dev/dri/renderD*" >/dev/null; then export WEBKIT_DISABLE_DMABUF_RENDERER=1; fi

measure() {
  tests/support/with_xvfb.sh "$build/bench/startup/first_paint" "$@"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
spread() { sort -n | awk '{a[NR]=$1} END {m=(NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2); printf "min %.2f, median %.2f, max %.2f", a[1], m, a[NR]}'; }

# One warm-up run of each fills the engine's caches.
program=${ORVELLE_BENCH_BIN:-$build/src/orvelle}
measure "$program" >/dev/null
measure "$build/bench/startup/startup_floor" "$build/dist" >/dev/null
orvelle=() floor=() ratios=()
for i in $(seq "$runs"); do
  # Which of the two goes first swaps every pair, so that neither always
  # runs on the caches or in the wake of the other.
  if ((i % 2)); then
    o=$(measure "$program")
    f=$(measure "$build/bench/startup/startup_floor" "$build/dist")
  else
    f=$(measure "$build/bench/startup/startup_floor" "$build/dist")
    o=$(measure "$program")
  fi
  orvelle+=("$o") floor+=("$f")
  ratios+=("$(awk -v o="$o" -v f="$f" 'BEGIN{printf "%.4f", o/f}')")
done
echo "first paint over $runs pairs of runs: orvelle median $(printf '%s\n' "${orvelle[@]}" | median) ms," \
     "engine floor median $(printf '%s\n' "${floor[@]}" | median) ms"
echo "ratio orvelle / floor per pair: $(printf '%s\n' "${ratios[@]}" | spread);" \
     "load average $(cut -d' ' -f1-3 /proc/loadavg | sed 's| | / |g') (1 / 5 / 15 min) on $(nproc) cores"
