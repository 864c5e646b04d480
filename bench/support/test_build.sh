# Sourced by a benchmark script at the checkout's root: takes the test build
# named in ORVELLE_BENCH_BUILD, or builds one with release flags for the chart
# host localhost into `build-bench-restore`, and gives the benchmark a private
# home (runtime, data and cache folders, gone at exit) with the program and
# the test CA in the environment.
build=${ORVELLE_BENCH_BUILD:-}
if [ -z "$build" ]; then
  build=build-bench-restore
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELLE_TEST_BUILD=ON \
        -DORVELLE_CHART_HOST=localhost -DORVELLE_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target orvelle test_pki >/dev/null
fi
case $build in /*) ;; *) build="$PWD/$build" ;; esac

source bench/support/private_home.sh
export ORVELLE_BIN="$build/src/orvelle" ORVELLE_TEST_PKI="$build/test-pki"
