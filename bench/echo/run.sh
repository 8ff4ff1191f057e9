#!/bin/bash
# Verifying a peer (C-ECHO) with korvantis against DCMTK's echoscu, both asking the same storescp,
# side by side in one run: 100 echoes in a row (a program started for each, as the control starts
# korvantis once per operation), and one echo through the control (a host program that creates the
# control through the registry and calls StartEchoSCU) against one echoscu. Exits 1 when korvantis
# takes longer than the limit (bench/echo/README.md) times echoscu's time in either.
#
#   bench/echo/run.sh [BUILD_DIR] [ROUNDS]
#   BENCH_CPUS=6,7 BENCH_LOAD=1 bench/echo/run.sh   pinned (storescp too), under load
#                                                   (bench/common.sh)
#
# Everything runs inside a private network namespace of its own (only loopback exists there), like
# the test suite. Needs the built korvantis, the control library, regsvr and echohost.
set -eu
. "$(dirname "$0")/../common.sh"
bench_begin 7 "$@"
bench_need_tools storescp echoscu
LIMIT=0.70
ECHOES=100
ECHOHOST=$BUILD/bin/echohost
for tool in "$ECHOHOST" "$BUILD/bin/regsvr" "$BUILD/lib/libQuillonx.so"; do
    [ -e "$tool" ] || { echo "bench: $tool not built" >&2; exit 1; }
done

# The peer: a storescp that answers every echo (it stores nothing here), without looking up the
# caller's name.
PORT=$(bench_free_port)
mkdir -p "$WORK/storescp"
storescp -dhl -aet ECHOPEER -od "$WORK/storescp" "$PORT" >"$WORK/storescp.log" 2>&1 &
BENCH_PIDS+=($!)
bench_wait_echo "$PORT" ECHOPEER

# The control registered into a registry of the run's own; it extracts korvantis under TMPDIR.
export QUILLON_REGISTRY=$WORK/registry TMPDIR=$WORK/tmp
unset XDG_RUNTIME_DIR
mkdir -p "$TMPDIR"
"$BUILD/bin/regsvr" -s "$BUILD/lib/libQuillonx.so"

# The output of a whole run goes through one pipe to a reader, as the control reads korvantis.
run_korvantis_echoes() {
    local i
    for ((i = 0; i < ECHOES; i++)); do
        "$KORVANTIS" DECHOSCU -aet BENCH -aec ECHOPEER 127.0.0.1 "$PORT" || return 1
    done 2>&1 | cat >"$WORK/korvantis.out"
    return "${PIPESTATUS[0]}"
}
run_echoscu_echoes() {
    local i
    for ((i = 0; i < ECHOES; i++)); do
        echoscu -aet BENCH -aec ECHOPEER 127.0.0.1 "$PORT" || return 1
    done 2>&1 | cat >"$WORK/echoscu.out"
    return "${PIPESTATUS[0]}"
}
run_echohost() { "$ECHOHOST" 127.0.0.1 "$PORT" ECHOPEER BENCH 2>&1 | cat >"$WORK/echohost.out"; return "${PIPESTATUS[0]}"; }
run_echoscu() { echoscu -aet BENCH -aec ECHOPEER 127.0.0.1 "$PORT" 2>&1 | cat >"$WORK/echoscu.out"; return "${PIPESTATUS[0]}"; }
prepare() { :; }
# Every run must have ended well (its exit codes); the host must also have said so.
check() { [ "$1" = peer ] || [ "$ONE" = 0 ] || grep -qx 'echo: ok' "$WORK/echohost.out"; }

echo "bench/echo: $(nproc) cores$(bench_setting), load average $(cut -d' ' -f1-3 /proc/loadavg)"
ONE=0
bench_compare "echo, $ECHOES in a row, each its own program" "$LIMIT" 0 prepare check \
    run_korvantis_echoes run_echoscu_echoes echoscu
# One echo is short: three times the rounds.
ONE=1 ROUNDS=$((ROUNDS * 3))
bench_compare "echo through the control (host program, registry, StartEchoSCU), one" "$LIMIT" 0 prepare check \
    run_echohost run_echoscu echoscu
bench_end
