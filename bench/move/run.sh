#!/bin/bash
# A 200-image series moved from Orthanc and from DCMTK's dcmqrscp, once by korvantis (its move
# client receiving the images on its own port, as the control retrieves) and once by DCMTK's movescu
# (receiving on its own port), side by side in one run. Exits 1 when korvantis takes longer than the
# limit (bench/move/README.md) times movescu's time against either archive.
#
#   bench/move/run.sh [BUILD_DIR] [ROUNDS]
#   BENCH_CPUS=6,7 BENCH_LOAD=1 bench/move/run.sh   pinned (the archives too), under load
#                                                   (bench/common.sh)
#
# After every run, untimed: all 200 images arrived, each with the data set stored into the archive,
# byte for byte after the meta header, and korvantis printed a received-file line for each.
#
# Everything runs inside a private network namespace of its own (only loopback exists there), like
# the test suite. Needs the built korvantis and gendicom (cmake --build BUILD_DIR).
set -eu
. "$(dirname "$0")/../common.sh"
bench_begin 7 "$@"
bench_need_tools movescu storescu
LIMIT=1.00
COUNT=200

stop_peers() { "$HERE/scripts/peers" stop "$WORK/peers" >/dev/null 2>&1 || true; }
BENCH_STOP=stop_peers
"$HERE/scripts/peers" start "$WORK/peers" >/dev/null
# shellcheck disable=SC1091
. "$WORK/peers/peers.env"

echo "bench/move: $(nproc) cores$(bench_setting), load average $(cut -d' ' -f1-3 /proc/loadavg), files in $WORK"
# One series of 200 CT images of 512 x 512 16-bit pixels (512 KB each), in both archives.
STUDY=2.25.4242777
SERIES=$STUDY.1
"$GENDICOM" --rows 512 --cols 512 --bits 16 --patient-id BENCHMOVE --study-uid "$STUDY" --series-uid "$SERIES" \
    --count $COUNT "$WORK/data" >/dev/null
BYTES=$(find "$WORK/data" -type f -name '*.dcm' -printf '%s\n' | awk '{s+=$1} END {print s}')
storescu -aet BENCH -aec "$ORTHANC_AET" 127.0.0.1 "$ORTHANC_PORT" "$WORK/data"/*.dcm
storescu -aet BENCH -aec "$ARCHIVE_AET" 127.0.0.1 "$ARCHIVE_PORT" "$WORK/data"/*.dcm

KDIR=$WORK/korvantis
MDIR=$WORK/movescu
mkdir -p "$KDIR" "$MDIR"
ARCHIVE_TITLE="" ARCHIVE_AT=""
KEYS=(-k 0008,0052=SERIES -k "0020,000D=$STUDY" -k "0020,000E=$SERIES")
# The control's retrieve: the working directory is the receive directory, the move destination is
# the move client's own AE title, received on its own port; its output through a pipe to a reader.
run_korvantis() {
    (cd "$KDIR" && exec "$KORVANTIS" DMOVESCU 127.0.0.1 "$ARCHIVE_AT" --study "${KEYS[@]}" -aet KORVANTIS \
        -aec "$ARCHIVE_TITLE" --port "$KORVANTIS_PORT" -fe .dcm) 2>&1 | cat >"$WORK/korvantis.out"
}
run_movescu() {
    movescu -S "${KEYS[@]}" -aet TESTSCU -aec "$ARCHIVE_TITLE" -aem TESTSCU --port "$TESTSCU_PORT" -od "$MDIR" \
        127.0.0.1 "$ARCHIVE_AT" 2>&1 | cat >"$WORK/movescu.out"
}
dir_of() { [ "$1" = korvantis ] && echo "$KDIR" || echo "$MDIR"; }
prepare() {
    find "$(dir_of "$1")" -mindepth 1 -delete
    bench_settle
}
check() {
    local got
    got=$(find "$(dir_of "$1")" -type f | wc -l)
    [ "$got" -eq $COUNT ] || { echo "bench: $1 received $got of $COUNT images" >&2; return 1; }
    bench_same_data_sets "$WORK/data" "$(dir_of "$1")" || return 1
    if [ "$1" = korvantis ]; then
        got=$(grep -c '^DSCP::FR::<' "$WORK/korvantis.out" || true)
        [ "$got" -eq $COUNT ] || { echo "bench: korvantis printed $got of $COUNT received-file lines" >&2; return 1; }
    fi
}

for archive in orthanc dcmqrscp; do
    if [ $archive = orthanc ]; then ARCHIVE_TITLE=$ORTHANC_AET ARCHIVE_AT=$ORTHANC_PORT
    else ARCHIVE_TITLE=$ARCHIVE_AET ARCHIVE_AT=$ARCHIVE_PORT; fi
    bench_compare "move, 200 x 512 KB series from $archive" "$LIMIT" "$BYTES" prepare check \
        run_korvantis run_movescu movescu
done
bench_end
