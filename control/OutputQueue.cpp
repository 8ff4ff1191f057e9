/*
 * Splits the child's output into lines, tests lines for blankness and takes the path out of a
 * received-file item.
 */
#include "control/OutputQueue.h"

#include <cstring>

namespace quillon {

void OutputLineSplitter::Feed(const char* data, size_t size, const LineSink& sink) {
  pending_.append(data, size);
  size_t start = 0;
  for (;;) {
    const size_t lf = pending_.find('\n', start);
    if (lf == std::string::npos) break;
    // Each line goes to the sink with its "\n" still on it. For example, feeding "a\nb" sends
    // "a\n" and keeps "b" for the next Feed.
    sink(pending_.substr(start, lf + 1 - start));
    start = lf + 1;
  }
  pending_.erase(0, start);
}

bool IsBlankOutputLine(const std::string& line) {
  for (char c : line)
    if (static_cast<unsigned char>(c) > 0x20) return false;
  return true;
}

std::optional<std::string> ReceivedFilePath(const std::string& item) {
  const size_t markerLength = std::strlen(kReceivedFileMarker);
  if (item.compare(0, markerLength, kReceivedFileMarker) != 0) return std::nullopt;
  const size_t open = item.find('<');
  const size_t close = item.rfind('>');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  // A ">" that comes before the first "<" yields an empty path rather than no path.
  if (close < open) return std::string();
  return item.substr(open + 1, close - open - 1);
}

}  // namespace quillon
