#!/usr/bin/env bash
# The long runs of the whole window, in the plain and the rounded look:
#   1. 100 000 redraws driven by pointer motion and 10 000 samples taken
#      through the Refresh button, with the resident memory sampled: after
#      the warm-up it may only grow within the caches' bounds, and a late
#      redraw costs the same X requests as an early one;
#   2. a shorter run under valgrind memcheck: no invalid access, no
#      definitely lost block.
#
#   bench/long_run.sh [REDRAWS [SAMPLES [VALGRIND_REDRAWS [VALGRIND_SAMPLES]]]]
#
# Defaults: 100000 10000 1000 100. It builds the test program in
# build/long-run (or $OHM_LONG_BUILD) and runs it on a private Xvfb. The
# short version of the same cases runs in the normal test suite
# (LongRunTest in tests/app/long_run_test.cpp). Expect about ten minutes:
# a rounded redraw takes some 5 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

redraws=${1:-100000}
samples=${2:-10000}
vg_redraws=${3:-1000}
vg_samples=${4:-100}
build=${OHM_LONG_BUILD:-build/long-run}

ensure_packages g++ cmake ninja-build libx11-dev googletest libgtest-dev xvfb xfonts-base valgrind
log=$(mktemp)
supp=$(mktemp)
trap 'rm -f "$log" "$supp"; stop_xvfb' EXIT
if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOHM_BUILD_BENCH=OFF >"$log" 2>&1 ||
        { cat "$log"; exit 1; }
fi
cmake --build "$build" --target long_run_test -- -j4 >"$log" 2>&1 || { cat "$log"; exit 1; }

start_xvfb 1280x1024x24

status=0
echo "== long run: $redraws redraws, $samples samples per look"
OHM_LONG_REDRAWS=$redraws OHM_LONG_SAMPLES=$samples \
    "$build/tests/long_run_test" | grep -E '^\[ memory|^\[ +(OK|FAILED|PASSED) ' || status=1

echo "== valgrind memcheck: $vg_redraws redraws, $vg_samples samples per look"
# Only definite leaks count. The fonts the styles load stay with the display
# until exit; the cache that points to them is torn down by the static
# destructors before valgrind looks, so their XFontStruct shows up as lost.
cat >"$supp" <<'SUPP'
{
   fonts-kept-until-exit
   Memcheck:Leak
   match-leak-kinds: definite
   fun:malloc
   obj:*libX11.so*
   fun:XLoadQueryFont
}
SUPP
if OHM_LONG_REDRAWS=$vg_redraws OHM_LONG_SAMPLES=$vg_samples OHM_LONG_NO_RSS=1 \
    valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite --suppressions="$supp" \
    --error-exitcode=99 "$build/tests/long_run_test" >"$log" 2>&1; then
    grep -E '^\[ memory|ERROR SUMMARY|definitely lost|indirectly lost|possibly lost|still reachable|suppressed:' "$log" || true
else
    cat "$log"
    status=1
fi
exit "$status"
