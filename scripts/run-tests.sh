#!/usr/bin/env bash
# Command 2: install what is needed, build, run the whole suite offscreen.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen QT_MEDIA_BACKEND=ffmpeg
jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"
