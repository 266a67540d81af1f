#!/usr/bin/env bash
# Measures the CPU time and the context switches ohmcurve spends while it only
# samples (every two quiet seconds) over a period, side by side with xload and
# conky doing the same job (when they are installed). Every program runs on an
# X server of its own (a private Xvfb), so the server's CPU time is the
# program's too. Figures are per minute: the client's and its server's CPU in
# milliseconds, and context switches (voluntary and involuntary) summed over
# the client's threads (and the server's, in brackets), then thread by thread
# (a voluntary switch is a sleep, so those count the wake-ups).
#
#   bench/idle_cpu.sh BINARY [SECONDS] [-- OHMCURVE OPTIONS]
#   bench/idle_cpu.sh --runs SECONDS 'NAME BINARY [OPTIONS...]'...
#
# The second form runs several ohmcurve configurations in the same period,
# e.g. 'plain ./ohmcurve' 'nord ./ohmcurve --theme nord'.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

runs=()
if [ "${1:-}" = "--runs" ]; then
    seconds=${2:?usage: bench/idle_cpu.sh --runs SECONDS 'NAME BINARY [OPTIONS...]'...}
    shift 2
    runs=("$@")
else
    binary=${1:?usage: bench/idle_cpu.sh BINARY [SECONDS] [-- OPTIONS]}
    seconds=${2:-60}
    shift $(( $# >= 2 ? 2 : 1 ))
    [ "${1:-}" = "--" ] && shift
    runs=("ohmcurve $binary $*")
fi

pids=""
servers=""
scratch=$(mktemp -d)
trap 'kill $pids 2>/dev/null || true; kill $servers 2>/dev/null || true; rm -rf "$scratch"' EXIT

# Starts one private Xvfb; DISPLAY and XVFB_PID name it.
own_server() {
    start_xvfb 1280x1024x24
    servers="$servers $XVFB_PID"
}

cpu_ns() {  # CPU time of a process, all threads, in nanoseconds
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.0f", s}'
}
switches() {  # voluntary + involuntary context switches, summed over the threads
    cat /proc/"$1"/task/*/status | awk '/^(nonvoluntary|voluntary)_ctxt_switches/ {s += $2} END {print s}'
}
thread_switches() {  # one line per thread: tid name voluntary involuntary
    local t
    for t in /proc/"$1"/task/*; do
        awk -v tid="${t##*/}" '/^Name:/ {n = $2} /^voluntary_ctxt_switches/ {v = $2}
            /^nonvoluntary_ctxt_switches/ {i = $2} END {print tid, n, v, i}' "$t/status"
    done
}

names=() clients=() xservers=()
add() {  # name client-pid server-pid
    names+=("$1"); clients+=("$2"); xservers+=("$3"); pids="$pids $2"
}

for run in "${runs[@]}"; do
    read -r -a words <<<"$run"
    own_server
    "${words[@]:1}" >/dev/null 2>&1 &
    add "${words[0]}" $! "$XVFB_PID"
done
if command -v xload >/dev/null; then
    own_server
    xload -update 2 >/dev/null 2>&1 &
    add xload $! "$XVFB_PID"
fi
if command -v conky >/dev/null; then
    own_server
    conf="$scratch/conky.conf"
    cat >"$conf" <<'CONF'
conky.config = { out_to_x = true, own_window = true, own_window_type = 'normal',
                 update_interval = 2, double_buffer = false, background = false }
conky.text = [[ CPU ${cpu}% ${cpugraph} ]]
CONF
    conky -c "$conf" >/dev/null 2>&1 &
    add conky $! "$XVFB_PID"
fi

# Start-up is not part of the steady state; IDLE_WARMUP=90 starts measuring
# once the history is full (40 samples), when every sample changes the list.
sleep "${IDLE_WARMUP:-3}"
declare -A c0 s0 w0 x0
for i in "${!names[@]}"; do
    c0[$i]=$(cpu_ns "${clients[$i]}")
    s0[$i]=$(cpu_ns "${xservers[$i]}")
    w0[$i]=$(switches "${clients[$i]}")
    x0[$i]=$(switches "${xservers[$i]}")
    thread_switches "${clients[$i]}" >"$scratch/threads.$i"
done
sleep "$seconds"
for i in "${!names[@]}"; do
    c=$(( $(cpu_ns "${clients[$i]}") - ${c0[$i]} ))
    s=$(( $(cpu_ns "${xservers[$i]}") - ${s0[$i]} ))
    w=$(( $(switches "${clients[$i]}") - ${w0[$i]} ))
    x=$(( $(switches "${xservers[$i]}") - ${x0[$i]} ))
    awk -v n="${names[$i]}" -v c="$c" -v s="$s" -v w="$w" -v x="$x" -v secs="$seconds" 'BEGIN {
        f = 60 / secs
        printf "%-12s client %6.1f  server %6.1f  total %6.1f ms/min, %5.0f context switches/min (server %.0f)\n",
            n, c * f / 1e6, s * f / 1e6, (c + s) * f / 1e6, w * f, x * f }'
    thread_switches "${clients[$i]}" | awk -v secs="$seconds" '
        NR == FNR { v[$1] = $3; iv[$1] = $4; next }
        { printf "    thread %-7s %-15s %5.1f wake-ups/min, %5.1f involuntary/min\n", $1, $2,
              ($3 - v[$1]) * 60 / secs, ($4 - iv[$1]) * 60 / secs }' "$scratch/threads.$i" -
done
