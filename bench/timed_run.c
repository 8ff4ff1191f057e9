/* Times one program the way the control runs korvantis (platform/win/process.cpp): posix_spawn
 * with standard input from /dev/null, standard output and error into one pipe, no other
 * descriptor and the default signals; the pipe read to its end, then the program waited for. The
 * clock is the one a host's call is timed with in echohost --serve: CLOCK_MONOTONIC from just
 * before the spawn to just after the wait. So a program the script starts (echoscu) is timed like
 * the program the control starts, without the script's own clock reads, subshells and pipes.
 *
 *   timed_run OUTPUT PROGRAM [ARG...]
 *
 * PROGRAM is a path (no search of PATH, as the control names korvantis by its path). Prints
 * "exit CODE US us" (CODE the program's exit code, 128 + N when signal N ended it; US the wall
 * time in microseconds) and writes what the program said to OUTPUT, both after the clock has
 * stopped. Exit code 0 when the program was run and timed (whatever its own exit code), 1 when it
 * could not be, 2 bad usage.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static long long NowUs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: timed_run OUTPUT PROGRAM [ARG...]\n");
    return 2;
  }
  const char* output_path = argv[1];
  char** command = argv + 2;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  sigset_t all, none;
  int fds[2];
  /* Set up before the clock starts, as the control's own set-up is cheap next to the program. */
  if (pipe2(fds, O_CLOEXEC) != 0) {
    perror("timed_run: pipe");
    return 1;
  }
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  sigfillset(&all);
  sigemptyset(&none);
  if (posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_adddup2(&actions, fds[1], 1) != 0 ||
      posix_spawn_file_actions_adddup2(&actions, fds[1], 2) != 0 ||
      posix_spawn_file_actions_addclosefrom_np(&actions, 3) != 0 || posix_spawnattr_setsigdefault(&attr, &all) != 0 ||
      posix_spawnattr_setsigmask(&attr, &none) != 0 ||
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) != 0) {
    fprintf(stderr, "timed_run: spawn set-up failed\n");
    return 1;
  }

  size_t size = 0, capacity = 4096;
  char* text = malloc(capacity);
  if (text == NULL) {
    fprintf(stderr, "timed_run: out of memory\n");
    return 1;
  }

  const long long start = NowUs();
  pid_t pid;
  const int rc = posix_spawn(&pid, command[0], &actions, &attr, command, environ);
  close(fds[1]); /* our copy goes at once, so the pipe ends when the program does */
  if (rc != 0) {
    fprintf(stderr, "timed_run: cannot start %s: %s\n", command[0], strerror(rc));
    return 1;
  }
  for (;;) {
    if (capacity - size < 4096) {
      char* bigger = realloc(text, capacity * 2);
      if (bigger == NULL) {
        fprintf(stderr, "timed_run: out of memory\n");
        return 1;
      }
      text = bigger;
      capacity *= 2;
    }
    const ssize_t r = read(fds[0], text + size, 4096);
    if (r > 0) {
      size += (size_t)r;
    } else if (r == 0) {
      break;
    } else if (errno != EINTR) {
      perror("timed_run: read");
      return 1;
    }
  }
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  const long long end = NowUs();
  if (waited != pid) {
    perror("timed_run: waitpid");
    return 1;
  }

  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  FILE* out = fopen(output_path, "w");
  if (out == NULL || fwrite(text, 1, size, out) != size || fclose(out) != 0) {
    fprintf(stderr, "timed_run: cannot write %s\n", output_path);
    return 1;
  }
  printf("exit %d %lld us\n", code, end - start);
  free(text);
  close(fds[0]);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return fflush(stdout) == 0 ? 0 : 1;
}
