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
#   bench_host HOST ...                 # a host of the control, slowed with korvantis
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
# korvantis_MBps|peer_MBps|peer|fault_us_before-after|repeated|other_pct|writer_MBps|
# loopback_MBps|floor_ratio|floor_limit" to it ("-" where a field does not apply). A comparison
# that moves bytes prints what a page fault cost before and after it (bench/pagefault.c).
#
# Noise and a slowed build (see bench_compare and bench_slow_setup):
#   BENCH_NOISE_MAX=10     a pinned round in which other programs took more than this percentage
#   BENCH_NOISE_RETRIES=3  of the CPUs' time is done again, at most this many times
#   BENCH_SLOW=1.25        korvantis made 1.25 times slower; the script then exits 1 unless every
#                          judged row is over its limit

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
    BENCH_FAILED=0 BENCH_ROWS=0 BENCH_OVER=0
    BENCH_WITHIN=()
    BENCH_PIDS=()
    BENCH_LOAD_PIDS=()
    trap bench_cleanup EXIT
    cc -O2 -o "$WORK/dataset_cmp" "$HERE/bench/dataset_cmp.c" || { echo "bench: cannot build dataset_cmp" >&2; exit 1; }
    cc -O2 -o "$WORK/pagefault" "$HERE/bench/pagefault.c" || { echo "bench: cannot build pagefault" >&2; exit 1; }
    cc -O2 -o "$WORK/timed_run" "$HERE/bench/timed_run.c" || { echo "bench: cannot build timed_run" >&2; exit 1; }
    local helper
    for helper in cpu_account plain_write loopback; do
        cc -O2 -o "$WORK/$helper" "$HERE/bench/$helper.c" || { echo "bench: cannot build $helper" >&2; exit 1; }
    done
    BENCH_CPU_SET=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
    BENCH_CPU_COUNT=$(bench_cpu_list "$BENCH_CPU_SET" | wc -w)
    BENCH_HZ=$(getconf CLK_TCK)
    BENCH_ROOT_PID=$$
    bench_slow_setup
}

# A slowed run (BENCH_SLOW=1.25): the benchmark runs korvantis through bench/slow_run.c, which
# makes it take that many times its time, and a host of the control gets the preload that does the
# same to the korvantis the control runs (BENCH_HOST_ENV, for env). Nothing of the product changes.
BENCH_HOST_ENV=()
bench_host() {
    if [ ${#BENCH_HOST_ENV[@]} -gt 0 ]; then env "${BENCH_HOST_ENV[@]}" "$@"; else "$@"; fi
}
bench_slow_setup() {
    [ -n "${BENCH_SLOW:-}" ] || return 0
    awk -v f="$BENCH_SLOW" 'BEGIN {exit !(f >= 1)}' || { echo "bench: BENCH_SLOW must be 1 or more" >&2; exit 1; }
    cc -O2 -o "$WORK/slow_run" "$HERE/bench/slow_run.c" || { echo "bench: cannot build slow_run" >&2; exit 1; }
    cc -O2 -shared -fPIC -o "$WORK/slow_preload.so" "$HERE/bench/slow_preload.c" -ldl ||
        { echo "bench: cannot build slow_preload" >&2; exit 1; }
    export BENCH_SLOW BENCH_SLOW_PROGRAM=$KORVANTIS BENCH_SLOW_PRELOAD=$WORK/slow_preload.so
    KORVANTIS=$WORK/slow_run
    BENCH_HOST_ENV=(LD_PRELOAD="$WORK/slow_preload.so" BENCH_SLOW_ROLE=host)
    echo "bench: a slowed run: korvantis takes $BENCH_SLOW times its time (bench/slow_run.c); every row must fail"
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

# The limit of a row: bench/limits names it where it is not the benchmark's own (the rows where
# korvantis is far ahead of the tool, so that a build 25 % slower still fails them), and gives the
# 100 MB rows their limit against what the disk and the loopback take. Prints "TOOL FLOOR".
bench_limit() {
    local label=$1 default=$2 l t f
    while IFS='|' read -r l t f; do
        case "$l" in '#'* | '') continue ;; esac
        [ "$l" = "$label" ] && { echo "$t ${f:--}"; return 0; }
    done <"$HERE/bench/limits"
    echo "$default -"
}

# The CPU time of this moment (bench/cpu_account.c) on the CPUs the benchmark may use.
bench_cpu_now() {
    "$WORK/cpu_account" "$BENCH_CPU_SET" "$BENCH_ROOT_PID" "${BENCH_LOAD_PIDS[@]}"
}
# The share of the CPUs' time between two moments (and the wall time in microseconds) that other
# programs took (with what the host took from them): what was busy, less the benchmark's own
# processes and its busy loops. Prints a percentage (at most 100: the ticks of a run of a few tens of
# milliseconds are coarse).
bench_other_share() {
    awk -v a="$1" -v b="$2" -v us="$3" -v n="$BENCH_CPU_COUNT" -v hz="$BENCH_HZ" 'BEGIN {
        split(a, x, " "); split(b, y, " ")
        other = (y[1] - x[1]) + (y[2] - x[2]) - (y[3] - x[3]) - (y[4] - x[4])
        if (other < 0) other = 0
        cap = us / 1e6 * hz * n
        share = cap > 0 ? 100 * other / cap : 0
        # Clock ticks of 10 ms: a short run can count a tick more than it had.
        printf "%.1f\n", (share > 100 ? 100 : share)
    }'
}

# Times korvantis and the peer alternately, ROUNDS rounds, after one untimed warm-up each:
# korvantis first in odd rounds, the peer first in even ones (A B, B A, ...).
#   LABEL      what is compared (one table row)
#   LIMIT      the highest ratio korvantis/peer of the medians that passes; "-" for a row shown
#              for information only, which nothing fails; bench/limits may set another
#   BYTES      bytes moved by one run (0: no MB/s)
#   PREPARE s  untimed, before every run of side s (korvantis or peer)
#   CHECK s    untimed, after every run of side s; non-zero fails the benchmark
#   RUN_K      the timed korvantis run; RUN_P the timed peer run; non-zero fails the benchmark.
#              A run that times itself (a call inside a program that keeps running, timed there,
#              or a program timed by timed_run) sets BENCH_RUN_US to its microseconds: that
#              counts instead of the script's clock
#   PEER_NAME  the peer's name in the output
# With BENCH_FLOOR set to the directory of the files one run sends, every round also times what
# the output file system takes (the same bytes written by bench/plain_write.c, page cache, no sync)
# and what one loopback connection carries (bench/loopback.c, the same number of bytes); the row
# then also gives korvantis' time against the slower of the two, judged by bench/limits.
#
# Noise: every run records the share of the CPUs' time that other programs took meanwhile. When
# the run is pinned (BENCH_CPUS) and either run of a round has more than BENCH_NOISE_MAX percent
# (default 10) of it, the round is done again, up to BENCH_NOISE_RETRIES times (default 3), and the
# output says so. Judged on the medians of at least 7 rounds; fewer are shown, not judged.
bench_compare() {
    local label=$1 limit=$2 bytes=$3 prepare=$4 check=$5 run_k=$6 run_p=$7 peer=$8
    local ks=() ps=() ws=() ls=() kos=() pos=() r t fault_before="" floor_limit
    read -r limit floor_limit <<<"$(bench_limit "$label" "$limit")"
    local floor=${BENCH_FLOOR:-}
    bench_load_start
    [ "$bytes" -gt 0 ] && fault_before=$(bench_fault_cost)
    echo "== $label: korvantis against $peer, $ROUNDS rounds${floor:+, with the plain writer and the loopback}"
    bench_one() {   # side run -> BENCH_LAST: microseconds of the run; BENCH_OTHER: other programs' %
        "$prepare" "$1"
        local t0 t1 c0 c1 s0 s1
        BENCH_RUN_US=""
        # The CPUs' account spans the two readings, so its share is of the time between them.
        s0=$(bench_usec)
        c0=$(bench_cpu_now)
        t0=$(bench_usec)
        "$2" || { echo "bench: $label: the $1 run failed" >&2; exit 1; }
        t1=$(bench_usec)
        c1=$(bench_cpu_now)
        s1=$(bench_usec)
        "$check" "$1" || { echo "bench: $label: the $1 run did not deliver what was sent" >&2; exit 1; }
        BENCH_LAST=${BENCH_RUN_US:-$((t1 - t0))}
        BENCH_OTHER=$(bench_other_share "$c0" "$c1" $((s1 - s0)))
    }
    floor_prepare() { mkdir -p "$WORK/plain" && find "$WORK/plain" -mindepth 1 -delete && bench_settle; }
    floor_check() { return 0; }
    run_writer() {
        local out
        out=$("$WORK/plain_write" "$floor" "$WORK/plain") || return 1
        BENCH_RUN_US=${out%% *}
    }
    run_loopback() {
        local out
        out=$("$WORK/loopback" "$bytes") || return 1
        BENCH_RUN_US=$(echo "$out" | awk '{for (i = 1; i <= NF; i++) if ($i == "in") {printf "%.0f\n", $(i + 1) * 1e6; exit}}')
    }
    bench_one korvantis "$run_k"
    bench_one peer "$run_p"
    local max_other=${BENCH_NOISE_MAX:-10} retries=${BENCH_NOISE_RETRIES:-3} repeated=0 attempt k p ko po w l
    for r in $(seq 1 "$ROUNDS"); do
        for ((attempt = 0; ; attempt++)); do
            if [ $((r % 2)) -eq 1 ]; then
                bench_one korvantis "$run_k"; k=$BENCH_LAST ko=$BENCH_OTHER
                bench_one peer "$run_p"; p=$BENCH_LAST po=$BENCH_OTHER
            else
                bench_one peer "$run_p"; p=$BENCH_LAST po=$BENCH_OTHER
                bench_one korvantis "$run_k"; k=$BENCH_LAST ko=$BENCH_OTHER
            fi
            local noisy
            noisy=$(awk -v a="$ko" -v b="$po" -v m="$max_other" 'BEGIN {print ((a > m || b > m) ? 1 : 0)}')
            [ -n "${BENCH_CPUS:-}" ] && [ "$noisy" = 1 ] && [ "$attempt" -lt "$retries" ] || break
            printf '  round %2d: korvantis %9.1f ms   %-9s %9.1f ms   other programs %5.1f %% / %5.1f %%: repeated\n' "$r" \
                "$(awk -v t="$k" 'BEGIN{print t/1000}')" "$peer" "$(awk -v t="$p" 'BEGIN{print t/1000}')" "$ko" "$po"
            repeated=$((repeated + 1))
        done
        ks+=("$k") ps+=("$p") kos+=("$ko") pos+=("$po")
        local refs=""
        if [ -n "$floor" ]; then
            prepare=floor_prepare check=floor_check
            bench_one writer run_writer; w=$BENCH_LAST
            bench_one loopback run_loopback; l=$BENCH_LAST
            prepare=$4 check=$5
            ws+=("$w") ls+=("$l")
            refs=$(printf '   writer %7.1f ms   loopback %7.1f ms' "$(awk -v t="$w" 'BEGIN{print t/1000}')" "$(awk -v t="$l" 'BEGIN{print t/1000}')")
        fi
        printf '  round %2d: korvantis %9.1f ms   %-9s %9.1f ms   other programs %5.1f %% / %5.1f %%%s\n' "$r" \
            "$(awk -v t="$k" 'BEGIN{print t/1000}')" "$peer" "$(awk -v t="$p" 'BEGIN{print t/1000}')" "$ko" "$po" "$refs"
    done
    local km pm wm="" lm="" om
    km=$(bench_median "${ks[@]}")
    pm=$(bench_median "${ps[@]}")
    om=$(bench_median "${kos[@]}" "${pos[@]}" | awk '{printf "%.1f\n", $1}')
    if [ -n "$floor" ]; then
        wm=$(bench_median "${ws[@]}")
        lm=$(bench_median "${ls[@]}")
    fi
    local line
    line=$(awk -v k="$km" -v p="$pm" -v b="$bytes" -v l="$limit" -v label="$label" -v peer="$peer" 'BEGIN {
        ratio = k / p
        kr = b > 0 ? sprintf("%.0f", b / k) : "-"     # bytes per microsecond = MB/s
        pr = b > 0 ? sprintf("%.0f", b / p) : "-"
        lf = l == "-" ? "-" : sprintf("%.2f", l)
        printf "%s|%.1f|%.1f|%.3f|%s|%s|%s|%s\n", label, k / 1000, p / 1000, ratio, lf, kr, pr, peer
    }')
    local ratio over floor_ratio="-" floor_over=0 wr="-" lr="-"
    IFS='|' read -r _ k_ms p_ms ratio _ k_mbps p_mbps _ <<<"$line"
    over=$(awk -v r="$ratio" -v l="$limit" 'BEGIN {print (l != "-" && r > l) ? 1 : 0}')
    if [ -n "$floor" ]; then
        read -r wr lr floor_ratio floor_over <<<"$(awk -v k="$km" -v w="$wm" -v l="$lm" -v b="$bytes" -v fl="$floor_limit" 'BEGIN {
            f = w > l ? w : l
            printf "%.0f %.0f %.3f %d\n", b / w, b / l, k / f, ((fl != "-" && k / f > fl) ? 1 : 0)
        }')"
    fi
    local rate="" judged=1
    [ "$ROUNDS" -ge 7 ] || judged=0
    if [ "$bytes" -gt 0 ]; then
        local fault_after
        fault_after=$(bench_fault_cost)
        rate=" ($k_mbps MB/s against $p_mbps MB/s; a page fault $fault_before us before, $fault_after us after)"
        line="$line|$fault_before-$fault_after"
    else
        line="$line|-"
    fi
    line="$line|$repeated|$om|$wr|$lr|$floor_ratio|$floor_limit"
    printf '  median: korvantis %s ms, %s %s ms, ratio %.3f (%s)%s%s\n' "$k_ms" "$peer" "$p_ms" "$ratio" \
        "$([ "$limit" = - ] && echo 'no limit: for information' || echo "limit $limit")" "$rate" \
        "$([ "$over" = 1 ] && echo '  OVER THE LIMIT')"
    if [ -n "$floor" ]; then
        printf '  the disk and the loopback: plain writer %s MB/s, one loopback connection %s MB/s; korvantis %s MB/s, %s of the slower, time ratio %s (limit %s)%s\n' \
            "$wr" "$lr" "$k_mbps" "$(awk -v r="$floor_ratio" 'BEGIN {printf "%.0f %%", 100 / r}')" "$floor_ratio" "$floor_limit" \
            "$([ "$floor_over" = 1 ] && echo '  OVER THE LIMIT')"
    fi
    printf '  noise: other programs took a median %s %% of the CPUs in these runs; %d round(s) repeated for more than %s %%\n' \
        "$om" "$repeated" "$max_other"
    [ "$judged" = 1 ] || echo "  fewer than 7 rounds: shown, not judged"
    [ -n "${BENCH_RESULTS:-}" ] && echo "$line" >>"$BENCH_RESULTS"
    if [ "$judged" = 1 ] && [ "$limit" != - ]; then
        BENCH_ROWS=$((BENCH_ROWS + 1))
        if [ "$over" = 1 ] || [ "$floor_over" = 1 ]; then
            BENCH_FAILED=1 BENCH_OVER=$((BENCH_OVER + 1))
        else
            BENCH_WITHIN+=("$label")
        fi
    fi
    return 0
}

# Exits 1 when a row was over its limit. In a slowed run (BENCH_SLOW) it is the other way round:
# every judged row must be over its limit, and the script exits 1 when one was not.
bench_end() {
    if [ -n "${BENCH_SLOW:-}" ]; then
        local row
        for row in "${BENCH_WITHIN[@]}"; do
            echo "bench: korvantis slowed $BENCH_SLOW times still within the limit: $row" >&2
        done
        [ "$BENCH_ROWS" -gt 0 ] && [ ${#BENCH_WITHIN[@]} -eq 0 ] || exit 1
        echo "bench: korvantis slowed $BENCH_SLOW times is over the limit in all $BENCH_ROWS judged rows"
        exit 0
    fi
    if [ "$BENCH_FAILED" -ne 0 ]; then
        echo "bench: korvantis is over the limit in at least one comparison" >&2
        exit 1
    fi
    exit 0
}
