#!/usr/bin/env bash
# Installs what the build and the tests need and is missing: Debian packages with apt-get, the
# front end's packages with npm ci from the committed lock file. Safe to run again and again.
set -euo pipefail
cd "$(dirname "$0")/.."

# One package per line; '#' starts a comment.
mapfile -t wanted < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' scripts/apt-packages.txt)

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

# The sources of the libraries that the Windows build cross-compiles (scripts/debian-sources.sh).
scripts/debian-sources.sh

# npm ci wipes node_modules, so run it only when the lock file changed since the last install.
stamp=node_modules/.clipwarden-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
