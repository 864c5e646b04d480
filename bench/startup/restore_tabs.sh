#!/usr/bin/env bash
# Start-up with restored tabs beside bare open_chart calls, until every chart
# page has loaded (see restore_tabs.mjs). Runs a test build with release
# flags under a virtual X server, in a private network namespace where the
# chart stand-in serves the pages (the test CA is made by the build's
# test_pki target).
# Usage: bench/startup/restore_tabs.sh [pairs] [tabs]   (default 9 and 20)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-bench-restore
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELLE_TEST_BUILD=ON \
      -DORVELLE_CHART_HOST=localhost -DORVELLE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target orvelle test_pki >/dev/null

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/run" && chmod 700 "$home/run"
export XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent NO_AT_BRIDGE=1
export ORVELLE_BIN="$PWD/$build/src/orvelle" ORVELLE_TEST_PKI="$PWD/$build/test-pki"
if ! compgen -G "/dev/dri/renderD*" >/dev/null; then export WEBKIT_DISABLE_DMABUF_RENDERER=1; fi

tests/support/with_xvfb.sh \
  tests/support/isolated.sh "$build/test-pki" node bench/startup/restore_tabs.mjs "$@"
