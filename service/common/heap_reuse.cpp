#include "heap_reuse.h"

#include <malloc.h>

void KeepFreedMemoryForReuse() {
  // No mapped blocks (the allocator maps one anyway when the heap cannot grow), and a heap that
  // shrinks only past the limit.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptHeapLimit));
}
