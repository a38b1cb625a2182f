#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it. Arguments go to
# the program (e.g. --data-dir DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCAIRN_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target morvast
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "Morvast is built (build/release/src/app/morvast) but there is no display to show its window on." >&2
  echo "Run it under a virtual display instead:  xvfb-run -a scripts/run.sh" >&2
  exit 1
fi
exec build/release/src/app/morvast "$@"
