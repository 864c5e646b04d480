#!/usr/bin/env bash
# The lint: every C++ file must match .clang-format; clang-tidy with
# .clang-tidy must find nothing in the C and C++ sources of src/, config/,
# tools/, tests/ and bench/ (their headers included), read with the compile
# commands of a configured build; ESLint with frontend/eslint.config.mjs
# must find nothing in the JavaScript of frontend/, tests/, bench/ and tools/,
# an import that closes a circle among the page's modules included; and no
# folder of src/update may include one it does not build on
# (src/update/layers.cmake).
# Prints each finding once and fails if there is any.
# Usage: scripts/lint.sh [BUILD_DIR]   (default build-test)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "lint: $build/compile_commands.json is missing; configure the build first" >&2
  exit 2
fi

# Tracked files and new ones not yet committed, but nothing ignored (build
# folders, node_modules).
mapfile -t cxx_files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' '*.c' | sort -u)
mapfile -t tidy_sources < <(printf '%s\n' "${cxx_files[@]}" | grep -E '^(src|config|tools|tests|bench)/.*\.(cpp|c)$')
# A benchmark whose anchor is not beside the checkout (the URL benchmark's
# Ada) is left out of the build; its sources have no compile command and
# cannot be read without what they include, so they are not linted.
mapfile -t tidy_sources < <(for source in "${tidy_sources[@]}"; do
  case "$source" in
    bench/*) grep -qF "\"file\": \"$PWD/$source\"" "$build/compile_commands.json" || continue ;;
  esac
  printf '%s\n' "$source"
done)
# Findings in this tree's headers count; those in headers a build generates
# or takes from elsewhere (the URL benchmark's baseline) do not.
header_filter="^$(printf '%s' "$PWD" | sed 's/[][\.*^$()+?{}|]/\\&/g')/(src|config|tools|tests|bench)/"

status=0
echo "lint: clang-format on ${#cxx_files[@]} files"
if ! clang-format --dry-run --Werror "${cxx_files[@]}"; then
  echo "lint: format the files above with clang-format -i" >&2
  status=1
fi

echo "lint: clang-tidy on ${#tidy_sources[@]} sources"
logs=$(mktemp -d)
tidy_failed=0
trap 'rm -rf "$logs"' EXIT
# One clang-tidy per source, as many at once as there are cores; each writes
# its own log so that the findings do not interleave.
if ! printf '%s\0' "${tidy_sources[@]}" |
    xargs -0 -P "$(nproc)" -I{} sh -c \
      'clang-tidy -p "$1" --quiet --extra-arg=-Wno-unknown-warning-option --header-filter="$4" "$2" >"$3/$(echo "$2" | tr / _).log" 2>&1' \
      _ "$build" {} "$logs" "$header_filter"; then
  tidy_failed=1
fi
# A finding in a header shows in every source that includes it: print it once.
findings=$(cat "$logs"/*.log | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' |
           sed -e "s|^$PWD/||" -e ':up' -e 's|[^/:]*/\.\./||' -e 't up' | sort -u || true)
if [ -n "$findings" ]; then
  echo "$findings"
  echo "lint: clang-tidy found $(echo "$findings" | wc -l) problem(s)" >&2
  status=1
elif [ "$tidy_failed" -ne 0 ]; then
  # It failed without a finding of the usual form: show all it said.
  cat "$logs"/*.log >&2
  status=1
fi

# The build refuses such an include as well; the lint reports it beside the rest.
echo "lint: update code's includes"
if ! cmake -P src/update/check_includes.cmake; then
  echo "lint: include only what src/update/layers.cmake lets each folder build on" >&2
  status=1
fi

# The page's, the tools' and the tests' JavaScript.
echo "lint: eslint"
if ! frontend/node_modules/.bin/eslint -c frontend/eslint.config.mjs frontend tests bench tools; then
  echo "lint: eslint found the problems above" >&2
  status=1
fi
exit "$status"
