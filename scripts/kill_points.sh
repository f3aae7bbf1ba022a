#!/usr/bin/env bash
# Kills tabulon-cli with SIGKILL at each file-changing system call of a
# writing command on the peer tables (NTX/DBT, CDX/FPT, NSX/SMT), runs one
# "check --repair", and checks that the table is sound and holds the state
# before or after the command. Every index file of the table is open (for
# CDX/NSX also the second compound file). Needs strace.
# ARTIKEL is small (one page per order); BEWEGUNG has two- and three-level
# trees whose full leaves split on an insert.
# Usage: [TABLE=ARTIKEL|BEWEGUNG] [KINDS="ntx cdx nsx"]
#        [OPS="append set delete recall pack zap rebuild"]
#        scripts/kill_points.sh [CLI] [PEER-FIXTURE-FOLDER]
set -uo pipefail
cli=$(realpath "${1:-build/bin/tabulon-cli}")
peer=${2:-../shared/fixtures/peer}
work=$(mktemp -d /tmp/tabulon-killpoints-XXXXXX)
trap 'rm -rf "$work"' EXIT
calls=(write pwrite64 ftruncate fdatasync rename unlink)
memo=$(head -c 3000 /dev/zero | tr '\0' 'x')
total=0
bad=0

state() { # table, index options...: every record with memos, every order
  local t=$1
  shift
  "$cli" dump "$t" --json "$@"
  local n
  n=$("$cli" index list "$t" "$@" 2>/dev/null | wc -l)
  for o in $(seq 1 "$n"); do "$cli" dump "$t" "$@" --order "$o" | cut -f1 | tr '\n' ' '; echo; done
}

table=${TABLE:-ARTIKEL}
for kind in ${KINDS:-ntx cdx nsx}; do
  opts=()
  if [ "$table" = BEWEGUNG ]; then
    [ "$kind" = ntx ] && for f in "$peer/$kind/before"/BW_*.NTX; do opts+=(--index "$(basename "$f")"); done
  elif [ "$kind" = ntx ]; then
    for f in "$peer/$kind/before"/AR_*.NTX; do opts+=(--index "$(basename "$f")"); done
  else
    opts+=(--index "ART_ZWEI.${kind^^}")
  fi
  for op in ${OPS:-append set delete recall pack zap rebuild}; do
    case $table/$op in
      ARTIKEL/append) cmd=(append "${opts[@]}" ARTNR=9999 BEZEICH=Neu GRUPPE=ZZ PREIS=1.5 "INFO=$memo") ;;
      ARTIKEL/set) cmd=(set "${opts[@]}" --recno 5 BEZEICH=Anders PREIS=77.25 "INFO=$memo") ;;
      ARTIKEL/recall) cmd=(recall "${opts[@]}" --recno 28) ;;
      BEWEGUNG/append)
        cmd=(append "${opts[@]}" BELEG=K2022-5000 ARTNR=100200 DATUM=15.06.2022 MENGE=3 BETRAG=120.5 KZ=I "TEXT=$memo") ;;
      BEWEGUNG/set) cmd=(set "${opts[@]}" --recno 900 BELEG=G2021-0001 ARTNR=300101 BETRAG=77.25 "TEXT=$memo") ;;
      BEWEGUNG/recall) cmd=(recall "${opts[@]}" --recno "$("$cli" query "$peer/$kind/before/$table.DBF" 'DELETED()' | head -1)") ;;
      */delete) cmd=(delete "${opts[@]}" --recno 7) ;;
      */pack) cmd=(pack "${opts[@]}") ;;
      */zap) cmd=(zap "${opts[@]}") ;;
      */rebuild) cmd=(index rebuild "${opts[@]}") ;; # before = after: must stay sound
    esac
    # the table goes first: "index rebuild TABLE ...", "append TABLE ..."
    if [ "$op" = rebuild ]; then cmd=(index rebuild "$table.DBF" "${opts[@]}"); else cmd=("${cmd[0]}" "$table.DBF" "${cmd[@]:1}"); fi
    fresh() { rm -rf "$work/t"; cp -r "$peer/$kind/before" "$work/t"; chmod -R u+w "$work/t"; rm -f "$work/t"/*.json; }
    fresh
    if [ "$op" = pack ]; then (cd "$work/t" && "$cli" delete "$table.DBF" "${opts[@]}" --recno 7 >/dev/null); cp -r "$work/t" "$work/base"; fi
    before=$(cd "$work/t" && state "$table.DBF" "${opts[@]}")
    (cd "$work/t" && "$cli" "${cmd[@]}" >/dev/null 2>&1)
    after=$(cd "$work/t" && state "$table.DBF" "${opts[@]}")
    tried=0
    passed=0
    for call in "${calls[@]}"; do
      for n in $(seq 1 3000); do
        [ "$n" -lt 3000 ] || { echo "FAIL $kind $op: more than 3000 $call calls, not all tried"; bad=$((bad + 1)); break; }
        if [ "$op" = pack ]; then rm -rf "$work/t"; cp -r "$work/base" "$work/t"; else fresh; fi
        { (cd "$work/t" && strace -f -o /dev/null -e trace="$call" -e inject="$call":signal=KILL:when="$n" \
          "$cli" "${cmd[@]}" >/dev/null 2>&1); } 2>/dev/null
        rc=$?
        [ $rc -eq 137 ] || break # ran to the end: no such call left
        tried=$((tried + 1))
        (cd "$work/t" && "$cli" check "$table.DBF" "${opts[@]}" --repair >/dev/null 2>&1)
        (cd "$work/t" && "$cli" check "$table.DBF" "${opts[@]}" >"$work/check" 2>&1)
        sound=$?
        now=$(cd "$work/t" && state "$table.DBF" "${opts[@]}")
        if [ $sound -eq 0 ] && { [ "$now" = "$before" ] || [ "$now" = "$after" ]; }; then
          passed=$((passed + 1))
        else
          bad=$((bad + 1))
          echo "FAIL $kind $op killed at $call #$n (check $sound)"
          head -3 "$work/check"
        fi
      done
    done
    rm -rf "$work/base"
    total=$((total + tried))
    printf '%-4s %-7s killed at %3d system calls, %3d sound and before/after\n' "$kind" "$op" "$tried" "$passed"
  done
done
echo "kill points: $total, failures: $bad"
[ $bad -eq 0 ]
