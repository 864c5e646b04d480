#!/usr/bin/env bash
# Installs what is missing, builds Orvelle and starts it.
# The chart site's host, the update server's origin and the newsletter host
# are fixed at build time; ORVELLE_CHART_HOST, ORVELLE_UPDATE_SERVER_ORIGIN and
# ORVELLE_NEWSLETTER_HOST in the environment set them, e.g.
#   ORVELLE_CHART_HOST=charts.example.org bash scripts/run.sh
# One left unset goes back to its built-in placeholder (see README.md).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
built_in=()
for name in ORVELLE_CHART_HOST ORVELLE_UPDATE_SERVER_ORIGIN ORVELLE_NEWSLETTER_HOST; do
  # -U drops a value an earlier run left in the cache, so that every build
  # has exactly the values of its own environment.
  if [ -n "${!name:-}" ]; then built_in+=("-D$name=${!name}"); else built_in+=("-U$name"); fi
done
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELLE_BUILD_TESTS=OFF "${built_in[@]}"
cmake --build build-release --target orvelle

host=$(sed -n 's/^ORVELLE_CHART_HOST:STRING=//p' build-release/CMakeCache.txt)
echo "Chart site: https://$host (set ORVELLE_CHART_HOST to build for another; see README.md)"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec ./build-release/src/orvelle
fi
echo "No display is available: starting Orvelle under xvfb-run (a virtual X server); its window is not visible."
exec xvfb-run -a -s "-screen 0 1600x1000x24" ./build-release/src/orvelle
