#!/usr/bin/env bash
# Installs what is missing: Debian packages with apt-get, the page's npm packages with npm ci from
# the committed lock file and, for the tests, Debian's sources of the libraries that the Windows
# build cross-compiles. Only what is missing reaches the network, so once everything is there it
# runs offline; safe to run again and again.
#   scripts/setup.sh            the program, the tests and the Windows layer (scripts/test.sh)
#   scripts/setup.sh --program  what the program needs to build and run (scripts/start.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

lists=(scripts/apt-packages.txt)
case "${1:-}" in
  --program) ;;
  "") lists+=(scripts/apt-packages-tests.txt) ;;
  *) echo "usage: scripts/setup.sh [--program]" >&2; exit 2 ;;
esac

# One package per line; '#' starts a comment.
mapfile -t wanted < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "${lists[@]}")

missing=()
for pkg in "${wanted[@]}"; do
  pkg=$(echo "$pkg" | xargs)
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Only the Windows layer's tests build from these sources; the program needs none of them.
[ "${1:-}" = --program ] || scripts/debian-sources.sh

# npm ci wipes node_modules, so run it only when the lock file changed since the last install.
stamp=node_modules/.clipwarden-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
