/* korvantis made BENCH_SLOW times slower for a slowed run of the benchmark (bench/common.sh puts
 * this program where the benchmark looks for korvantis; BENCH_SLOW_PROGRAM names the real one,
 * BENCH_SLOW_PRELOAD bench/slow_preload.c built).
 *
 * The store server (DSTORESCP) runs for many runs: it is started with the preload, which delays its
 * every answer in proportion (bench/slow_preload.c). Every other mode is one run: it is started as a
 * child, and once it has ended this program sleeps (BENCH_SLOW - 1) times its time from before the
 * start to after the end, then ends as it did, holding its output open meanwhile like a korvantis
 * that took that much longer.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  const char* program = getenv("BENCH_SLOW_PROGRAM");
  const char* preload = getenv("BENCH_SLOW_PRELOAD");
  const char* f = getenv("BENCH_SLOW");
  const double factor = f ? atof(f) : 1.0;
  if (!program || !preload || factor < 1.0) {
    fprintf(stderr, "slow_run: BENCH_SLOW_PROGRAM, BENCH_SLOW_PRELOAD and BENCH_SLOW (>= 1) must be set\n");
    return 2;
  }
  argv[0] = (char*)program;
  if (argc > 1 && strcmp(argv[1], "DSTORESCP") == 0) {
    setenv("LD_PRELOAD", preload, 1);
    setenv("BENCH_SLOW_ROLE", "server", 1);
    execv(program, argv);
    fprintf(stderr, "slow_run: cannot run %s: %s\n", program, strerror(errno));
    return 127;
  }
  const double start = Now();
  pid_t child = fork();
  if (child < 0) return 127;
  if (child == 0) {
    execv(program, argv);
    fprintf(stderr, "slow_run: cannot run %s: %s\n", program, strerror(errno));
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return 127;
  double left = (factor - 1.0) * (Now() - start);
  struct timespec ts = {(time_t)left, (long)((left - (double)(time_t)left) * 1e9)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
