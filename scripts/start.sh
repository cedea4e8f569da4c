#!/usr/bin/env bash
# Installs what is missing, builds, and starts Clipwarden.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
if [ -x build/clipwarden ]; then
  exec build/clipwarden
fi
echo "Built. (The window is not part of this build yet.)"
