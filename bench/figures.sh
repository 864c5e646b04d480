#!/usr/bin/env bash
# Every figure of the program beside its engine floors, one benchmark after
# the other: memory with 20 tabs and its growth per tab from 10 to 100,
# restoring 20 and 40 stored tabs, Ctrl+Tab with 20 tabs, and start to first
# paint. Each prints the minimum, median and maximum of its per-pair ratios
# with the machine's load. ORVELLE_BENCH_TEST_BIN and ORVELLE_BENCH_PRODUCT_BIN
# name another test build's and product build's program to measure instead
# (an older commit's, say).
# Usage: bench/figures.sh [pairs]   (default 5; first paint takes three times as many)
set -euo pipefail
cd "$(dirname "$0")/.."
pairs=${1:-5}
test_bin=() product_bin=()
[ -n "${ORVELLE_BENCH_TEST_BIN:-}" ] && test_bin=(env "ORVELLE_BENCH_BIN=$ORVELLE_BENCH_TEST_BIN")
[ -n "${ORVELLE_BENCH_PRODUCT_BIN:-}" ] && product_bin=(env "ORVELLE_BENCH_BIN=$ORVELLE_BENCH_PRODUCT_BIN")

"${test_bin[@]}" bench/memory/run.sh tabs,growth "$pairs"
"${test_bin[@]}" bench/startup/restore_tabs.sh "$pairs" 20
"${test_bin[@]}" bench/startup/restore_tabs.sh "$pairs" 40
"${test_bin[@]}" bench/switching/run.sh "$pairs" 10 20
"${product_bin[@]}" bench/startup/run.sh $((3 * pairs))
