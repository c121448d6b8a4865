#!/usr/bin/env bash
# Installs what is missing, builds Calvix (Release) and runs it with the given arguments.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release -DCALVIX_TESTS=OFF >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target calvix
exec "$top/build/calvix" "$@"
