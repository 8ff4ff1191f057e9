/* Preloaded by bench/slow_run.c and bench/common.sh into the programs of a slowed run (BENCH_SLOW,
 * see bench/common.sh): it makes korvantis take BENCH_SLOW times its time, so that the benchmark
 * can show that every row fails for such a build. It changes nothing but time.
 *
 * BENCH_SLOW_ROLE=server (korvantis' store server): from each accepted connection on, before every
 * write to a socket, it sleeps until its sleeps (as long as they really took) add up to
 * (BENCH_SLOW - 1) times the time the process spent otherwise since the accept. The peer waits for every answer, so its
 * run takes BENCH_SLOW times as long. With --fork each child keeps the account of its own connection.
 *
 * BENCH_SLOW_ROLE=host (a host of the control, which runs the korvantis it carries): when a process
 * it spawned is reaped, it sleeps (BENCH_SLOW - 1) times that process's time from the spawn to the
 * reap, as if that korvantis had run so much longer.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double factor = 1.0;
static int role;  // 1 server, 2 host

__attribute__((constructor)) static void Setup(void) {
  const char* f = getenv("BENCH_SLOW");
  const char* r = getenv("BENCH_SLOW_ROLE");
  if (f) factor = atof(f);
  if (factor < 1.0) factor = 1.0;
  if (r && strcmp(r, "server") == 0) role = 1;
  if (r && strcmp(r, "host") == 0) role = 2;
}

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void Sleep(double seconds) {
  if (seconds <= 0) return;
  struct timespec ts = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

/* The server's account since the last accept. */
static double since = 0, slept = 0;

static void Owe(int fd) {
  if (role != 1 || since == 0) return;
  struct stat st;
  const int saved = errno;
  if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
    const double now = Now();
    const double owed = (factor - 1.0) * (now - since - slept) - slept;
    if (owed > 0) {
      // What the sleep really took counts: on a busy processor the wake-up comes late, and the
      // next answers owe that much less.
      Sleep(owed);
      slept += Now() - now;
    }
  }
  errno = saved;
}

static void Accepted(int fd) {
  if (role == 1 && fd >= 0) {
    since = Now();
    slept = 0;
  }
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int accept(int fd, struct sockaddr* addr, socklen_t* len) {
  int s = NEXT(accept)(fd, addr, len);
  Accepted(s);
  return s;
}

int accept4(int fd, struct sockaddr* addr, socklen_t* len, int flags) {
  int s = NEXT(accept4)(fd, addr, len, flags);
  Accepted(s);
  return s;
}

ssize_t write(int fd, const void* buf, size_t n) {
  Owe(fd);
  return NEXT(write)(fd, buf, n);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  Owe(fd);
  return NEXT(writev)(fd, iov, count);
}

ssize_t send(int fd, const void* buf, size_t n, int flags) {
  Owe(fd);
  return NEXT(send)(fd, buf, n, flags);
}

ssize_t sendmsg(int fd, const struct msghdr* msg, int flags) {
  Owe(fd);
  return NEXT(sendmsg)(fd, msg, flags);
}

/* The host's spawned processes, by pid, with the time of their spawn. */
enum { kSpawned = 64 };
static struct {
  pid_t pid;
  double at;
} spawned[kSpawned];
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static void Spawned(pid_t pid, double at) {
  pthread_mutex_lock(&lock);
  for (int i = 0; i < kSpawned; i++)
    if (spawned[i].pid == 0) {
      spawned[i].pid = pid;
      spawned[i].at = at;
      break;
    }
  pthread_mutex_unlock(&lock);
}

static void Reaped(pid_t pid) {
  double at = 0;
  pthread_mutex_lock(&lock);
  for (int i = 0; i < kSpawned; i++)
    if (spawned[i].pid == pid) {
      at = spawned[i].at;
      spawned[i].pid = 0;
    }
  pthread_mutex_unlock(&lock);
  if (at > 0) Sleep((factor - 1.0) * (Now() - at));
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr,
                char* const argv[], char* const envp[]) {
  const double at = Now();
  int rc = NEXT(posix_spawn)(pid, path, actions, attr, argv, envp);
  if (rc == 0 && role == 2) Spawned(*pid, at);
  return rc;
}

pid_t waitpid(pid_t pid, int* status, int options) {
  pid_t r = NEXT(waitpid)(pid, status, options);
  if (r > 0 && role == 2) Reaped(r);
  return r;
}
