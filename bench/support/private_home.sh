# Sourced by a benchmark script at the checkout's root: a private home for
# the programs it runs (runtime, data and cache folders, gone at exit), and
# no session bus or accessibility bus to reach, as the test suites run.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/run" && chmod 700 "$home/run"
export XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent NO_AT_BRIDGE=1
