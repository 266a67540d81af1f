#!/usr/bin/env bash
# Runs the per-sample split (bench/sample_split_bench.cpp) on a private Xvfb,
# in the plain look and in a rounded one, with the server's CPU time.
# Usage: bench/sample_split.sh BENCH_BINARY [THEME]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
binary=${1:?usage: bench/sample_split.sh BENCH_BINARY [THEME]}
theme=${2:-nord}
trap stop_xvfb EXIT
for look in plain "$theme"; do
    start_xvfb 1280x1024x24
    echo "== $look"
    if [ "$look" = plain ]; then
        OHM_XSERVER_PID=$XVFB_PID "$binary" --benchmark_min_time=1
    else
        OHM_XSERVER_PID=$XVFB_PID OHM_BENCH_THEME=$look "$binary" --benchmark_min_time=1
    fi
    stop_xvfb
done
