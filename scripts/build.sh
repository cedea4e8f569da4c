#!/usr/bin/env bash
# Configures and builds the program and its tests in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCLIPWARDEN_WERROR="${CLIPWARDEN_WERROR:-OFF}" >/dev/null
cmake --build build -j"$(nproc)"
