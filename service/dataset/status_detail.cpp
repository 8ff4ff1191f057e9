/*
 * Builds the printed status-detail block by dumping the dataset and putting four blanks before
 * each non-empty line.
 */
#include "status_detail.h"

#include "dataset_dump.h"

std::string StatusDetailBlock(DcmDataset& detail) {
  const std::string dump = DatasetDump(detail);
  std::string out = "  Status Detail:\n";
  out.reserve(out.size() + dump.size() + dump.size() / 8);
  size_t start = 0;
  while (start < dump.size()) {
    size_t end = dump.find('\n', start);
    if (end == std::string::npos) end = dump.size();
    if (end > start) out += "    ";  // an empty line stays empty
    out.append(dump, start, end - start);
    out += '\n';
    // A dump that ends in "\n" gets no empty last line: "a\nb\n" gives two indented lines.
    start = end + 1;
  }
  return out;
}
