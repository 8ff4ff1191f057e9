/* The CPU time of one moment, for the noise of a round: what the CPUs the benchmark is pinned to
 * have done since boot, what the benchmark's own processes took, and what its busy loops took.
 * The benchmark is every process in this program's network namespace (each benchmark runs in one
 * of its own), or, where it runs in the host's, every descendant of PID; the busy loops are the
 * LOAD_PIDS. Prints, in clock ticks (sysconf(_SC_CLK_TCK)):
 *
 *   busy STEAL own load
 *
 * busy: user, nice, system, irq and softirq of those CPUs (/proc/stat); steal: what the host took
 * from them; own: utime, stime, cutime and cstime (a child's time moves to its parent's when it is
 * reaped, so nothing counts twice) of the benchmark's processes, the loops left out; load: the loops'
 * utime and stime. Between two moments, busy - own - load is what other programs took there.
 *
 *   cpu_account CPUS PID [LOAD_PID ...]      CPUS as taskset takes them: 6,7 or 0-3,6
 */
#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kMaxCpus = 4096, kMaxProcs = 1 << 16 };

static int wanted[kMaxCpus];

static void ParseCpus(const char* list) {
  char* copy = strdup(list);
  for (char* part = strtok(copy, ","); part; part = strtok(NULL, ",")) {
    int lo = atoi(part), hi = lo;
    const char* dash = strchr(part, '-');
    if (dash) hi = atoi(dash + 1);
    for (int c = lo; c <= hi && c < kMaxCpus; c++)
      if (c >= 0) wanted[c] = 1;
  }
  free(copy);
}

/* The fields after the command's closing parenthesis of /proc/PID/stat: state is field 3. */
static int ReadStat(const char* pid, long* ppid, unsigned long long* self, unsigned long long* children) {
  char path[300], buf[4096];
  snprintf(path, sizeof path, "/proc/%s/stat", pid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  char* p = strrchr(buf, ')');
  if (!p) return 0;
  char state;
  long pp;
  unsigned long long ut, st;
  long long cut, cst;
  /* state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime cutime cstime */
  if (sscanf(p + 2, "%c %ld %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %lld %lld", &state, &pp, &ut, &st, &cut,
             &cst) != 6)
    return 0;
  *ppid = pp;
  *self = ut + st;
  *children = (unsigned long long)(cut + cst);
  return 1;
}

static int SameNetns(const char* pid, const char* mine) {
  char path[300], link[128];
  snprintf(path, sizeof path, "/proc/%s/ns/net", pid);
  ssize_t n = readlink(path, link, sizeof link - 1);
  if (n <= 0) return 0;
  link[n] = 0;
  return strcmp(link, mine) == 0;
}

struct Proc {
  long pid, parent;
  unsigned long long total;
};
static struct Proc procs[kMaxProcs];

static int ByPid(const void* a, const void* b) {
  const long x = ((const struct Proc*)a)->pid, y = ((const struct Proc*)b)->pid;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: cpu_account CPUS PID [LOAD_PID ...]\n");
    return 2;
  }
  ParseCpus(argv[1]);
  const long root = atol(argv[2]);

  unsigned long long busy = 0, steal = 0;
  FILE* f = fopen("/proc/stat", "r");
  if (!f) return 1;
  char line[1024];
  while (fgets(line, sizeof line, f)) {
    int cpu;
    unsigned long long us, ni, sy, id, io, irq, sirq, stl;
    if (strncmp(line, "cpu", 3) != 0 || !isdigit((unsigned char)line[3])) continue;
    if (sscanf(line, "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &us, &ni, &sy, &id, &io, &irq, &sirq,
               &stl) != 9)
      continue;
    if (cpu < 0 || cpu >= kMaxCpus || !wanted[cpu]) continue;
    busy += us + ni + sy + irq + sirq;
    steal += stl;
  }
  fclose(f);

  char mine[128] = "";
  const char* netns = getenv("QUILLON_IN_NETNS");
  if (netns && *netns) {
    ssize_t n = readlink("/proc/self/ns/net", mine, sizeof mine - 1);
    mine[n > 0 ? n : 0] = 0;
  }
  DIR* d = opendir("/proc");
  if (!d) return 1;
  int count = 0;
  unsigned long long own = 0, load = 0;
  struct dirent* e;
  while ((e = readdir(d)) && count < kMaxProcs) {
    if (!isdigit((unsigned char)e->d_name[0])) continue;
    long ppid;
    unsigned long long self, children;
    if (!ReadStat(e->d_name, &ppid, &self, &children)) continue;
    const long pid = atol(e->d_name);
    int is_load = 0;
    for (int i = 3; i < argc; i++)
      if (atol(argv[i]) == pid) is_load = 1;
    if (is_load) {
      load += self;
      continue;
    }
    if (*mine) {
      if (SameNetns(e->d_name, mine)) own += self + children;
      continue;
    }
    procs[count].pid = pid;
    procs[count].parent = ppid;
    procs[count].total = self + children;
    count++;
  }
  closedir(d);
  /* In the host's namespace: the descendants of root, found by walking each process's parents. */
  qsort(procs, count, sizeof procs[0], ByPid);
  for (int i = 0; i < count; i++) {
    long p = procs[i].pid;
    for (int depth = 0; depth < 64 && p > 1; depth++) {
      if (p == root) {
        own += procs[i].total;
        break;
      }
      struct Proc key = {p, 0, 0};
      const struct Proc* up = bsearch(&key, procs, count, sizeof procs[0], ByPid);
      p = up ? up->parent : 0;
    }
  }
  printf("%llu %llu %llu %llu\n", busy, steal, own, load);
  return 0;
}
