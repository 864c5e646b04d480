#!/usr/bin/env bash
# Installs what is missing, builds Orvelle and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELLE_BUILD_TESTS=OFF
cmake --build build-release --target orvelle

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec ./build-release/src/orvelle
fi
echo "No display is available: starting Orvelle under xvfb-run (a virtual X server); its window is not visible."
exec xvfb-run -a -s "-screen 0 1600x1000x24" ./build-release/src/orvelle
