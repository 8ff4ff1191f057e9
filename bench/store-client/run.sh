#!/bin/bash
# The same 200 objects of 512 KB into DCMTK's storescp, sent by korvantis and by DCMTK's storescu,
# side by side in one run. Prints the time of every round and the ratio of the medians.
#
#   bench/store-client/run.sh [BUILD_DIR] [ROUNDS]
#
# Everything runs inside a private network namespace of its own (only loopback exists there), like
# the test suite. Needs the built korvantis and gendicom (cmake --build BUILD_DIR).
set -eu
. "$(dirname "$0")/../common.sh"
bench_begin 15 "$@"
bench_need_tools storescp storescu

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quillon-bench-store.XXXXXX")
# The receiver writes into memory when it can, so that the disk's moods do not decide the race.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    OUT=$(mktemp -d /dev/shm/quillon-bench-store.XXXXXX)
else
    OUT=$WORK/out
    mkdir -p "$OUT"
fi
SCP_PID=
cleanup() {
    if [ -n "$SCP_PID" ]; then kill "$SCP_PID" 2>/dev/null || true; wait "$SCP_PID" 2>/dev/null || true; fi
    rm -rf "$WORK" "$OUT"
}
trap cleanup EXIT

# 200 CT images of 512 x 512 16-bit pixels (512 KB each), explicit VR little endian.
OBJECTS=200
"$GENDICOM" --rows 512 --cols 512 --count $OBJECTS "$WORK/data" >/dev/null
FILES=("$WORK/data"/*.dcm)
[ ${#FILES[@]} -eq $OBJECTS ] || { echo "bench: expected $OBJECTS files, got ${#FILES[@]}" >&2; exit 1; }

# A port below the kernel's ephemeral range that nothing holds in this namespace.
PORT=
for p in $(shuf -i 10000-32000 -n 50); do
    if ! (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null; then PORT=$p; break; fi
done
[ -n "$PORT" ] || { echo "bench: no free port" >&2; exit 1; }
storescp -aet STORESCP -od "$OUT" "$PORT" >"$WORK/storescp.log" 2>&1 &
SCP_PID=$!
for _ in $(seq 1 100); do
    echoscu -aec STORESCP 127.0.0.1 "$PORT" >/dev/null 2>&1 && break
    sleep 0.1
done
echoscu -aec STORESCP 127.0.0.1 "$PORT" >/dev/null 2>&1 || { echo "bench: storescp did not start" >&2; exit 1; }

# Each sender's output goes through a pipe to a reader, as the control reads korvantis.
send_korvantis() { "$KORVANTIS" DSTORESCU 127.0.0.1 "$PORT" -aec STORESCP "${FILES[@]}" | cat >/dev/null; }
send_storescu() { storescu -aec STORESCP 127.0.0.1 "$PORT" "${FILES[@]}" | cat >/dev/null; }

# Milliseconds of one send into an empty receive directory; fails unless all objects arrived.
timed() {
    rm -f "$OUT"/*
    local start end
    start=$(date +%s%N)
    "$1"
    end=$(date +%s%N)
    local got
    got=$(find "$OUT" -type f | wc -l)
    [ "$got" -eq $OBJECTS ] || { echo "bench: $1 delivered $got of $OBJECTS objects" >&2; exit 1; }
    echo $(( (end - start) / 1000000 ))
}

# One warm-up each (page cache, first connection), then alternate which goes first.
timed send_korvantis >/dev/null
timed send_storescu >/dev/null
K=()
S=()
for round in $(seq 1 "$ROUNDS"); do
    if [ $((round % 2)) -eq 1 ]; then
        k=$(timed send_korvantis); s=$(timed send_storescu)
    else
        s=$(timed send_storescu); k=$(timed send_korvantis)
    fi
    K+=("$k"); S+=("$s")
    printf 'round %2d: korvantis %5d ms   storescu %5d ms\n' "$round" "$k" "$s"
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
MK=$(median "${K[@]}")
MS=$(median "${S[@]}")
RATIO=$(awk -v k="$MK" -v s="$MS" 'BEGIN {printf "%.3f", k/s}')
echo "median: korvantis $MK ms, storescu $MS ms, ratio korvantis/storescu $RATIO (limit 1.1)"
awk -v r="$RATIO" 'BEGIN {exit !(r <= 1.1)}' || { echo "bench: korvantis slower than 1.1 x storescu" >&2; exit 1; }
