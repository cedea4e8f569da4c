#!/usr/bin/env bash
# Fetches Debian's sources of the libraries that the Windows build cross-compiles with MinGW
# (windows/third_party), each into a folder of its own under the cache folder, unless it is
# there already. apt-get checks what it fetches against the signed package lists.
#   scripts/debian-sources.sh [cache folder]   (default: .cache/debian-source, git-ignored)
set -euo pipefail
cd "$(dirname "$0")/.."
cache=${1:-.cache/debian-source}
packages=(pcre2 brotli)

missing=()
for pkg in "${packages[@]}"; do
  compgen -G "$cache/$pkg/*/CMakeLists.txt" >/dev/null || missing+=("$pkg")
done
((${#missing[@]})) || exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# Source entries for the suites that the machine installs from, when it has none: the same
# archives, suites and components as its binary entries.
has_source_entries() {
  grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list ||
    grep -qsiE '^Types:.*\bdeb-src\b' /etc/apt/sources.list.d/*.sources
}
# One-line form: every "deb" line again as "deb-src".
one_line_entries() {
  sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true
}
# deb822 form: every stanza of type deb again, with type deb-src.
deb822_entries() {
  awk -v RS= '{
      n = split($0, lines, "\n"); binary = 0
      for (i = 1; i <= n; i++) if (tolower(lines[i]) ~ /^types:/ && (" " lines[i] " ") ~ /[ \t]deb[ \t]/) binary = 1
      if (!binary) next
      for (i = 1; i <= n; i++) print (tolower(lines[i]) ~ /^types:/ ? "Types: deb-src" : lines[i])
      print ""
    }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true
}
write_entries() {  # file text
  [ -n "$2" ] && printf '%s\n' "$2" | "${sudo_cmd[@]}" tee "$1" >/dev/null
  return 0
}
# A third-party archive that serves no sources fails the update without harming Debian's lists;
# whether the sources we need are there is what `apt-get source` below tells.
update_lists() {
  "${sudo_cmd[@]}" apt-get update -qq || echo "setup: apt-get update reported errors; trying the sources all the same" >&2
}
if ! has_source_entries; then
  echo "setup: adding deb-src entries beside the machine's deb entries"
  write_entries /etc/apt/sources.list.d/clipwarden-deb-src.list "$(one_line_entries)"
  write_entries /etc/apt/sources.list.d/clipwarden-deb-src.sources "$(deb822_entries)"
  update_lists
elif ! apt-cache showsrc "${missing[0]}" 2>/dev/null | grep -q '^Package:'; then
  update_lists
fi

# The newest source first (it carries the security fixes); when the archive does not serve that
# one, the release's own.
fetch_source() {  # package folder
  local release errors
  release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  for wanted in "$1" ${release:+"$1/$release"}; do
    rm -rf "$2" && mkdir -p "$2"
    errors=$(cd "$2" && apt-get source -qq "$wanted" 2>&1 >/dev/null) && return 0
  done
  echo "setup: apt-get source $1 failed: $errors" >&2
  return 1
}

for pkg in "${missing[@]}"; do
  echo "setup: fetching Debian's $pkg source into $cache/$pkg"
  fetch_source "$pkg" "$cache/$pkg.tmp"
  rm -rf "$cache/$pkg"
  mv "$cache/$pkg.tmp" "$cache/$pkg"
done
