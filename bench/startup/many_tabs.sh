#!/usr/bin/env bash
# What many stored tabs cost at start-up: time to the first chart, to a
# usable page and to the last chart view, and the memory of all the
# program's processes (see many_tabs.mjs). Runs a test build with release
# flags under a virtual X server, in a private network namespace where the
# chart stand-in serves the pages (the test CA is made by the build's
# test_pki target).
# A test build of your own (built for the chart host localhost) is taken
# instead when its folder is given in ORVELLE_BENCH_BUILD.
# Usage: bench/startup/many_tabs.sh [runs] [counts]   (default 3 and 100,10000)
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
if ! compgen -G "/dev/dri/renderD*" >/dev/null; then export WEBKIT_DISABLE_DMABUF_RENDERER=1; fi

tests/support/with_xvfb.sh \
  tests/support/isolated.sh "$build/test-pki" node bench/startup/many_tabs.mjs "$@"
