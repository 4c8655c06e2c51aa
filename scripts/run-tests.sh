#!/usr/bin/env bash
# Command 2: install what is needed, build, run the whole suite offscreen: first the
# debug build, then the same suite under AddressSanitizer and UBSan (skip that second
# pass with MALLPOS_SKIP_ASAN=1 for a quick local run).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen QT_MEDIA_BACKEND=ffmpeg
jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

if [ -x scripts/run-fuzz.sh ]; then
    bash scripts/run-fuzz.sh
fi

if [ "${MALLPOS_SKIP_ASAN:-0}" != "1" ]; then
    cmake --preset asan >/dev/null
    cmake --build --preset asan -j "$jobs"
    ctest --preset asan -j "$jobs"
fi
