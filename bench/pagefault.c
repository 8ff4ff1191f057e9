/* What a page fault costs here: maps 20 MB of fresh anonymous memory, touches each of its pages
 * once and unmaps it, five times, and prints the median "page fault: N us per 4 KB page (100 MB:
 * M ms)". A receiver that takes fresh memory for every large object (storescp in the normal mode:
 * some 24,400 faults per object of 100 MB) pays this for every page; on a virtual machine whose
 * page tables the hypervisor keeps, it moves with the host from 1 to more than 50 us, and the
 * MB/s of such a receiver with it. The benchmarks print it beside their MB/s.
 *
 *   pagefault [MB]     default 20
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static int ByValue(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  const size_t mb = argc > 1 ? (size_t)atol(argv[1]) : 20;
  const size_t size = mb << 20, pages = size / 4096;
  double took[5];
  for (int i = 0; i < 5; ++i) {
    const double start = Now();
    volatile char* p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      perror("pagefault: mmap");
      return 1;
    }
    for (size_t at = 0; at < size; at += 4096) p[at] = 1;
    took[i] = Now() - start;
    munmap((void*)p, size);
  }
  qsort(took, 5, sizeof took[0], ByValue);
  printf("page fault: %.1f us per 4 KB page (%zu MB: %.0f ms)\n", took[2] * 1e6 / (double)pages, mb, took[2] * 1e3);
  return 0;
}
