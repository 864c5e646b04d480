#!/usr/bin/env bash
# Installs a build into a scratch DESTDIR, once with its configured prefix and
# once with a prefix given to `cmake --install` (one with a space in it), and
# checks that the desktop entry is valid and that its Exec and Icon name what
# was installed.
# Usage: check_install.sh BUILD_DIR
set -euo pipefail
build=$1
command -v desktop-file-validate >/dev/null ||
  { echo "desktop-file-validate is missing (Debian package desktop-file-utils)" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL ($prefix): $*" >&2; exit 1; }

check() {  # PREFIX [cmake --install arguments]
  local prefix=$1; shift
  local dest="$scratch/dest$#"
  DESTDIR="$dest" cmake --install "$build" "$@" >"$scratch/install.log" || { cat "$scratch/install.log"; fail "cmake --install"; }
  local root="$dest$prefix"
  local entry="$root/share/applications/orvelle.desktop"
  [ -f "$entry" ] || fail "no desktop entry at share/applications/orvelle.desktop"
  desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"

  # Exec: the program's path, unquoted and unescaped as a launcher reads it.
  local exec program
  exec=$(sed -n 's/^Exec=//p' "$entry")
  program=$(printf '%s' "$exec" | sed -e 's/\\\\/\\/g' -e 's/%%/%/g')
  case "$program" in
    \"*\") program=${program:1:-1}; program=$(printf '%s' "$program" | sed -e 's/\\\(["`$\\]\)/\1/g') ;;
  esac
  [ "$program" = "$prefix/bin/orvelle" ] || fail "Exec names '$program', not $prefix/bin/orvelle"
  [ -x "$dest$program" ] || fail "Exec's program $program was not installed"

  # Icon: a theme name, found in the hicolor theme at the image's own size.
  local icon png size
  icon=$(sed -n 's/^Icon=//p' "$entry")
  png=$(find "$root/share/icons/hicolor" -path "*/apps/$icon.png" | head -n 1)
  [ -n "$png" ] || fail "no icon '$icon' in the prefix's hicolor theme"
  size=$(od -An -tu1 -j16 -N8 "$png" | awk '{ printf "%dx%d", $3 * 256 + $4, $7 * 256 + $8 }')
  [[ "$png" == */hicolor/$size/apps/* ]] || fail "icon of $size pixels lies in ${png#"$root"/}"
  echo "ok ($prefix): $exec, icon ${png#"$root"/}"
}

check "$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")"
check "/opt/Orvelle 1" --prefix "/opt/Orvelle 1"
