#!/usr/bin/env bash
# Kills tabulon-cli with SIGKILL at each file-changing system call of a
# writing command on the peer tables (NTX/DBT, CDX/FPT, NSX/SMT), runs one
# "check --repair", and checks that the table is sound and holds the state
# before or after the command. Every index file of the table is open (for
# CDX/NSX also the second compound file). Needs strace.
# ARTIKEL is small (one page per order); BEWEGUNG has two- and three-level
# trees whose full leaves split on an insert.
# Usage: [TABLE=ARTIKEL|BEWEGUNG] [KINDS="ntx cdx nsx"] [HELD=1 [HELD_N=2000] [STRIDE=50]]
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

# HELD=1: key changes held in exclusive use and written as journaled groups
# (bench_workloads W9, beside CLI, on a table of HELD_N records). Killed at
# each group's journal write and the write after it, at every STRIDE-th
# write, the last write, every journal truncation and the journal's removal;
# after "check --repair" the table must be sound and hold the state of the
# groups written in full before the one killed.
if [ "${HELD:-0}" = 1 ]; then
  bench=$(dirname "$cli")/bench_workloads
  n=${HELD_N:-2000}
  stride=${STRIDE:-50}
  for kind in ${KINDS:-ntx cdx nsx}; do
    opts=(--index "BNAME.${kind^^}" --index "BBETR.${kind^^}")
    rm -rf "$work/base"
    mkdir -p "$work/base"
    for w in W1 W2 W3; do "$bench" "$kind" "$w" "$n" "$work/base" >/dev/null || exit 2; done
    fresh() { rm -rf "$work/t"; cp -r "$work/base" "$work/t"; }
    killed() { # CALL N: W9 killed at the Nth CALL, then repaired; 1 when it ran to the end
      fresh
      { (cd "$work/t" && strace -f -o /dev/null -e trace="$1" -e inject="$1":signal=KILL:when="$2" \
        "$bench" "$kind" W9 "$n" . >/dev/null 2>&1); } 2>/dev/null
      [ $? -eq 137 ] || return 1
      (cd "$work/t" && "$cli" check BIG.DBF "${opts[@]}" --repair >/dev/null 2>&1)
      (cd "$work/t" && "$cli" check BIG.DBF "${opts[@]}" >"$work/check" 2>&1)
      sound=$?
      return 0
    }
    expect() { # WHAT EXPECTED-STATE: after killed()
      local now
      now=$(cd "$work/t" && state BIG.DBF "${opts[@]}")
      if [ $sound -eq 0 ] && [ "$now" = "$2" ]; then
        passed=$((passed + 1))
      else
        bad=$((bad + 1))
        echo "FAIL $kind held changes killed at $1 (check $sound)"
        head -3 "$work/check"
      fi
      tried=$((tried + 1))
    }
    fresh
    before=$(cd "$work/t" && state BIG.DBF "${opts[@]}")
    (cd "$work/t" && strace -f -y -e trace=pwrite64 -o "$work/seq" "$bench" "$kind" W9 "$n" . >/dev/null)
    after=$(cd "$work/t" && state BIG.DBF "${opts[@]}")
    mapfile -t starts < <(grep pwrite64 "$work/seq" | awk '/\.jrn\$>/ { print NR }')
    writes=$(grep -c pwrite64 "$work/seq")
    tried=0
    passed=0
    # held[g]: the state after g groups; killed at its journal write, the next
    # group leaves the one before it.
    held=("$before")
    for ((g = 1; g < ${#starts[@]}; g++)); do
      killed pwrite64 "${starts[g]}"
      held+=("$(cd "$work/t" && state BIG.DBF "${opts[@]}")")
    done
    held+=("$after")
    for w in $(for s in "${starts[@]}"; do echo "$s" $((s + 1)); done; seq "$stride" "$stride" "$writes"; echo "$writes"); do
      g=0
      for s in "${starts[@]}"; do [ "$s" -le "$w" ] && g=$((g + 1)); done
      killed pwrite64 "$w" && expect "pwrite64 #$w" "${held[g - 1]}"
    done
    for ((g = 1; g <= ${#starts[@]}; g++)); do
      killed ftruncate "$g" && expect "ftruncate #$g" "${held[g - 1]}"
    done
    killed unlink 1 && expect "unlink #1" "$after"
    total=$((total + tried))
    printf '%-4s held changes: %d groups, %d writes, killed at %3d system calls, %3d sound and as after the groups before\n' \
      "$kind" "${#starts[@]}" "$writes" "$tried" "$passed"
  done
  echo "kill points: $total, failures: $bad"
  [ $bad -eq 0 ]
  exit
fi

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
