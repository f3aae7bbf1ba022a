#!/usr/bin/env bash
# Runs the workloads W1-W9 (bench_workloads) side by side with another xBase
# runtime's workload program that takes the same arguments and prints the same
# line (ms=<timed part> check=<count>). Per kind and workload the two run
# alternately, each in its own folder of the same layout, each under
# /usr/bin/time; prints a Markdown table with wall ms of the timed part, CPU
# seconds and peak memory of the whole process, and the ratios ours/other.
#
#   bench/compare_workloads.sh OTHER_BIN N DIR [KINDS]
#
# KINDS defaults to "ntx cdx nsx". WORKLOADS="W9" runs only those (the ones
# left out must have filled DIR before). REPEAT=R runs every pair R times and
# reports the medians. OURS=path chooses our binary (default
# build/bin/bench_workloads beside this script). DIR is filled with
# DIR/<kind>/ours and DIR/<kind>/other (W9 works on fresh copies).
set -euo pipefail

if [ $# -lt 3 ] || [ $# -gt 4 ]; then
    echo "usage: $0 OTHER_BIN N DIR [KINDS]" >&2
    exit 2
fi
other=$1
n=$2
dir=$3
kinds=${4:-ntx cdx nsx}
repeat=${REPEAT:-1}
root=$(cd "$(dirname "$0")/.." && pwd)
ours=${OURS:-$root/build/bin/bench_workloads}
for bin in "$ours" "$other"; do
    [ -x "$bin" ] || { echo "not executable: $bin" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (package time)" >&2; exit 2; }

mkdir -p "$dir"
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT

# run BIN KIND W FOLDER -> "ms check wall_s user_s sys_s rss_kb" (ms "-" on failure)
run() {
    local bin=$1 kind=$2 w=$3 folder=$4 work=$4
    if [ "$w" = W9 ]; then
        # W9 changes table and indexes: always on a fresh copy.
        work=$folder.w9
        rm -rf "$work"
        cp -r "$folder" "$work"
    fi
    local out=$log/out time=$log/time
    if /usr/bin/time -f '%e %U %S %M' -o "$time" "$bin" "$kind" "$w" "$n" "$work" >"$out" 2>"$log/err"; then
        local ms check
        ms=$(sed -n 's/.*ms=\([0-9.]*\).*/\1/p' "$out" | tail -1)
        check=$(sed -n 's/.*check=\([0-9-]*\).*/\1/p' "$out" | tail -1)
        echo "${ms:--} ${check:--} $(tail -1 "$time")"
    else
        echo "failed: $bin $kind $w: $(head -c 300 "$log/err")" >&2
        echo "- - $(tail -1 "$time")"
    fi
    [ "$w" = W9 ] && rm -rf "$work"
    return 0
}

# median of the arguments (numbers; "-" when any is "-")
median() {
    local v
    for v in "$@"; do [ "$v" = - ] && { echo -; return; }; done
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }
fmt() { awk -v v="$1" -v d="$2" 'BEGIN { if (v == "-") print "-"; else printf "%.*f", d, v }'; }
mb() { awk -v v="$1" 'BEGIN { if (v == "-" || v == "") print "-"; else printf "%.1f", v / 1024 }'; }

echo "Workloads W1-W9, N=$n, $(date -u '+%Y-%m-%d %H:%M UTC'), load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "ours: $ours; other: $other; repeats: $repeat (medians)"
echo
echo "| kind | W | ours ms | other ms | ratio | ours CPU s | other CPU s | CPU ratio | ours RSS MB | other RSS MB | check ours / other |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"
for kind in $kinds; do
    mine=$dir/$kind/ours
    theirs=$dir/$kind/other
    mkdir -p "$mine" "$theirs"
    for w in ${WORKLOADS:-W1 W2 W3 W4 W5 W6 W7 W8 W9}; do
        oms=() ocpu=() orss=() tms=() tcpu=() trss=()
        ocheck=- tcheck=-
        for ((i = 0; i < repeat; i++)); do
            read -r ms check _ user sys rss < <(run "$ours" "$kind" "$w" "$mine")
            oms+=("$ms") ocpu+=("$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')") orss+=("$rss")
            ocheck=$check
            read -r ms check _ user sys rss < <(run "$other" "$kind" "$w" "$theirs")
            tms+=("$ms") tcpu+=("$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')") trss+=("$rss")
            tcheck=$check
        done
        om=$(median "${oms[@]}") tm=$(median "${tms[@]}")
        oc=$(median "${ocpu[@]}") tc=$(median "${tcpu[@]}")
        orm=$(median "${orss[@]}") trm=$(median "${trss[@]}")
        echo "| $kind | $w | $(fmt "$om" 1) | $(fmt "$tm" 1) | $(ratio "$om" "$tm") | $(fmt "$oc" 2) | $(fmt "$tc" 2) | $(ratio "$oc" "$tc") | $(mb "$orm") | $(mb "$trm") | $ocheck / $tcheck |"
    done
done
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
