#!/usr/bin/env bash
# Installs what building, running and testing Orvelle need on Debian 12:
# Debian packages first, then the shell page's npm packages from the lock file.
# Usage: scripts/install-deps.sh [--test]
set -euo pipefail
cd "$(dirname "$0")/.."

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

packages=(
  build-essential g++ cmake ninja-build pkg-config git
  libwebkit2gtk-4.1-dev libgtk-3-dev libcurl4-openssl-dev libssl-dev
  libbrotli-dev nlohmann-json3-dev libicu-dev
  fonts-dejavu-core fonts-symbola
)
if [ "${1:-}" = "--test" ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev clang-format clang-tidy desktop-file-utils
             xvfb xauth x11-utils imagemagick xdotool openbox dbus locales curl openssl)
fi
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
if [ -z "${DISPLAY:-}" ]; then packages+=(xvfb xauth x11-utils); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The end-to-end tests run the program under a comma-decimal locale too.
if [ "${1:-}" = "--test" ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

if [ ! -d frontend/node_modules ] || [ frontend/package-lock.json -nt frontend/node_modules/.package-lock.json ]; then
  npm ci --prefix frontend --no-audit --no-fund
fi
