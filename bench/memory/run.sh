#!/usr/bin/env bash
# Memory benchmark: the USS of the whole process tree with chart views open,
# beside a bare WebKitGTK program with the same views (see memory.mjs). Runs a
# test build (it needs the control socket) with release flags under a virtual
# X server, in a private network namespace where the chart stand-in serves
# the pages on the chart host. ORVELLE_BENCH_BIN names another test build's
# program to measure instead (an older commit's, say); the floor and the
# shell page's files still come from this tree's build.
# Usage: bench/memory/run.sh [parts] [pairs]   (default tabs,growth and 5)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-bench-commands
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELLE_TEST_BUILD=ON \
      -DORVELLE_CHART_HOST=localhost -DORVELLE_BUILD_TESTS=OFF -DORVELLE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target orvelle views_floor >/dev/null
# The chart stand-in's certificate authority (the test suites' build makes it too).
[ -f "$build/test-pki/bundle.crt" ] || tests/support/make_test_pki.sh "$build/test-pki"

source bench/support/private_home.sh
export ORVELLE_BIN="${ORVELLE_BENCH_BIN:-$PWD/$build/src/orvelle}"
export ORVELLE_VIEWS_FLOOR="$PWD/$build/bench/commands/views_floor" ORVELLE_DIST="$PWD/$build/dist"
export ORVELLE_TEST_PKI="$PWD/$build/test-pki"
# The program keeps the engine off its DMA-BUF renderer without a GPU; the
# floor gets the same engine set-up.
if ! compgen -G "/dev/dri/renderD*" >/dev/null; then export WEBKIT_DISABLE_DMABUF_RENDERER=1; fi

tests/support/with_xvfb.sh \
  tests/support/isolated.sh "$build/test-pki" node bench/memory/memory.mjs "$@"
