/* What the loopback itself moves: one TCP connection on 127.0.0.1 between two processes, the
 * sender writing BYTES from memory in blocks of 1 MiB, the receiver reading into one buffer and
 * dropping it. Prints "loopback: N bytes in S s, R MB/s" (MB = 1,000,000 bytes), the ceiling the
 * DICOM transfers of the benchmarks are set beside.
 *
 *   loopback [BYTES]     default 1,000,000,000
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kBlock = 1 << 20 };

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void Die(const char* what) {
  fprintf(stderr, "loopback: %s: %s\n", what, strerror(errno));
  exit(1);
}

int main(int argc, char** argv) {
  const long long total = argc > 1 ? atoll(argv[1]) : 1000000000LL;
  if (total <= 0) {
    fprintf(stderr, "loopback: bad byte count\n");
    return 2;
  }
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) Die("socket");
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0) Die("bind");
  socklen_t length = sizeof address;
  if (getsockname(listener, (struct sockaddr*)&address, &length) != 0) Die("getsockname");
  if (listen(listener, 1) != 0) Die("listen");

  pid_t child = fork();
  if (child < 0) Die("fork");
  if (child == 0) {
    close(listener);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0 || connect(s, (struct sockaddr*)&address, sizeof address) != 0) Die("connect");
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char* block = malloc(kBlock);
    if (!block) Die("malloc");
    memset(block, 0x5a, kBlock);
    long long left = total;
    while (left > 0) {
      size_t chunk = left < kBlock ? (size_t)left : (size_t)kBlock;
      ssize_t n = write(s, block, chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        Die("write");
      }
      left -= n;
    }
    close(s);
    _exit(0);
  }

  int s = accept(listener, NULL, NULL);
  if (s < 0) Die("accept");
  char* buffer = malloc(kBlock);
  if (!buffer) Die("malloc");
  long long got = 0;
  const double start = Now();
  for (;;) {
    ssize_t n = read(s, buffer, kBlock);
    if (n < 0) {
      if (errno == EINTR) continue;
      Die("read");
    }
    if (n == 0) break;
    got += n;
  }
  const double seconds = Now() - start;
  int status = 0;
  waitpid(child, &status, 0);
  if (got != total || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "loopback: received %lld of %lld bytes\n", got, total);
    return 1;
  }
  printf("loopback: %lld bytes in %.3f s, %.0f MB/s\n", got, seconds, (double)got / 1e6 / seconds);
  return 0;
}
