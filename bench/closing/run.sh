#!/usr/bin/env bash
# What closing costs now that the program waits for the user's records: the
# time from the close request to the end of the process, with nothing left
# to write and right after a change of 10,000 tabs, side by side in one run
# (see close_bench.mjs). Runs a test build with release flags under a
# virtual X server; ORVELLE_BENCH_BUILD names a test build to take instead.
# Usage: bench/closing/run.sh [rounds]   (default 10)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${ORVELLE_BENCH_BUILD:-}
if [ -z "$build" ]; then
  build=build-bench-restore
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELLE_TEST_BUILD=ON \
        -DORVELLE_CHART_HOST=localhost -DORVELLE_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target orvelle test_pki >/dev/null
fi
case $build in /*) ;; *) build="$PWD/$build" ;; esac

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/run" && chmod 700 "$home/run"
export XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent NO_AT_BRIDGE=1
export ORVELLE_BIN="$build/src/orvelle" ORVELLE_TEST_PKI="$build/test-pki"

tests/support/with_xvfb.sh \
  tests/support/isolated.sh "$build/test-pki" node bench/closing/close_bench.mjs "$@"
