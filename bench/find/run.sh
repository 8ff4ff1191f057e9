#!/bin/bash
# The control's study query against the same Orthanc with korvantis and with DCMTK's findscu, side
# by side in one run, for 500 and for 5,000 matching studies. findscu runs twice: with its default
# output (every response printed, what a user of it sees) and with -q (nothing printed: the
# protocol and the parsing alone). Exits 1 when korvantis takes longer than the limit
# (bench/find/README.md) times findscu's time in any comparison.
#
#   bench/find/run.sh [BUILD_DIR] [ROUNDS]
#   BENCH_CPUS=6,7 BENCH_LOAD=1 bench/find/run.sh   pinned (Orthanc too), under load
#                                                   (bench/common.sh)
#
# Everything runs inside a private network namespace of its own (only loopback exists there), like
# the test suite. Needs the built korvantis and gendicom (cmake --build BUILD_DIR).
set -eu
. "$(dirname "$0")/../common.sh"
bench_begin 15 "$@"
bench_need_tools findscu storescu
LIMIT=1.00

stop_peers() { "$HERE/scripts/peers" stop "$WORK/peers" >/dev/null 2>&1 || true; }
BENCH_STOP=stop_peers
"$HERE/scripts/peers" start "$WORK/peers" >/dev/null
# shellcheck disable=SC1091
. "$WORK/peers/peers.env"

echo "bench/find: $(nproc) cores$(bench_setting), load average $(cut -d' ' -f1-3 /proc/loadavg)"
# Two groups of studies, each of its own patients with one CT image: FINDA (500) and FINDB (5,000).
declare -A MATCHES=([FINDA]=500 [FINDB]=5000)
declare -A NAME=([FINDA]=500 [FINDB]=5,000)
for group in FINDA FINDB; do
    "$GENDICOM" --count "${MATCHES[$group]}" --study-each --patient-id "$group" --patient-name "$group^PATIENT" \
        --study-uid "2.25.4242.$((${#group} + ${MATCHES[$group]}))" --rows 16 --cols 16 "$WORK/data/$group" >/dev/null
    storescu -aet BENCH -aec "$ORTHANC_AET" 127.0.0.1 "$ORTHANC_PORT" "$WORK/data/$group"/*.dcm
done

GROUP=""
# The keys the control sends for a study query (one matching key, the nine return keys).
keys() {
    echo -k 0008,0052=STUDY -k "0010,0020=$GROUP*" -k 0010,0010 -k 0008,0020 -k 0008,0061 -k 0008,0030 \
        -k 0010,0040 -k 0010,0030 -k 0020,000D -k 0020,0010
}
# Each run's output goes through a pipe to a reader, as the control reads korvantis.
run_korvantis() {
    # shellcheck disable=SC2046
    "$KORVANTIS" DFINDSCU --study $(keys) -aec "$ORTHANC_AET" 127.0.0.1 "$ORTHANC_PORT" 2>&1 | cat >"$WORK/korvantis.out"
}
run_findscu() {
    # shellcheck disable=SC2046
    findscu -S $(keys) -aec "$ORTHANC_AET" 127.0.0.1 "$ORTHANC_PORT" 2>&1 | cat >"$WORK/findscu.out"
}
run_findscu_quiet() {
    # shellcheck disable=SC2046
    findscu -q -S $(keys) -aec "$ORTHANC_AET" 127.0.0.1 "$ORTHANC_PORT" 2>&1 | cat >"$WORK/findscu-q.out"
}
prepare() { :; }
# Every korvantis run and every findscu run with output must show all matches; findscu -q prints
# nothing to count (its matches were counted with output before the timing).
PEER_OUTPUT=""
check() {
    local got
    if [ "$1" = korvantis ]; then got=$(grep -c '^RESPONSE: ' "$WORK/korvantis.out" || true)
    elif [ -n "$PEER_OUTPUT" ]; then got=$(grep -c 'Find Response: ' "$PEER_OUTPUT" || true)
    else return 0; fi
    [ "$got" -eq "${MATCHES[$GROUP]}" ] || { echo "bench: $1 printed $got of ${MATCHES[$GROUP]} matches" >&2; return 1; }
}

for group in FINDA FINDB; do
    GROUP=$group
    # What each side answers, checked once before timing: findscu -q prints nothing to count.
    run_findscu
    f=$(grep -c 'Find Response: ' "$WORK/findscu.out" || true)
    [ "$f" -eq "${MATCHES[$group]}" ] || { echo "bench: findscu printed $f of ${MATCHES[$group]} matches" >&2; exit 1; }
    n=${NAME[$group]}
    PEER_OUTPUT=$WORK/findscu.out
    bench_compare "find, $n studies, against findscu (default output, every response printed)" "$LIMIT" 0 \
        prepare check run_korvantis run_findscu findscu
    PEER_OUTPUT=""
    bench_compare "find, $n studies, against findscu -q (no output: protocol and parsing)" "$LIMIT" 0 \
        prepare check run_korvantis run_findscu_quiet "findscu -q"
    echo "  output bytes: korvantis $(wc -c <"$WORK/korvantis.out"), findscu $(wc -c <"$WORK/findscu.out"), findscu -q $(wc -c <"$WORK/findscu-q.out")"
done
bench_end
