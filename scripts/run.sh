#!/usr/bin/env bash
# Sets up and builds everything, then opens the viewer on the sample book.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build
if [ ! -x build/bookview/bookview ]; then
  echo "Built everything; the viewer is not part of the build yet."
  exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display to show the viewer on; on a virtual one: xvfb-run -a bash scripts/run.sh" >&2
  exit 1
fi
exec build/bookview/bookview
