#!/usr/bin/env bash
# Sets up, builds and starts Tabulon on the given table, or on the sample table.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2
table=${1:-examples/KUNDEN.DBF}
[ $# -gt 0 ] && shift
if [ -x build/bin/tabulon ]; then
  exec build/bin/tabulon "$table" "$@"
fi
# Until the editor is built, the command-line companion shows the table.
build/bin/tabulon-cli info "$table"
exec build/bin/tabulon-cli dump "$table"
