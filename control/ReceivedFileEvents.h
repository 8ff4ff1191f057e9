// The received-file path from the store server's line to the host's event, all of it in
// ReceivedFileEvents.cpp but the pieces that hold no state (OutputQueue.h):
//
//   the server prints "DSCP::FR::<path>" (service/common/received_file_line.h) for every object it
//   has stored; its worker (ExtExeThread) cuts the pipe into lines (OutputLineSplitter) and hands
//   each to TQuillon::QueueOutputLine, tagged with the control that started the server; the line
//   waits in the process-wide queue below; the control's pump, a 500 ms timer on the container's
//   thread, takes that control's lines out again (RaiseQueuedEvents), reads the path of every
//   received-file line (ReceivedFilePath) and raises OnStoreSCPReceiveFile with it through the
//   control's event connection point. A stop raises what is left before it returns.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

// One store-server output line waiting for the pump, with its line end, and the control whose server
// printed it: each control's pump raises only its own server's lines, on its own sink.
struct TOutputLine {
  uint64_t Owner;
  std::string Text;
};

// Store-server output lines waiting for the pumps, under one lock.
struct TOutputQueue {
  std::mutex Lock;
  std::deque<TOutputLine> Lines;
};
