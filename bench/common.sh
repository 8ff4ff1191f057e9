# Sourced by every benchmark: arguments, a private network namespace of the run's own (only
# loopback exists there, like the test suite), TCP_NODELAY, the tools the run needs, and the one
# way every benchmark times, compares and judges korvantis against the DCMTK tool beside it.
#
#   . "$(dirname "$0")/../common.sh"
#   bench_begin DEFAULT_ROUNDS "$@"     # sets BUILD, ROUNDS, HERE, KORVANTIS, GENDICOM, WORK
#   bench_need_tools storescu storescp
#   bench_compare LABEL LIMIT BYTES PREPARE CHECK RUN_KORVANTIS RUN_PEER PEER_NAME
#   bench_end                           # exit 1 when any comparison was over its limit
#   bench_same_data_sets SENT RECEIVED  # untimed, in a CHECK: every data set stored as sent
#   "$WORK/timed_run" OUTPUT PROGRAM ... # one program timed as the control runs korvantis
#                                       # (bench/timed_run.c), for a RUN that sets BENCH_RUN_US
#
# Pinned and under load (for every benchmark and bench/run-all), set in the environment:
#   BENCH_CPUS=6,7     the whole benchmark (servers, senders, peers, korvantis and the DCMTK tools)
#                      runs on these CPUs only (taskset -c; a list as taskset takes it)
#   BENCH_LOAD=1       while the comparisons run, one busy loop per CPU of that set, each pinned to
#                      its CPU at normal priority (a shell loop doing nothing else), so that every
#                      process of the benchmark shares its processor with a program that always
#                      wants it; without BENCH_CPUS, one per CPU of the machine
#
# Results: every comparison prints its rounds and one summary line; when BENCH_RESULTS names a
# file (bench/run-all sets it), it also appends "label|korvantis_ms|peer_ms|ratio|limit|
# korvantis_MBps|peer_MBps|peer" to it. A comparison that moves bytes also prints what a page fault
# cost before and after it (bench/pagefault.c), and appends it as "|fault_us_before-after".

bench_begin() {
    local default_rounds=$1
    shift
    BUILD=${1:-build}
    ROUNDS=${2:-$default_rounds}
    HERE=$(cd "$(dirname "$0")/../.." && pwd)
    case "$BUILD" in /*) ;; *) BUILD=$HERE/$BUILD ;; esac

    # The pinning first: the network namespace's shell and all it starts inherit it.
    if [ -n "${BENCH_CPUS:-}" ] && [ "${QUILLON_BENCH_PINNED:-}" != "$BENCH_CPUS" ]; then
        exec env QUILLON_BENCH_PINNED="$BENCH_CPUS" taskset -c "$BENCH_CPUS" "$0" "$BUILD" "$ROUNDS"
    fi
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
    BENCH_LOAD_PIDS=()
    trap bench_cleanup EXIT
    cc -O2 -o "$WORK/dataset_cmp" "$HERE/bench/dataset_cmp.c" || { echo "bench: cannot build dataset_cmp" >&2; exit 1; }
    cc -O2 -o "$WORK/pagefault" "$HERE/bench/pagefault.c" || { echo "bench: cannot build pagefault" >&2; exit 1; }
    cc -O2 -o "$WORK/timed_run" "$HERE/bench/timed_run.c" || { echo "bench: cannot build timed_run" >&2; exit 1; }
}

# What a page fault costs now (bench/pagefault.c): a receiver that takes fresh memory for every
# object of 100 MB pays it 24,400 times an object, and on this kind of machine it moves with the
# host by a factor of 50. Printed beside every figure that depends on it.
bench_fault_cost() {
    "$WORK/pagefault" | sed -n 's/^page fault: \([0-9.]*\) us.*/\1/p'
}

# What the run is pinned to and loaded with, for the headers: "" when neither.
bench_setting() {
    local cpus
    cpus=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
    [ -n "${BENCH_CPUS:-}" ] && printf ', pinned to CPUs %s' "$cpus"
    [ "${BENCH_LOAD:-0}" != 0 ] && printf ', a busy loop on each of CPUs %s' "$cpus"
    return 0
}

# "0-2,5" -> "0 1 2 5"
bench_cpu_list() {
    local part parts cpu out=()
    IFS=, read -ra parts <<<"$1"
    for part in "${parts[@]}"; do
        if [[ $part == *-* ]]; then
            for ((cpu = ${part%-*}; cpu <= ${part#*-}; cpu++)); do out+=("$cpu"); done
        else
            out+=("$part")
        fi
    done
    echo "${out[@]}"
}

# The background load of BENCH_LOAD (see the header): started once, before the first comparison,
# so the preparation of the data does not run under it; stopped by bench_cleanup.
bench_load_start() {
    [ "${BENCH_LOAD:-0}" != 0 ] && [ ${#BENCH_LOAD_PIDS[@]} -eq 0 ] || return 0
    local cpu
    for cpu in $(bench_cpu_list "$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)"); do
        taskset -c "$cpu" bash -c 'while :; do :; done' &
        BENCH_LOAD_PIDS+=($!)
        BENCH_PIDS+=($!)
    done
}

bench_load_stop() {
    local pid
    for pid in "${BENCH_LOAD_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    BENCH_LOAD_PIDS=()
}

# Untimed, after a run: every file in RECEIVED holds the data set of the file sent with its SOP
# instance UID, byte for byte after the meta header, and every file sent was stored once. The
# faults name the files (bench/dataset_cmp.c).
bench_same_data_sets() {
    "$WORK/dataset_cmp" "$1" "$2"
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
#   LIMIT      the highest ratio korvantis/peer of the medians that passes; "-" for a row shown
#              for information only, which nothing fails
#   BYTES      bytes moved by one run (0: no MB/s)
#   PREPARE s  untimed, before every run of side s (korvantis or peer)
#   CHECK s    untimed, after every run of side s; non-zero fails the benchmark
#   RUN_K      the timed korvantis run; RUN_P the timed peer run; non-zero fails the benchmark.
#              A run that times itself (a call inside a program that keeps running, timed there,
#              or a program timed by timed_run) sets BENCH_RUN_US to its microseconds: that
#              counts instead of the script's clock
#   PEER_NAME  the peer's name in the output
bench_compare() {
    local label=$1 limit=$2 bytes=$3 prepare=$4 check=$5 run_k=$6 run_p=$7 peer=$8
    local ks=() ps=() r t fault_before=""
    bench_load_start
    [ "$bytes" -gt 0 ] && fault_before=$(bench_fault_cost)
    echo "== $label: korvantis against $peer, $ROUNDS rounds"
    bench_one() {   # side run -> microseconds of the run
        "$prepare" "$1"
        local t0 t1
        BENCH_RUN_US=""
        t0=$(bench_usec)
        "$2" || { echo "bench: $label: the $1 run failed" >&2; exit 1; }
        t1=$(bench_usec)
        "$check" "$1" || { echo "bench: $label: the $1 run did not deliver what was sent" >&2; exit 1; }
        BENCH_LAST=${BENCH_RUN_US:-$((t1 - t0))}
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
        lf = l == "-" ? "-" : sprintf("%.2f", l)
        printf "%s|%.1f|%.1f|%.3f|%s|%s|%s|%s\n", label, k / 1000, p / 1000, ratio, lf, kr, pr, peer
    }')
    local ratio over
    IFS='|' read -r _ k_ms p_ms ratio _ k_mbps p_mbps _ <<<"$line"
    over=$(awk -v r="$ratio" -v l="$limit" 'BEGIN {print (l != "-" && r > l) ? 1 : 0}')
    local rate=""
    if [ "$bytes" -gt 0 ]; then
        local fault_after
        fault_after=$(bench_fault_cost)
        rate=" ($k_mbps MB/s against $p_mbps MB/s; a page fault $fault_before us before, $fault_after us after)"
        line="$line|$fault_before-$fault_after"
    fi
    printf '  median: korvantis %s ms, %s %s ms, ratio %.3f (%s)%s%s\n' "$k_ms" "$peer" "$p_ms" "$ratio" \
        "$([ "$limit" = - ] && echo 'no limit: for information' || echo "limit $limit")" "$rate" \
        "$([ "$over" = 1 ] && echo '  OVER THE LIMIT')"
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
