#include "built_in_dictionary.h"

#include <memory>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The entries become some 16,000 small blocks, about 1 MB of fresh heap, and on this kind of virtual
// machine the first touch of each fresh page is a fault of 5 to 25 us: some 230 of them, a quarter
// of an echo's faults. So while the table is added, every stretch the heap grew by is populated in
// one call (MADV_POPULATE_WRITE, Linux 5.14), about four times cheaper a page. Where the kernel
// cannot, or the allocator does not take its memory from the program break (a sanitizer's), the
// pages come one by one as before. The allocator's own settings stay as they are: setting its top
// pad would also end its adaptive threshold for mapped blocks, which the clients rely on.
class HeapGrowth {
 public:
  HeapGrowth() : end_(static_cast<char*>(::sbrk(0))) {}

  // Populates what the heap grew by since the last call.
  void Populate() {
#if defined(MADV_POPULATE_WRITE)
    char* const now = static_cast<char*>(::sbrk(0));
    if (end_ == reinterpret_cast<char*>(-1) || now == reinterpret_cast<char*>(-1) || now <= end_) return;
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    char* const from = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(end_) & ~(page - 1));
    (void)::madvise(from, static_cast<size_t>(now - from), MADV_POPULATE_WRITE);
    end_ = now;
#endif
  }

 private:
  char* end_;
};

}  // namespace

void AddBuiltInDictionary(DcmDataDictionary& dict) {
  HeapGrowth heap;
  for (size_t i = 0; i < kBuiltInDictionarySize; ++i) {
    // Some 12 KB of blocks per 100 entries: a few pages at most are touched before they are populated.
    if (i % 100 == 0) heap.Populate();
    const BuiltInDictionaryEntry& e = kBuiltInDictionary[i];
    // The table lives as long as the process, so the entries point at its strings, uncopied.
    auto entry = std::make_unique<DcmDictEntry>(
        e.group, e.element, e.upperGroup, e.upperElement, DcmVR(e.vr), BuiltInDictionaryString(e.name), e.vmMin,
        e.vmMax, BuiltInDictionaryString(e.version), OFFalse, BuiltInDictionaryString(e.privateCreator));
    entry->setGroupRangeRestriction(e.groupRestriction);
    entry->setElementRangeRestriction(e.elementRestriction);
    dict.addEntry(entry.release());  // the dictionary owns it from here
  }
}
