#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR and checks the tree: the program, the user guide where
# Help finds it, the desktop entry (valid, with the launcher's id, the file types Calvix reads and
# the files it is given), the icons at 48 pixels and scalable, and the documents.
# Usage: check-install.sh BUILD_DIR
set -euo pipefail
build=${1:?build folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if ! "$@"; then
    echo "FAIL: $what" >&2
    fail=1
  fi
}

DESTDIR="$work/root" cmake --install "$build" --prefix /usr >"$work/install.log"
root="$work/root/usr"

check "the program is installed and executable" test -x "$root/bin/calvix"
check "the user guide is installed" test -s "$root/share/doc/calvix/Calvix.html"
check "the README is installed" test -s "$root/share/doc/calvix/README.md"
entry="$root/share/applications/calvix.desktop"
check "the desktop entry is named after the launcher id" test -s "$entry"
check "the 48-pixel icon is installed" test -s "$root/share/icons/hicolor/48x48/apps/calvix.png"
check "the scalable icon is installed" test -s "$root/share/icons/hicolor/scalable/apps/calvix.svg"

# Nothing else lands in the tree (no test programs, no libraries, no headers).
expected="bin/calvix
share/applications/calvix.desktop
share/doc/calvix/Calvix.html
share/doc/calvix/README.md
share/icons/hicolor/48x48/apps/calvix.png
share/icons/hicolor/scalable/apps/calvix.svg"
actual=$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
check "the tree holds exactly the expected files (got: $actual)" test "$actual" = "$expected"

# The desktop entry: the validator has nothing to say, and its keys are what the desktop needs.
if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$entry" 2>&1 || echo "exit status $?")
  check "desktop-file-validate reports nothing (got: $out)" test -z "$out"
else
  echo "FAIL: desktop-file-validate is missing (desktop-file-utils)" >&2
  fail=1
fi
key() { sed -n "s/^$1=//p" "$entry"; }
check "Exec passes the chosen files" test "$(key Exec)" = "calvix %F"
check "Icon names the installed icon" test "$(key Icon)" = "calvix"
mimes=$(key MimeType)
for t in image/bmp image/gif image/jpeg image/png image/tiff image/vnd.adobe.photoshop image/x-tga \
         image/x-portable-pixmap image/vnd.microsoft.icon image/x-dds; do
  check "MimeType lists $t" grep -q "\(^\|;\)$t;" <<<"$mimes"
done

# The icons: a 48x48 PNG, and an SVG that parses.
png_size=$(od -An -tu1 -j16 -N8 "$root/share/icons/hicolor/48x48/apps/calvix.png" | tr -s ' ')
check "the PNG icon is 48x48 (got:$png_size)" test "$png_size" = " 0 0 0 48 0 0 0 48"
check "the SVG icon is well-formed XML" python3 -c \
  'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' \
  "$root/share/icons/hicolor/scalable/apps/calvix.svg"

if ((fail)); then exit 1; fi
echo "install tree OK"
