#!/bin/bash
# 200 generated objects of 512 KB sent by DCMTK's storescu into korvantis' store server and into
# DCMTK's storescp, side by side in one run. Prints every round and the ratio of the medians.
#
#   bench/store/run.sh [BUILD_DIR] [ROUNDS]
#
# Everything runs inside a private network namespace of its own (only loopback exists there), like
# the test suite. Needs the built korvantis and gendicom (cmake --build BUILD_DIR).
set -eu
. "$(dirname "$0")/../common.sh"
bench_begin 7 "$@"
bench_need_tools storescu storescp echoscu

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quillon-bench-store.XXXXXX")
KPID="" SPID=""
STOP_TITLE=$(sed -n 's/.*kStopAETitle\[\] = "\(.*\)";/\1/p' "$HERE/service/stop_title.h")
cleanup() {
    if [ -n "$KPID" ] && kill -0 "$KPID" 2>/dev/null; then
        echoscu -aet "$STOP_TITLE" -aec "$STOP_TITLE" 127.0.0.1 "$KPORT" >/dev/null 2>&1 || kill "$KPID"
        wait "$KPID" 2>/dev/null || true
    fi
    if [ -n "$SPID" ] && kill -0 "$SPID" 2>/dev/null; then kill "$SPID"; wait "$SPID" 2>/dev/null || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT

COUNT=200
mkdir -p "$WORK/data" "$WORK/korvantis" "$WORK/storescp"
# 512 x 512 pixels of 16 bits: 512 KB of pixel data per object.
"$GENDICOM" --rows 512 --cols 512 --bits 16 --patient-id BENCHSTORE --count $COUNT "$WORK/data" >/dev/null

KPORT=11112 SPORT=11113
# The store server as the control runs it: output through a pipe to a reader.
( cd "$WORK/korvantis" && exec "$KORVANTIS" DSTORESCP 127.0.0.1 $KPORT -fe .dcm -dhl -od "$WORK/korvantis" ) \
    > >(cat > "$WORK/korvantis.out") 2>&1 &
KPID=$!
storescp -fe .dcm -dhl -od "$WORK/storescp" $SPORT > >(cat > "$WORK/storescp.out") 2>&1 &
SPID=$!
for port in $KPORT $SPORT; do
    for _ in $(seq 1 100); do echoscu 127.0.0.1 $port >/dev/null 2>&1 && break; sleep 0.1; done
done

send() { storescu -aec TARGET 127.0.0.1 "$1" "$WORK/data"/*.dcm; }
now() { date +%s%N; }
# One timed send into an emptied directory; the removal and the write-back of earlier rounds are
# done before the clock starts, so neither server pays for the other's files.
timed() {
    find "$2" -type f -delete
    sync; sleep 0.3   # let the write-back of the removal settle
    local t0; t0=$(now)
    send "$1"
    echo $(( ($(now) - t0) / 1000 ))
}

send $KPORT; send $SPORT   # warm the page cache for both alike
k_files=$(find "$WORK/korvantis" -type f -name '*.dcm' | wc -l)
s_files=$(find "$WORK/storescp" -type f -name '*.dcm' | wc -l)
k_lines=$(grep -c '^DSCP::FR::<' "$WORK/korvantis.out" || true)
echo "files: korvantis $k_files (received-file lines $k_lines), storescp $s_files (expected $COUNT)"
[ "$k_files" -eq $COUNT ] && [ "$s_files" -eq $COUNT ] && [ "$k_lines" -eq $COUNT ] || { echo "bench: wrong file count" >&2; exit 1; }

K_TIMES=() S_TIMES=()
printf '%6s %14s %14s\n' round korvantis_ms storescp_ms
for r in $(seq 1 "$ROUNDS"); do
    # Alternate which one goes first.
    if [ $((r % 2)) -eq 1 ]; then
        k=$(timed $KPORT "$WORK/korvantis"); s=$(timed $SPORT "$WORK/storescp")
    else
        s=$(timed $SPORT "$WORK/storescp"); k=$(timed $KPORT "$WORK/korvantis")
    fi
    K_TIMES+=("$k"); S_TIMES+=("$s")
    printf '%6d %14.1f %14.1f\n' "$r" "$(echo "$k / 1000" | bc -l)" "$(echo "$s / 1000" | bc -l)"
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
KM=$(median "${K_TIMES[@]}")
SM=$(median "${S_TIMES[@]}")
printf 'median: korvantis %.1f ms, storescp %.1f ms, ratio korvantis/storescp %.3f (limit 1.100)\n' \
    "$(echo "$KM / 1000" | bc -l)" "$(echo "$SM / 1000" | bc -l)" "$(echo "$KM / $SM" | bc -l)"
