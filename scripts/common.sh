# Shared by scripts/run and scripts/test: package installs and Xvfb handling.

# Installs the Debian packages that are not installed yet (apt-get update
# first, and only when something is missing).
ensure_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq >/dev/null
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Configures and builds a tree quietly; prints the build log on failure.
# BUILD_TARGETS, when set, limits the build to those targets.
build_tree() {
    local dir=$1
    shift
    local log
    log=$(mktemp)
    if ! cmake -S . -B "$dir" -G Ninja "$@" >"$log" 2>&1; then
        cat "$log"; rm -f "$log"; return 1
    fi
    local targets=()
    [ -n "${BUILD_TARGETS:-}" ] && targets=(--target ${BUILD_TARGETS})
    if ! cmake --build "$dir" "${targets[@]}" >"$log" 2>&1; then
        cat "$log"; rm -f "$log"; return 1
    fi
    rm -f "$log"
}

# Starts a private Xvfb on a free display (chosen by the server itself through
# -displayfd) and exports DISPLAY; XVFB_PID holds its process id. The server
# gets SIGTERM when this shell dies, even by a signal no trap sees.
start_xvfb() {
    local screen=${1:-1280x1024x24}
    local out
    out=$(mktemp)
    local pdeath=()
    command -v setpriv >/dev/null && pdeath=(setpriv --pdeathsig TERM)
    "${pdeath[@]}" Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$out" >/dev/null 2>&1 &
    XVFB_PID=$!
    local i
    for i in $(seq 1 100); do
        [ -s "$out" ] && break
        kill -0 "$XVFB_PID" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -s "$out" ]; then
        rm -f "$out"; echo "error: Xvfb did not start" >&2; return 1
    fi
    export DISPLAY=":$(tr -d '\n' <"$out")"
    rm -f "$out"
}

stop_xvfb() {
    if [ -n "${XVFB_PID:-}" ]; then
        kill "$XVFB_PID" 2>/dev/null || true
        wait "$XVFB_PID" 2>/dev/null || true
        XVFB_PID=""
    fi
}

# True when $DISPLAY names a local X server whose socket exists, or a remote one.
display_reachable() {
    [ -n "${DISPLAY:-}" ] || return 1
    case "$DISPLAY" in
        :*|unix:*)
            local n=${DISPLAY#*:}
            n=${n%%.*}
            [ -S "/tmp/.X11-unix/X$n" ] ;;
        *) return 0 ;;
    esac
}
