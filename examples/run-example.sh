#!/bin/sh
# Converts the example images (made with Calvix's own BMP writer) with the example preset,
# unattended and without a display, into examples/output/: each image fitted into 160 x 160 and
# written as PNG, a JPEG thumbnail of at most 80 x 80 in output/thumbs/, and an HTML index
# output/index.html.
#
#   examples/run-example.sh [path/to/calvix]     (default: build/calvix)
#
# The run uses a settings folder of its own, so the user's stored options stay as they are.
# It ends with Calvix's exit status: 0 when every image was written.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
calvix=${1:-$here/../build/calvix}
if [ ! -x "$calvix" ]; then
  echo "Calvix is not built at $calvix." >&2
  echo "Build it first (cmake -S . -B build && cmake --build build --target calvix)," >&2
  echo "or give the program's path: $0 path/to/calvix" >&2
  exit 1
fi
calvix=$(cd "$(dirname "$calvix")" && pwd)/$(basename "$calvix")
settings=$(mktemp -d)
trap 'rm -rf "$settings"' EXIT
cd "$here"
status=0
XDG_CONFIG_HOME="$settings" "$calvix" -SILENT example.cvp images || status=$?
if [ "$status" -eq 0 ]; then
  echo "Converted images: $here/output/"
  echo "Thumbnails:       $here/output/thumbs/"
  echo "HTML index:       $here/output/index.html"
else
  echo "Calvix ended with exit status $status (see the messages above)." >&2
fi
exit "$status"
