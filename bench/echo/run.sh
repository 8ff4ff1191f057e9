#!/bin/bash
# Verifying a peer (C-ECHO) with korvantis against DCMTK's echoscu, both asking the same storescp,
# side by side in one run:
# - 100 echoes in a row: a program started for each (as the control starts korvantis once per
#   operation) against 100 echoscu programs (limit);
# - one echo through the control: one StartEchoSCU call in a host that is running (echohost
#   --serve, which created the control through the registry and its class factory once, and times
#   each call itself) against one echoscu program (limit), timed the same way: started, read and
#   waited for as the control runs korvantis, on the same clock (bench/timed_run.c);
# - a host's start with one echo, for information (no limit): the whole echohost program (its
#   start, the control's creation, one StartEchoSCU, the release, its end) against one echoscu.
# Exits 1 when korvantis takes longer than the limit (bench/echo/README.md) times echoscu's time in
# either row with a limit, or when any echo fails.
#
#   bench/echo/run.sh [BUILD_DIR] [ROUNDS]
#   BENCH_CPUS=4,5 BENCH_LOAD=1 bench/echo/run.sh   pinned (storescp and the host too), under
#                                                   load (bench/common.sh)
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
run_echohost() { bench_host "$ECHOHOST" 127.0.0.1 "$PORT" ECHOPEER BENCH 2>&1 | cat >"$WORK/echohost.out"; return "${PIPESTATUS[0]}"; }
run_echoscu() { echoscu -aet BENCH -aec ECHOPEER 127.0.0.1 "$PORT" 2>&1 | cat >"$WORK/echoscu.out"; return "${PIPESTATUS[0]}"; }
# The judged row's echoscu, timed as the call it is compared with: posix_spawn, its output through
# a pipe read to the end, the wait, CLOCK_MONOTONIC from before the spawn to after the wait
# (bench/timed_run.c); what the script costs around it is not counted, as it is not for the call.
ECHOSCU=$(command -v echoscu)
run_echoscu_timed() {
    local line
    line=$("$WORK/timed_run" "$WORK/echoscu.out" "$ECHOSCU" -aet BENCH -aec ECHOPEER 127.0.0.1 "$PORT") || return 1
    [[ $line =~ ^exit\ ([0-9]+)\ ([0-9]+)\ us$ ]] || { echo "bench: timed_run: $line" >&2; return 1; }
    [ "${BASH_REMATCH[1]}" = 0 ] || { echo "bench: echoscu ended with ${BASH_REMATCH[1]}" >&2; cat "$WORK/echoscu.out" >&2; return 1; }
    BENCH_RUN_US=${BASH_REMATCH[2]}
}
prepare() { :; }
# Every run must have ended well (its exit codes); the one-shot host must also have said so.
check() { [ "$1" = peer ] || [ "$CHECK_HOST" = 0 ] || grep -qx 'echo: ok' "$WORK/echohost.out"; }

# The running host: one for the whole comparison, pinned and loaded as everything else here. It
# reads one line per echo and answers "echo: ok US" (or "echo: failed US"), US the wall time of its
# StartEchoSCU call; everything it says goes to echohost-serve.out as well.
start_host() {
    coproc HOST { exec env "${BENCH_HOST_ENV[@]}" "$ECHOHOST" --serve 127.0.0.1 "$PORT" ECHOPEER BENCH 2>"$WORK/echohost-serve.err"; }
    HOST_PID=$HOST_PID
    BENCH_PIDS+=("$HOST_PID")
}
# At the end of its input the host releases the control and ends; its exit code says whether every
# echo was answered.
stop_host() {
    local in=${HOST[1]}
    exec {in}>&-
    wait "$HOST_PID" || { echo "bench: echohost --serve ended with $?" >&2; cat "$WORK/echohost-serve.err" >&2; return 1; }
}
run_host_echo() {
    local line
    echo >&"${HOST[1]}"
    # A deadline, so a host that hangs fails the run instead of stopping it.
    read -r -t 60 line <&"${HOST[0]}" || { echo "bench: echohost --serve did not answer" >&2; return 1; }
    echo "$line" >>"$WORK/echohost-serve.out"
    case "$line" in
    "echo: ok "[0-9]*) BENCH_RUN_US=${line#echo: ok } ;;
    *) echo "bench: echohost --serve: $line" >&2; cat "$WORK/echohost-serve.err" >&2; return 1 ;;
    esac
}

echo "bench/echo: $(nproc) cores$(bench_setting), load average $(cut -d' ' -f1-3 /proc/loadavg)"
CHECK_HOST=0
bench_compare "echo, $ECHOES in a row, each its own program" "$LIMIT" 0 prepare check \
    run_korvantis_echoes run_echoscu_echoes echoscu
# One echo is short: three times the rounds.
ROUNDS=$((ROUNDS * 3))
start_host
bench_compare "one echo through the control (StartEchoSCU in a running host)" "$LIMIT" 0 prepare check \
    run_host_echo run_echoscu_timed echoscu
stop_host
CHECK_HOST=1
bench_compare "a host's start with one echo (the whole echohost program)" - 0 prepare check \
    run_echohost run_echoscu echoscu
bench_end
