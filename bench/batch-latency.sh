#!/bin/sh
# How fast the processing page answers while a long file converts: the delay from the "Exit when
# done" click to the setting taking effect, from Cancel to the run's stop, and the longest time the
# time line stood still. The figures come from the responsiveness test, which asserts only their
# order (a loaded machine may slow any of them); run it on a quiet machine to read them.
#
#   bench/batch-latency.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR defaults to build (configured with -DCALVIX_TESTS=ON); RUNS to 3.
set -eu
build=${1:-build}
runs=${2:-3}
test_app="$build/tests/test_app"
[ -x "$test_app" ] || { echo "$test_app not found: build the tests first" >&2; exit 1; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
i=1
while [ "$i" -le "$runs" ]; do
  QT_QPA_PLATFORM=offscreen "$test_app" --gtest_filter='BatchResponsiveTest.*' | grep '^latency'
  i=$((i + 1))
done
