#!/usr/bin/env bash
# Configures build/ and builds in it.
#   scripts/build.sh            the program, its tests and the Windows layer (scripts/test.sh;
#                               the Windows layer needs the sources that scripts/setup.sh fetches)
#   scripts/build.sh --program  the program alone, page included (scripts/start.sh)
# CMAKE_BUILD_PARALLEL_LEVEL sets the number of parallel jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  --program) options=(-DCLIPWARDEN_TESTS=OFF -DCLIPWARDEN_WINDOWS_CROSS=OFF) target=(--target clipwarden) ;;
  "") options=(-DCLIPWARDEN_TESTS=ON -DCLIPWARDEN_WINDOWS_CROSS=ON) target=() ;;
  *) echo "usage: scripts/build.sh [--program]" >&2; exit 2 ;;
esac

cmake -S . -B build -G Ninja -DCLIPWARDEN_WERROR="${CLIPWARDEN_WERROR:-OFF}" "${options[@]}" >/dev/null
cmake --build build -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${target[@]}"
