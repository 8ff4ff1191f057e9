/* What the output file system takes: the bytes of every file in SOURCE written to new files of the
 * same names in TARGET by a plain writer, into the page cache without a sync, as a receiver writes
 * what it is sent. Each file is read into memory first (the buffer touched before, so no page
 * fault is counted); only the creation, the writes of 1 MiB and the close are timed. Prints the
 * microseconds of those, summed, and the bytes written.
 *
 *   plain_write SOURCE TARGET      TARGET must exist; files already in it are an error
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kBlock = 1 << 20 };

static long long NowUs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

static int Fail(const char* what, const char* name) {
  fprintf(stderr, "plain_write: %s %s: %s\n", what, name, strerror(errno));
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: plain_write SOURCE TARGET\n");
    return 2;
  }
  int source = open(argv[1], O_RDONLY | O_DIRECTORY);
  int target = open(argv[2], O_RDONLY | O_DIRECTORY);
  if (source < 0) return Fail("cannot open", argv[1]);
  if (target < 0) return Fail("cannot open", argv[2]);
  DIR* dir = fdopendir(dup(source));
  if (!dir) return Fail("cannot read", argv[1]);
  char* buffer = NULL;
  size_t capacity = 0;
  long long micros = 0, bytes = 0;
  struct dirent* e;
  while ((e = readdir(dir))) {
    if (e->d_name[0] == '.') continue;
    int in = openat(source, e->d_name, O_RDONLY);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) return Fail("cannot open", e->d_name);
    if (!S_ISREG(st.st_mode)) {
      close(in);
      continue;
    }
    const size_t size = (size_t)st.st_size;
    if (size > capacity) {
      free(buffer);
      buffer = malloc(size);
      if (!buffer) return Fail("no memory for", e->d_name);
      memset(buffer, 0, size);
      capacity = size;
    }
    for (size_t got = 0; got < size;) {
      ssize_t n = read(in, buffer + got, size - got);
      if (n <= 0) return Fail("cannot read", e->d_name);
      got += (size_t)n;
    }
    close(in);

    const long long start = NowUs();
    int out = openat(target, e->d_name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (out < 0) return Fail("cannot create", e->d_name);
    for (size_t done = 0; done < size;) {
      const size_t chunk = size - done < kBlock ? size - done : kBlock;
      ssize_t n = write(out, buffer + done, chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail("cannot write", e->d_name);
      done += (size_t)n;
    }
    if (close(out) != 0) return Fail("cannot close", e->d_name);
    micros += NowUs() - start;
    bytes += (long long)size;
  }
  closedir(dir);
  printf("%lld %lld\n", micros, bytes);
  return 0;
}
