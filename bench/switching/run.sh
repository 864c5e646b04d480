#!/usr/bin/env bash
# Tab switching with stored tabs restored, beside the engine's floor doing the
# same work (see switch.mjs). Runs a test build with release flags under a
# virtual X server with a window manager, in a private network namespace
# where the chart stand-in serves the pages (the test CA is made by the
# build's test_pki target). ORVELLE_BENCH_BIN names another test build's
# program to measure instead (an older commit's, say); the floor and the
# shell page's files still come from this tree's build.
# Usage: bench/switching/run.sh [cycles] [switches per cycle] [tabs]   (default 4, 15 and 20)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-bench-restore
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELLE_TEST_BUILD=ON \
      -DORVELLE_CHART_HOST=localhost -DORVELLE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target orvelle switch_floor test_pki >/dev/null

source bench/support/private_home.sh
export ORVELLE_BIN="${ORVELLE_BENCH_BIN:-$PWD/$build/src/orvelle}" ORVELLE_TEST_PKI="$PWD/$build/test-pki"
export ORVELLE_SWITCH_FLOOR="$PWD/$build/bench/switching/switch_floor" ORVELLE_DIST="$PWD/$build/dist"
# The program keeps the engine off its DMA-BUF renderer without a GPU; the
# floor gets the same engine set-up.
if ! compgen -G "/dev/dri/renderD*" >/dev/null; then export WEBKIT_DISABLE_DMABUF_RENDERER=1; fi

tests/support/with_xvfb.sh \
  tests/support/isolated.sh "$build/test-pki" node bench/switching/switch.mjs "$@"
