# Shared by scripts/fuzz and scripts/replay-corpora: the clang build of the
# fuzz targets. Expects scripts/common.sh to be sourced and the current
# directory to be the source tree.

FUZZ_BUILD=${OHM_FUZZ_BUILD:-build/fuzz}

ensure_fuzz_packages() {
    ensure_packages clang-14 libclang-rt-14-dev zlib1g-dev cmake ninja-build libx11-dev xvfb xfonts-base
}

# Configures and builds the fuzz targets, warnings failing the build; the
# build log is shown only when the build fails.
build_fuzzers() {
    local log
    log=$(mktemp)
    if ! cmake -S . -B "$FUZZ_BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOHM_BUILD_FUZZ=ON -DOHM_BUILD_TESTS=OFF \
        -DOHM_BUILD_BENCH=OFF -DOHM_WERROR=ON >"$log" 2>&1; then
        cat "$log" >&2; rm -f "$log"; return 1
    fi
    if ! cmake --build "$FUZZ_BUILD" --target ohm_fuzzers -- -j4 >"$log" 2>&1; then
        cat "$log" >&2; rm -f "$log"; return 1
    fi
    rm -f "$log"
}

# The target names: one per fuzz/<name>_fuzz.cpp.
fuzz_targets() {
    local src
    for src in fuzz/*_fuzz.cpp; do
        src=${src##*/}
        echo "${src%_fuzz.cpp}"
    done
}
