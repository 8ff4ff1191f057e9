#!/bin/bash
# korvantis' store server against DCMTK's storescp, both fed by DCMTK's storescu, side by side in
# one run: 1,000 objects of 16 KB, 200 of 512 KB, 5 of 100 MB and 5 of 200,000 tiny elements, each
# in the normal and in the bit-preserving mode, then 8 concurrent senders against --fork. Exits 1
# when korvantis takes longer than the limit (bench/store/README.md) times storescp's time in any
# of them.
#
#   bench/store/run.sh [BUILD_DIR] [ROUNDS]      BENCH_SETS="16k 512k 100m tiny fork" picks parts
#   BENCH_CPUS=6,7 BENCH_LOAD=1 bench/store/run.sh  pinned to CPUs 6 and 7, a busy loop on each
#                                                  (bench/common.sh)
#
# After every run, untimed: every object on the disk, each with the data set sent, byte for byte
# after the meta header (in the normal mode too: the data set is written as it came), and at the
# end one received-file line of korvantis for every object it stored.
#
# Everything runs inside a private network namespace of its own (only loopback exists there), like
# the test suite. Needs the built korvantis and gendicom (cmake --build BUILD_DIR).
set -eu
. "$(dirname "$0")/../common.sh"
bench_begin 7 "$@"
bench_need_tools storescu storescp echoscu
LIMIT=1.00
SETS=${BENCH_SETS:-16k 512k 100m tiny fork}

STOP_TITLE=$(sed -n 's/.*kStopAETitle\[\] = "\(.*\)";/\1/p' "$HERE/service/association/stop_title.h")
KPID="" SPID="" KFORK=""
stop_servers() {
    if [ -n "$KPID" ] && kill -0 "$KPID" 2>/dev/null; then
        # With --fork the stop association ends only the child that serves it.
        if [ -n "$KFORK" ]; then kill "$KPID"
        else echoscu -aet "$STOP_TITLE" -aec "$STOP_TITLE" 127.0.0.1 "$KPORT" >/dev/null 2>&1 || kill "$KPID"; fi
        wait "$KPID" 2>/dev/null || true
    fi
    if [ -n "$SPID" ] && kill -0 "$SPID" 2>/dev/null; then kill "$SPID"; wait "$SPID" 2>/dev/null || true; fi
    KPID="" SPID="" KFORK=""
}
BENCH_STOP=stop_servers

# The object sets: name, count, rows, columns (16-bit pixels). Every object is a complete CT image
# whose pixel data is rows x columns x 2 bytes.
declare -A COUNT=([16k]=1000 [512k]=200 [100m]=5 [tiny]=5)
declare -A ROWS=([16k]=64 [512k]=512 [100m]=7072 [tiny]=16)
declare -A COLS=([16k]=128 [512k]=512 [100m]=7072 [tiny]=16)
# The tiny set: objects of 200,000 elements of 4 bytes each (2.4 MB), whose cost is per element.
declare -A MORE=([tiny]="--tiny-elements 200000")
declare -A BYTES=()
declare -A LABEL=([16k]="1,000 x 16 KB" [512k]="200 x 512 KB" [100m]="5 x 100 MB" [tiny]="5 x 200,000 tiny elements")
make_set() {
    local set=$1
    [ -d "$WORK/data/$set" ] && return 0
    # shellcheck disable=SC2086 # MORE holds options
    "$GENDICOM" --rows "${ROWS[$set]}" --cols "${COLS[$set]}" --bits 16 --patient-id "BENCH$set" \
        ${MORE[$set]:-} --count "${COUNT[$set]}" "$WORK/data/$set" >/dev/null
    BYTES[$set]=$(find "$WORK/data/$set" -type f -name '*.dcm' -printf '%s\n' | awk '{s+=$1} END {print s}')
}

KPORT=$(bench_free_port)
SPORT=$(bench_free_port)
KDIR=$WORK/korvantis
SDIR=$WORK/storescp
mkdir -p "$KDIR" "$SDIR"

# The store server as the control runs it (-fe .dcm -dhl -od DIR, output through a pipe to a
# reader), and storescp with the same naming; MODE is "" or "+B", FORK is "" or "--fork".
start_servers() {
    local mode=$1 fork=$2
    ( cd "$KDIR" && exec "$KORVANTIS" DSTORESCP 127.0.0.1 "$KPORT" -fe .dcm -dhl -od "$KDIR" $mode $fork ) \
        > >(cat >> "$WORK/korvantis.out") 2>&1 &
    KPID=$! KFORK=$fork
    storescp -fe .dcm -dhl -od "$SDIR" $mode $fork "$SPORT" > >(cat >> "$WORK/storescp.out") 2>&1 &
    SPID=$!
    bench_wait_echo "$KPORT"
    bench_wait_echo "$SPORT"
}

SET="" SENDERS=1
dir_of() { [ "$1" = korvantis ] && echo "$KDIR" || echo "$SDIR"; }
port_of() { [ "$1" = korvantis ] && echo "$KPORT" || echo "$SPORT"; }
# Before every run: an empty directory, and the write-back of the files removed settled.
prepare() {
    find "$(dir_of "$1")" -mindepth 1 -delete
    bench_settle
}
K_STORED=0
check() {
    local got
    got=$(find "$(dir_of "$1")" -type f -name '*.dcm' | wc -l)
    [ "$got" -eq "${COUNT[$SET]}" ] || { echo "bench: $1 stored $got of ${COUNT[$SET]} objects" >&2; return 1; }
    bench_same_data_sets "$WORK/data/$SET" "$(dir_of "$1")" || return 1
    [ "$1" = korvantis ] && K_STORED=$((K_STORED + got))
    return 0
}
send_to() {
    local port=$1
    if [ "$SENDERS" -eq 1 ]; then
        storescu -aec TARGET 127.0.0.1 "$port" "$WORK/data/$SET"/*.dcm
        return
    fi
    # The set split into SENDERS parts, all sent at once, each in an association of its own.
    local files=("$WORK/data/$SET"/*.dcm) pids=() i status=0
    local per=$(( (${#files[@]} + SENDERS - 1) / SENDERS ))
    for ((i = 0; i < SENDERS; i++)); do
        storescu -aec TARGET 127.0.0.1 "$port" "${files[@]:$((i * per)):$per}" &
        pids+=($!)
    done
    for i in "${pids[@]}"; do wait "$i" || status=1; done
    return $status
}
run_korvantis() { send_to "$KPORT"; }
run_storescp() { send_to "$SPORT"; }

echo "bench/store: $(nproc) cores$(bench_setting), load average $(cut -d' ' -f1-3 /proc/loadavg), files in $WORK"
for set in 16k 512k 100m tiny; do
    case " $SETS " in *" $set "*) make_set "$set" ;; *" fork "*) [ "$set" = 100m ] || [ "$set" = tiny ] || make_set "$set" ;; esac
done

for mode in "" "+B"; do
    name=${mode:+bit-preserving}
    name=${name:-normal}
    start_servers "$mode" ""
    for set in 16k 512k 100m tiny; do
        case " $SETS " in *" $set "*) ;; *) continue ;; esac
        SET=$set SENDERS=1
        # The 100 MB objects also beside what the disk takes and the loopback carries.
        BENCH_FLOOR=$([ "$set" = 100m ] && echo "$WORK/data/$set") \
            bench_compare "store server, ${LABEL[$set]}, $name" "$LIMIT" "${BYTES[$set]}" prepare check \
            run_korvantis run_storescp storescp
    done
    stop_servers
done

case " $SETS " in *" fork "*)
    start_servers "" "--fork"
    for set in 16k 512k; do
        SET=$set SENDERS=8
        bench_compare "store server --fork, 8 senders, ${LABEL[$set]}" "$LIMIT" "${BYTES[$set]}" prepare check \
            run_korvantis run_storescp storescp
    done
    stop_servers
    ;;
esac

# Every object korvantis stored was announced by its received-file line, one line each.
lines=$(grep -c '^DSCP::FR::<.*\.dcm>'$'\r''$' "$WORK/korvantis.out" || true)
[ "$lines" -eq "$K_STORED" ] || { echo "bench: $lines received-file lines for $K_STORED objects" >&2; exit 1; }
echo "received-file lines: $lines for $K_STORED objects stored by korvantis"
bench_end
