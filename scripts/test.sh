#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test (C++ tests, page tests and the
# Windows layer's tests under Wine, through CTest). What cannot be installed or fetched fails it:
# the Windows layer is never left out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
CLIPWARDEN_WERROR=ON scripts/build.sh
cd build
ctest --output-on-failure -j"$(nproc)" --timeout 600
