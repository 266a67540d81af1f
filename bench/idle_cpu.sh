#!/usr/bin/env bash
# Measures the CPU time and the context switches ohmcurve spends while it only
# samples (every two quiet seconds) over a period, side by side with xload and
# conky doing the same job on the same private Xvfb. Context switches are
# voluntary and involuntary ones summed over all threads, per minute.
# Usage: bench/idle_cpu.sh BINARY [SECONDS] [-- OHMCURVE OPTIONS]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

binary=${1:?usage: bench/idle_cpu.sh BINARY [SECONDS] [-- OPTIONS]}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
[ "${1:-}" = "--" ] && shift

trap 'kill $pids 2>/dev/null || true; stop_xvfb' EXIT
start_xvfb 1280x1024x24
pids=""

cpu_ticks() {  # utime + stime of a process, in clock ticks
    awk '{print $14 + $15}' "/proc/$1/stat"
}
rss_kb() {
    awk '/^VmRSS/ {print $2}' "/proc/$1/status"
}
switches() {  # voluntary + involuntary context switches, summed over the threads
    cat /proc/"$1"/task/*/status | awk '/^(nonvoluntary|voluntary)_ctxt_switches/ {s += $2} END {print s}'
}

"$binary" "$@" >/dev/null &
ohm=$!
pids="$ohm"
others=()
if command -v xload >/dev/null; then
    xload -update 2 >/dev/null 2>&1 &
    others+=("xload:$!"); pids="$pids $!"
fi
if command -v conky >/dev/null; then
    conf=$(mktemp)
    cat >"$conf" <<'CONF'
conky.config = { out_to_x = true, own_window = true, own_window_type = 'normal',
                 update_interval = 2, double_buffer = false, background = false }
conky.text = [[ CPU ${cpu}% ${cpugraph} ]]
CONF
    conky -c "$conf" >/dev/null 2>&1 &
    others+=("conky:$!"); pids="$pids $!"
fi
sleep 3  # start-up is not part of the steady state
declare -A start switched
start[ohmcurve]=$(cpu_ticks "$ohm")
switched[ohmcurve]=$(switches "$ohm")
for entry in "${others[@]}"; do
    start[${entry%%:*}]=$(cpu_ticks "${entry#*:}")
    switched[${entry%%:*}]=$(switches "${entry#*:}")
done
sleep "$seconds"
hz=$(getconf CLK_TCK)
report() {  # name pid
    local used=$(( $(cpu_ticks "$2") - ${start[$1]} ))
    local switches_made=$(( $(switches "$2") - ${switched[$1]} ))
    awk -v n="$1" -v t="$used" -v hz="$hz" -v s="$seconds" -v rss="$(rss_kb "$2")" -v cs="$switches_made" \
        'BEGIN { printf "%-9s cpu %.3f s over %d s (%.4f %% of one core), rss %d kB, %.0f context switches/min\n", n, t / hz, s, 100 * t / hz / s, rss, 60 * cs / s }'
}
report ohmcurve "$ohm"
for entry in "${others[@]}"; do report "${entry%%:*}" "${entry#*:}"; done
