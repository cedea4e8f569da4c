#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (C++ tests and page tests through CTest).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
CLIPWARDEN_WERROR=ON scripts/build.sh
cd build
ctest --output-on-failure -j"$(nproc)" --timeout 600
