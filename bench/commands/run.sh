#!/usr/bin/env bash
# Command-bridge benchmark: the round trip of set_chart_bounds beside the
# engine's floor, and a window resize until the shown chart view has painted
# with 20 views open, beside a bare WebKitGTK program with the same views.
# Runs a test build (it needs the control socket and the echo handler) with
# release flags under a virtual X server, in a private network namespace
# where the chart stand-in serves the pages on the chart host.
# Usage: bench/commands/run.sh [calls per kind] [parts]   (default 2000, all)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-bench-commands
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELLE_TEST_BUILD=ON \
      -DORVELLE_CHART_HOST=localhost -DORVELLE_BUILD_TESTS=OFF -DORVELLE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target orvelle views_floor >/dev/null
# The chart stand-in's certificate authority (the test suites' build makes it too).
[ -f "$build/test-pki/bundle.crt" ] || tests/support/make_test_pki.sh "$build/test-pki"

source bench/support/private_home.sh
export ORVELLE_BIN="$PWD/$build/src/orvelle" ORVELLE_VIEWS_FLOOR="$PWD/$build/bench/commands/views_floor"
export ORVELLE_DIST="$PWD/$build/dist" ORVELLE_TEST_PKI="$PWD/$build/test-pki"
# The program keeps the engine off its DMA-BUF renderer without a GPU; the
# floor gets the same engine set-up.
if ! compgen -G "/dev/dri/renderD*" >/dev/null; then export WEBKIT_DISABLE_DMABUF_RENDERER=1; fi

tests/support/with_xvfb.sh \
  tests/support/isolated.sh "$build/test-pki" node bench/commands/bench.mjs "$@"
