# Sourced by every benchmark: arguments, a private network namespace of the run's own (only
# loopback exists there, like the test suite), TCP_NODELAY, the tools the run needs, and the one
# way every benchmark times, compares and judges korvantis against the DCMTK tool beside it.
#
#   . "$(dirname "$0")/../common.sh"
#   bench_begin DEFAULT_ROUNDS "$@"     # sets BUILD, ROUNDS, HERE, KORVANTIS, GENDICOM, WORK
#   bench_need_tools storescu storescp
#   bench_compare LABEL LIMIT BYTES PREPARE CHECK RUN_KORVANTIS RUN_PEER PEER_NAME
#   bench_end                           # exit 1 when any comparison was over its limit
#
# Results: every comparison prints its rounds and one summary line; when BENCH_RESULTS names a
# file (bench/run-all sets it), it also appends "label|korvantis_ms|peer_ms|ratio|limit|
# korvantis_MBps|peer_MBps|peer" to it.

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
    # On the disk, not in memory: the receivers' writes are part of what is measured.
    WORK=$(mktemp -d "${BENCH_TMPDIR:-/var/tmp}/quillon-bench.XXXXXX")
    BENCH_FAILED=0
    BENCH_PIDS=()
    trap bench_cleanup EXIT
}

bench_need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "bench: $tool (dcmtk) not installed" >&2; exit 1; }
    done
}

# Every server a benchmark started is stopped by its process id, then the scratch directory goes.
# A benchmark may set BENCH_STOP to a function of its own that runs first.
bench_cleanup() {
    if [ -n "${BENCH_STOP:-}" ]; then "$BENCH_STOP" || true; fi
    local pid
    for pid in "${BENCH_PIDS[@]}"; do
        if kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    done
    rm -rf "$WORK"
}

# A port below the kernel's ephemeral range that nothing holds in this namespace.
bench_free_port() {
    local p
    for p in $(shuf -i 10000-32000 -n 200); do
        case " ${BENCH_PORTS:-} " in *" $p "*) continue ;; esac
        if ! (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null; then
            BENCH_PORTS="${BENCH_PORTS:-} $p"
            echo "$p"
            return 0
        fi
    done
    echo "bench: no free port" >&2
    exit 1
}

# Waits (10 s) until the server on port $1 answers a C-ECHO as AE $2.
bench_wait_echo() {
    local _
    for _ in $(seq 1 200); do
        echoscu -aec "${2:-ANY}" 127.0.0.1 "$1" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    echo "bench: nothing answers on port $1" >&2
    exit 1
}

bench_usec() { local t=${EPOCHREALTIME/./}; echo "$((10#$t))"; }

bench_median() {
    printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'
}

# Lets the disk's write-back of earlier rounds finish before the clock starts, so no run pays for
# the writes of the one before it.
bench_settle() {
    sync
    sleep "${1:-0.2}"
}

# Times korvantis and the peer alternately, ROUNDS rounds, after one untimed warm-up each:
# korvantis first in odd rounds, the peer first in even ones (A B, B A, ...).
#   LABEL      what is compared (one table row)
#   LIMIT      the highest ratio korvantis/peer of the medians that passes
#   BYTES      bytes moved by one run (0: no MB/s)
#   PREPARE s  untimed, before every run of side s (korvantis or peer)
#   CHECK s    untimed, after every run of side s; non-zero fails the benchmark
#   RUN_K      the timed korvantis run; RUN_P the timed peer run; non-zero fails the benchmark
#   PEER_NAME  the peer's name in the output
bench_compare() {
    local label=$1 limit=$2 bytes=$3 prepare=$4 check=$5 run_k=$6 run_p=$7 peer=$8
    local ks=() ps=() r t
    echo "== $label: korvantis against $peer, $ROUNDS rounds"
    bench_one() {   # side run -> microseconds of the run
        "$prepare" "$1"
        local t0 t1
        t0=$(bench_usec)
        "$2" || { echo "bench: $label: the $1 run failed" >&2; exit 1; }
        t1=$(bench_usec)
        "$check" "$1" || { echo "bench: $label: the $1 run did not deliver" >&2; exit 1; }
        BENCH_LAST=$((t1 - t0))
    }
    bench_one korvantis "$run_k"
    bench_one peer "$run_p"
    for r in $(seq 1 "$ROUNDS"); do
        if [ $((r % 2)) -eq 1 ]; then
            bench_one korvantis "$run_k"; ks+=("$BENCH_LAST")
            bench_one peer "$run_p"; ps+=("$BENCH_LAST")
        else
            bench_one peer "$run_p"; ps+=("$BENCH_LAST")
            bench_one korvantis "$run_k"; ks+=("$BENCH_LAST")
        fi
        printf '  round %2d: korvantis %9.1f ms   %-9s %9.1f ms\n' "$r" \
            "$(awk -v t="${ks[-1]}" 'BEGIN{print t/1000}')" "$peer" "$(awk -v t="${ps[-1]}" 'BEGIN{print t/1000}')"
    done
    local km pm
    km=$(bench_median "${ks[@]}")
    pm=$(bench_median "${ps[@]}")
    local line
    line=$(awk -v k="$km" -v p="$pm" -v b="$bytes" -v l="$limit" -v label="$label" -v peer="$peer" 'BEGIN {
        ratio = k / p
        kr = b > 0 ? sprintf("%.0f", b / k) : "-"     # bytes per microsecond = MB/s
        pr = b > 0 ? sprintf("%.0f", b / p) : "-"
        printf "%s|%.1f|%.1f|%.3f|%.2f|%s|%s|%s\n", label, k / 1000, p / 1000, ratio, l, kr, pr, peer
    }')
    local ratio over
    IFS='|' read -r _ k_ms p_ms ratio _ k_mbps p_mbps _ <<<"$line"
    over=$(awk -v r="$ratio" -v l="$limit" 'BEGIN {print (r > l) ? 1 : 0}')
    local rate=""
    [ "$bytes" -gt 0 ] && rate=" ($k_mbps MB/s against $p_mbps MB/s)"
    printf '  median: korvantis %s ms, %s %s ms, ratio %.3f (limit %s)%s%s\n' "$k_ms" "$peer" "$p_ms" "$ratio" \
        "$limit" "$rate" "$([ "$over" = 1 ] && echo '  OVER THE LIMIT')"
    [ -n "${BENCH_RESULTS:-}" ] && echo "$line" >>"$BENCH_RESULTS"
    [ "$over" = 1 ] && BENCH_FAILED=1
    return 0
}

bench_end() {
    if [ "$BENCH_FAILED" -ne 0 ]; then
        echo "bench: korvantis is over the limit in at least one comparison" >&2
        exit 1
    fi
    exit 0
}
