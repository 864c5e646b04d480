#!/usr/bin/env bash
# What closing costs now that the program waits for the user's records: the
# time from the close request to the end of the process, with nothing left
# to write and right after a change of 10,000 tabs, side by side in one run
# (see close_bench.mjs). Runs a test build with release flags under a
# virtual X server; ORVELLE_BENCH_BUILD names a test build to take instead.
# Usage: bench/closing/run.sh [rounds]   (default 10)
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/support/test_build.sh

tests/support/with_xvfb.sh \
  tests/support/isolated.sh "$build/test-pki" node bench/closing/close_bench.mjs "$@"
