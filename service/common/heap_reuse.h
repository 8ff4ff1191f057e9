// The memory of one received object, kept for the next. The toolkit takes the value of every large
// element (the pixel data) from the C library's allocator, which by default maps each block of
// more than a few megabytes afresh and gives it back when it is freed; every object of 100 MB then
// costs some 25,000 page faults before its bytes are copied in, which on this kind of machine is
// a quarter of the object's reception. From the heap instead, a freed block is reused by the next
// object of its size; the heap gives back what lies unused above kKeptHeapLimit.
#pragma once

#include <cstddef>

constexpr size_t kKeptHeapLimit = size_t(512) << 20;

void KeepFreedMemoryForReuse();
