// The store server's output on its way from the worker to the pump: cutting the bytes of the pipe into
// lines, judging a line worth queueing, and reading the received-file path out of a queued line.
//
// The queue itself, the pump and the raise of the event are in ReceivedFileEvents.{h,cpp}, which
// describes the whole path; these pieces hold no state of the process and are tested on their own.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "service/common/received_file_line.h"

namespace quillon {

// Cuts a byte stream into lines. A line ends with LF, optionally preceded by CR; the line handed on
// keeps its line end, as it was received. Bytes after the last line end wait for the next Feed, so a
// line that arrives in several reads comes out whole.
class OutputLineSplitter {
 public:
  using LineSink = std::function<void(const std::string& line)>;

  void Feed(const char* data, size_t size, const LineSink& sink);
  // What waits for its line end (dropped when the stream ends: the line was never finished).
  const std::string& Pending() const { return pending_; }

 private:
  std::string pending_;
};

// True when nothing is left of `line` once blanks and control characters (bytes up to 0x20) are
// removed from both ends: such lines are not queued.
bool IsBlankOutputLine(const std::string& line);

// The path of a received-file line: the item begins with "DSCP::FR::" (case-sensitive) and holds a "<"
// and a ">"; the path is the text between the first "<" and the last ">", so a ">" inside a directory
// name stays part of the path (empty when no ">" follows the first "<"). Nothing for other items.
std::optional<std::string> ReceivedFilePath(const std::string& item);

}  // namespace quillon
