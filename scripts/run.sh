#!/usr/bin/env bash
# Installs what is missing, builds Calvix (Release) and runs it.
#   scripts/run.sh                 converts the example images with the example preset into
#                                  examples/output/ (unattended, no display needed)
#   scripts/run.sh [arguments]     runs calvix with the given arguments
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target calvix
if (($# == 0)); then
  exec "$top/examples/run-example.sh" "$top/build/calvix"
fi
exec "$top/build/calvix" "$@"
