# Sourced by every benchmark: arguments, a private network namespace of the run's own (only
# loopback exists there, like the test suite), TCP_NODELAY, and the tools the run needs.
#
#   . "$(dirname "$0")/../common.sh"
#   bench_begin DEFAULT_ROUNDS "$@"     # sets BUILD, ROUNDS, HERE, KORVANTIS, GENDICOM
#   bench_need_tools storescu storescp

bench_begin() {
    local default_rounds=$1
    shift
    BUILD=${1:-build}
    ROUNDS=${2:-$default_rounds}
    HERE=$(cd "$(dirname "$0")/../.." && pwd)
    case "$BUILD" in /*) ;; *) BUILD=$HERE/$BUILD ;; esac

    if [ -z "${QUILLON_IN_NETNS:-}" ] && unshare -n true 2>/dev/null; then
        exec unshare -n env QUILLON_IN_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$BUILD" "$ROUNDS"
    fi
    [ -n "${QUILLON_IN_NETNS:-}" ] || echo "bench: no private network namespace; using the host's loopback"
    export TCP_NODELAY=1

    KORVANTIS=$BUILD/bin/korvantis
    GENDICOM=$BUILD/bin/gendicom
    local tool
    for tool in "$KORVANTIS" "$GENDICOM"; do
        [ -x "$tool" ] || { echo "bench: $tool not built" >&2; exit 1; }
    done
}

bench_need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "bench: $tool (dcmtk) not installed" >&2; exit 1; }
    done
}
