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
source bench/support/test_build.sh
if ! compgen -G "/dev/dri/renderD*" >/dev/null; then export WEBKIT_DISABLE_DMABUF_RENDERER=1; fi

tests/support/with_xvfb.sh \
  tests/support/isolated.sh "$build/test-pki" node bench/startup/many_tabs.mjs "$@"
