#!/usr/bin/env bash
# Installs what is missing, checks that app/ has no new include circle, builds Calvix with its
# tests and runs the whole suite.
#   scripts/test.sh              Release build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
# A circle of includes in app/ fails the run (scripts/include-graph.py).
python3 "$top/scripts/include-graph.py" --cycles app
dir="$top/build"
flags=(-DCMAKE_BUILD_TYPE=Release -DCALVIX_TESTS=ON -DCALVIX_WERROR=ON)
if [[ ${1:-} == --sanitize ]]; then
  dir="$top/build-asan"
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALVIX_TESTS=ON -DCALVIX_SANITIZE=ON -DCALVIX_WERROR=ON)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
cmake -S "$top" -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
cd "$dir"
ctest --output-on-failure -j"$(nproc)" --timeout 900
