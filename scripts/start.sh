#!/usr/bin/env bash
# Installs what the program needs and is missing, builds the program, and starts it. Once that
# has been done, it needs no network.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --program
scripts/build.sh --program
echo "start: starting Clipwarden (build/clipwarden)"
exec build/clipwarden
