#!/usr/bin/env bash
# Appends from several processes at once to one CDX table with memo and
# production index: counts failed appends and lost records, prints wall time.
# Usage: bench/lock_contention.sh [CLI] [PROCESSES] [APPENDS]
set -euo pipefail
cli=${1:-build/bin/tabulon-cli}
procs=${2:-4}
each=${3:-150}
dir=$(mktemp -d /tmp/tabulon-lockbench-XXXXXX)
trap 'rm -rf "$dir"' EXIT
"$cli" create "$dir/KUNDEN.DBF" --kind 2 NAME:C:20 NR:N:6 NOTIZ:M >/dev/null
"$cli" index create "$dir/KUNDEN.DBF" --tag NAME NAME >/dev/null
"$cli" index create "$dir/KUNDEN.DBF" --tag NR NR >/dev/null
start=$(date +%s.%N)
for p in $(seq 1 "$procs"); do
  (
    fails=0
    for i in $(seq 1 "$each"); do
      "$cli" append "$dir/KUNDEN.DBF" "NAME=P$p-$i" "NR=$i" "NOTIZ=Notiz $p/$i" >/dev/null 2>>"$dir/err$p" ||
        fails=$((fails + 1))
    done
    echo "$fails" >"$dir/fails$p"
  ) &
done
wait
end=$(date +%s.%N)
fails=$(cat "$dir"/fails* | paste -sd+ | bc)
records=$("$cli" dump "$dir/KUNDEN.DBF" | wc -l)
"$cli" check "$dir/KUNDEN.DBF" >"$dir/check" && sound=yes || sound=no
printf 'processes %d x appends %d: failed %d, records %d of %d, check sound: %s, wall %.2f s\n' \
  "$procs" "$each" "$fails" "$records" $((procs * each)) "$sound" "$(echo "$end - $start" | bc)"
[ "$sound" = yes ] || cat "$dir/check"
cat "$dir"/err* | sort | uniq -c | head -5
