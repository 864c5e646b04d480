#!/usr/bin/env bash
# Installs what is missing, builds Orvelle with its tests and runs every suite:
# the C++ tests, the shell page's node tests and the end-to-end tests, all
# through CTest under virtual X servers.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test
build=build-test
# A machine that has ccache rebuilds a fresh clone from its cache.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLE_TEST_BUILD=ON -DORVELLE_BUILD_BENCH=ON \
      -DORVELLE_CHART_HOST=localhost -DORVELLE_UPDATE_SERVER_ORIGIN=http://127.0.0.1:18787 "${launcher[@]}"
cmake --build "$build"

# The lint (C++ and JavaScript) reads the build's compile commands; its
# verdict comes at the end, so that one run shows the tests' results too.
lint_status=0
scripts/lint.sh "$build" || lint_status=$?

# The URL parser's fuzz target, built with clang's sanitizers, runs for a
# minute on every test run.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DORVELLE_FUZZ=ON "${launcher[@]}" >/dev/null
cmake --build build-fuzz --target url_fuzzer
if ! build-fuzz/tests/net/fuzz/url_fuzzer -dict=tests/net/fuzz/url.dict -max_len=4096 -max_total_time=60 \
     -artifact_prefix=build-fuzz/ >build-fuzz/url_fuzzer.log 2>&1; then
  tail -n 60 build-fuzz/url_fuzzer.log
  echo "The URL fuzzer found a fault (input saved in build-fuzz/)." >&2
  exit 1
fi
grep -E "^Done " build-fuzz/url_fuzzer.log

# Tests start their own instances of the program: keep them away from the
# user's session, data and D-Bus.
export XDG_RUNTIME_DIR XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME
test_home=$(mktemp -d)
trap 'rm -rf "$test_home"' EXIT
XDG_RUNTIME_DIR="$test_home/run" XDG_DATA_HOME="$test_home/data"
XDG_CACHE_HOME="$test_home/cache" XDG_CONFIG_HOME="$test_home/config"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
export NO_AT_BRIDGE=1

# Each end-to-end suite starts an X server of its own; the one around the run
# serves the tests that open windows in their own process.
tests/support/with_xvfb.sh \
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
if [ "$lint_status" -ne 0 ]; then
  echo "The lint failed (see its findings above; scripts/lint.sh runs it alone)." >&2
  exit "$lint_status"
fi
