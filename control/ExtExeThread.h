// The store server's worker: a thread that runs the service program in its store-server mode and hands
// every line of the server's output to the output queue until the server has ended.
//
// The thread counts as a worker of the control library from its creation until its Execute has returned,
// so the library is not unloaded under it; its first start also pins the library in memory for good,
// because the last instructions of a finishing thread still run in the library's code after the count
// has dropped.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/process.h"
#include "platform/win/threads.h"

namespace ax {
class ComServer;
}

class RunExtResource : public win::TThread {
 public:
  using LineSink = std::function<void(const std::string& line)>;

  // Created suspended: Start() runs the command line (element 0 the program) in `workDir`. Every line
  // of its output goes to `queueLine` on the worker thread.
  RunExtResource(std::vector<std::string> commandLine, std::string workDir, ax::ComServer& server, LineSink queueLine);
  // Waits until Execute has returned (see EndServer for a bounded wait).
  ~RunExtResource() override;

  // Waits up to `boundMs` for the server process to end and its output to be read; when it still runs
  // then, ends that process (by its pid, which stays ours until it is reaped) and waits for the worker.
  // True when the server ended by itself within the bound. Once this returns, every line the server
  // printed has been handed on.
  bool EndServer(unsigned boundMs);

  // The server's process id while it runs (0 before its start and after its end).
  pid_t ServerPid() const;
  // True while the server process runs and holds its listening socket on `port`: it serves there (an
  // association may keep it busy), and what answers on the port is this server, not another program.
  bool ServesOn(int port) const;

 protected:
  void Execute() override;

 private:
  // The exit code of the server, for nobody but a debugger: the store server ends with 1 on its stop.
  void RunAndQueueOutput(int& exitCode);
  void StopCounting();

  std::vector<std::string> commandLine_;
  std::string workDir_;
  ax::ComServer& server_;
  LineSink queueLine_;
  std::atomic<bool> counted_{false};  // counted among the library's workers
  mutable std::mutex childMutex_;
  std::unique_ptr<win::ChildProcess> child_;  // guarded by childMutex_; lives while Execute runs
};
