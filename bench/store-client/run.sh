#!/bin/bash
# korvantis' store client against DCMTK's storescu, both sending into the same DCMTK storescp, side
# by side in one run: 1,000 objects of 16 KB, 200 of 512 KB and 5 of 100 MB, each set in one
# association. Exits 1 when korvantis takes longer than the limit (bench/store-client/README.md)
# times storescu's time for any set.
#
#   bench/store-client/run.sh [BUILD_DIR] [ROUNDS]      BENCH_SETS="16k 512k 100m" picks sets
#   BENCH_CPUS=6,7 BENCH_LOAD=1 bench/store-client/run.sh  pinned, under load (bench/common.sh)
#
# After every run, untimed: every object arrived, each with the data set sent, byte for byte after
# the meta header.
#
# Everything runs inside a private network namespace of its own (only loopback exists there), like
# the test suite. Needs the built korvantis and gendicom (cmake --build BUILD_DIR).
set -eu
. "$(dirname "$0")/../common.sh"
bench_begin 7 "$@"
bench_need_tools storescp storescu echoscu
LIMIT=1.00
SETS=${BENCH_SETS:-16k 512k 100m}

declare -A COUNT=([16k]=1000 [512k]=200 [100m]=5)
declare -A ROWS=([16k]=64 [512k]=512 [100m]=7072)
declare -A COLS=([16k]=128 [512k]=512 [100m]=7072)
declare -A LABEL=([16k]="1,000 x 16 KB" [512k]="200 x 512 KB" [100m]="5 x 100 MB")
declare -A BYTES=()

# One receiver for both senders, writing to the disk like every receiver of the benchmarks. It
# writes each data set as it arrives (bit-preserving): parsed into memory first, a 100 MB object
# costs the receiver ten times what it costs the sender, and the receiver would decide the race.
OUT=$WORK/out
mkdir -p "$OUT"
PORT=$(bench_free_port)
storescp -aet STORESCP +B -fe .dcm -od "$OUT" "$PORT" >"$WORK/storescp.log" 2>&1 &
BENCH_PIDS+=($!)
bench_wait_echo "$PORT" STORESCP

SET=""
prepare() {
    find "$OUT" -mindepth 1 -delete
    bench_settle
}
check() {
    local got
    got=$(find "$OUT" -type f -name '*.dcm' | wc -l)
    [ "$got" -eq "${COUNT[$SET]}" ] || { echo "bench: $1 delivered $got of ${COUNT[$SET]} objects" >&2; return 1; }
    bench_same_data_sets "$WORK/data/$SET" "$OUT"
}
# Each sender's output goes through a pipe to a reader, as the control reads korvantis.
run_korvantis() { "$KORVANTIS" DSTORESCU 127.0.0.1 "$PORT" -aec STORESCP "$WORK/data/$SET"/*.dcm | cat >/dev/null; }
run_storescu() { storescu -aec STORESCP 127.0.0.1 "$PORT" "$WORK/data/$SET"/*.dcm | cat >/dev/null; }

echo "bench/store-client: $(nproc) cores$(bench_setting), load average $(cut -d' ' -f1-3 /proc/loadavg), files in $WORK"
for set in 16k 512k 100m; do
    case " $SETS " in *" $set "*) ;; *) continue ;; esac
    "$GENDICOM" --rows "${ROWS[$set]}" --cols "${COLS[$set]}" --bits 16 --patient-id "BENCHSCU$set" \
        --count "${COUNT[$set]}" "$WORK/data/$set" >/dev/null
    BYTES[$set]=$(find "$WORK/data/$set" -type f -name '*.dcm' -printf '%s\n' | awk '{s+=$1} END {print s}')
    SET=$set
    # The 100 MB objects also beside what the disk takes and the loopback carries.
    BENCH_FLOOR=$([ "$set" = 100m ] && echo "$WORK/data/$set") \
        bench_compare "store client, ${LABEL[$set]}" "$LIMIT" "${BYTES[$set]}" prepare check \
        run_korvantis run_storescu storescu
done
bench_end
