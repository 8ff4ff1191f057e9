#!/bin/bash
# The same 500-match study query against the same Orthanc, with korvantis and with DCMTK's findscu,
# side by side in one run. Prints the time of every round and the ratio of the medians.
#
#   bench/find/run.sh [BUILD_DIR] [ROUNDS]
#
# Everything runs inside a private network namespace of its own (only loopback exists there), like
# the test suite. Needs the built korvantis and gendicom (cmake --build BUILD_DIR).
set -eu
. "$(dirname "$0")/../common.sh"
bench_begin 15 "$@"
bench_need_tools findscu

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quillon-bench-find.XXXXXX")
cleanup() {
    "$HERE/scripts/peers" stop "$WORK/peers" >/dev/null 2>&1 || true
    rm -rf "$WORK"
}
trap cleanup EXIT

"$HERE/scripts/peers" start "$WORK/peers" >/dev/null
# shellcheck disable=SC1091
. "$WORK/peers/peers.env"

# 500 studies of 500 patients, one image each.
MATCHES=500
mkdir -p "$WORK/data"
for i in $(seq 1 $MATCHES); do
    n=$(printf %04d "$i")
    "$GENDICOM" --patient-id "BENCH$n" --patient-name "BENCH^PATIENT $n" --study-uid "2.25.4242.$i" \
        --series-uid "2.25.4242.$i.1" --instance-uid "2.25.4242.$i.1.1" --study-date 20240101 \
        --study-time 120000 --modality CT "$WORK/data/$n.dcm"
done
storescu -aet BENCH -aec "$ORTHANC_AET" 127.0.0.1 "$ORTHANC_PORT" "$WORK/data"/*.dcm

# The keys the control sends for a study query, matching every BENCH patient.
KEYS=(-k 0008,0052=STUDY -k "0010,0020=BENCH*" -k 0010,0010 -k 0008,0020 -k 0008,0061 -k 0008,0030
      -k 0010,0040 -k 0010,0030 -k 0020,000D -k 0020,0010)

# Each run's output goes through a pipe to a reader, as the control reads korvantis.
run_korvantis() { "$KORVANTIS" DFINDSCU --study "${KEYS[@]}" -aec "$ORTHANC_AET" 127.0.0.1 "$ORTHANC_PORT" 2>&1 | cat > "$WORK/korvantis.out"; }
# findscu prints every response by default (its own dump format), as korvantis does.
run_findscu() { findscu -S "${KEYS[@]}" -aec "$ORTHANC_AET" 127.0.0.1 "$ORTHANC_PORT" 2>&1 | cat > "$WORK/findscu.out"; }

now() { date +%s%N; }
run_korvantis; run_findscu   # warm Orthanc's caches for both alike
k_matches=$(grep -c '^RESPONSE: ' "$WORK/korvantis.out" || true)
f_matches=$(grep -c 'Find Response: ' "$WORK/findscu.out" || true)
echo "matches: korvantis $k_matches, findscu $f_matches (expected $MATCHES)"
[ "$k_matches" -eq $MATCHES ] && [ "$f_matches" -eq $MATCHES ] || { echo "bench: wrong match count" >&2; exit 1; }

K_TIMES=() F_TIMES=()
printf '%6s %14s %14s\n' round korvantis_ms findscu_ms
for r in $(seq 1 "$ROUNDS"); do
    # Alternate which one goes first, so neither always meets a freshly idle Orthanc.
    if [ $((r % 2)) -eq 1 ]; then
        t0=$(now); run_korvantis; t1=$(now); run_findscu; t2=$(now)
        k=$(( (t1 - t0) / 1000 )); f=$(( (t2 - t1) / 1000 ))
    else
        t0=$(now); run_findscu; t1=$(now); run_korvantis; t2=$(now)
        f=$(( (t1 - t0) / 1000 )); k=$(( (t2 - t1) / 1000 ))
    fi
    K_TIMES+=("$k"); F_TIMES+=("$f")
    printf '%6d %14.1f %14.1f\n' "$r" "$(echo "$k / 1000" | bc -l)" "$(echo "$f / 1000" | bc -l)"
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
KM=$(median "${K_TIMES[@]}")
FM=$(median "${F_TIMES[@]}")
printf 'median: korvantis %.1f ms, findscu %.1f ms, ratio korvantis/findscu %.3f (limit 1.100)\n' \
    "$(echo "$KM / 1000" | bc -l)" "$(echo "$FM / 1000" | bc -l)" "$(echo "$KM / $FM" | bc -l)"
echo "output bytes: korvantis $(wc -c < "$WORK/korvantis.out"), findscu $(wc -c < "$WORK/findscu.out")"
