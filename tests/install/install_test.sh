#!/bin/sh
# install_test.sh BUILD_DIR EXAMPLES_DIR
set -eu
build=$1
examples=$2
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/tabulon lib/tabulon/libZebtools.so lib/tabulon/libZebexport.so share/tabulon/Tabulon.TPS \
         share/applications/tabulon.desktop share/mime/packages/tabulon.xml \
         share/icons/hicolor/scalable/apps/tabulon.svg; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
if [ -e "$build/bin/Tabulon.qhc" ]; then
  [ -e "$prefix/share/tabulon/Tabulon.qhc" ] && [ -e "$prefix/share/tabulon/Tabulon.qch" ] || { echo "help not installed"; exit 1; }
fi
# At least 30 tips, one per CR LF line.
tips=$(grep -c "$(printf '\r')\$" "$prefix/share/tabulon/Tabulon.TPS")
[ "$tips" -ge 30 ] || { echo "only $tips tips"; exit 1; }
cp "$examples/KUNDEN.DBF" "$examples/KUNDEN.FPT" "$work/"
# The installed program runs on the sample table until it is stopped; a crash or
# a missing library ends it early.
export QT_QPA_PLATFORM=offscreen HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
       XDG_CACHE_HOME="$work/cache"
status=0
(cd /; timeout 8 "$prefix/bin/tabulon" "$work/KUNDEN.DBF") >"$work/out.txt" 2>&1 || status=$?
if [ "$status" -ne 124 ]; then
  echo "the installed program ended with status $status"; cat "$work/out.txt"; exit 1
fi
# It opened the table: the full-text index beside it was built.
[ -e "$work/KUNDEN.IA" ] || { echo "the table was not opened"; cat "$work/out.txt"; exit 1; }
echo "installed and started"
