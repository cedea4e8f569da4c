#!/usr/bin/env bash
# A plain configuration without Debian's sources for the Windows build succeeds, leaves the
# Windows cross build out and says so in one line with the way to get it; one that requires the
# Windows build (scripts/test.sh, CI) fails and says what is missing.
#   configure_without_windows_sources.sh <source folder>
set -euo pipefail
source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/clipwarden-configure.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir "$work/no-sources"

cmake -S "$source_dir" -B "$work/plain" -G Ninja -DCLIPWARDEN_DEBIAN_SOURCE_DIR="$work/no-sources" \
  >"$work/plain.log" 2>&1 || { cat "$work/plain.log"; fail "the plain configuration failed"; }
notice=$(grep 'Windows cross build' "$work/plain.log" || true)
[ "$(wc -l <<<"$notice")" -eq 1 ] && grep -q 'left out.*scripts/setup.sh' <<<"$notice" ||
  { cat "$work/plain.log"; fail "expected one line saying the Windows build is left out and how to get it"; }
! grep -q windows_layer "$work/plain/build.ninja" || fail "the Windows build is in the plain configuration"

if cmake -S "$source_dir" -B "$work/required" -G Ninja -DCLIPWARDEN_WINDOWS_CROSS=ON \
     -DCLIPWARDEN_DEBIAN_SOURCE_DIR="$work/no-sources" >"$work/required.log" 2>&1; then
  fail "the configuration that requires the Windows build succeeded without its sources"
fi
grep -q "missing: .*pcre2 source" "$work/required.log" || { cat "$work/required.log"; fail "the failure does not say what is missing"; }
echo "PASS"
