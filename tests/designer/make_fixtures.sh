#!/bin/sh
# Builds the Free Pascal form writer and lets it write its form files into $1.
set -e
out=$1
rm -rf "$out"
mkdir -p "$out"
fpc -v0 -FE"$out" -FU"$out" "$(dirname "$0")/WriteForms.pas" >"$out/fpc.log" 2>&1 || { cat "$out/fpc.log"; exit 1; }
"$out/WriteForms" "$out"
