// Child processes with a pipe on their output.
//
// The child gets an argument vector (no shell ever sees it), the write end of one pipe as standard output
// and standard error, /dev/null as standard input and no other descriptor of ours, so a long-running
// child (the store server) can never hold the pipe of another run open. Signals start at their defaults.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/com/types.h"

namespace win {

// The Win32 error code that stands for an errno value of a failed system call (ERROR_ACCESS_DENIED for
// EACCES, ERROR_FILE_NOT_FOUND for ENOENT, ...); ERROR_GEN_FAILURE for a value without a counterpart.
// The one table between the two numbering schemes: never put an errno where a Win32 code is expected.
uint32_t Win32ErrorFromErrno(int err);
// That Win32 code as a failed HRESULT (FACILITY_WIN32), as the platform reports a failed system call.
HRESULT HResultFromErrno(int err);

// True when process `pid` holds a TCP socket listening on `port` (IPv4 or IPv6, any address) in our
// network namespace. A server's owner asks this to know that what answers on the port is its own child
// and not another program that held the port first.
bool ProcessListensOnPort(pid_t pid, int port);

class ChildProcess {
 public:
  // Starts `program` with argv[0] = `program` followed by `args`, in `workDir` when a directory of that
  // name exists and in our own current directory otherwise. Throws std::system_error (with the errno of
  // the failure, also when the program cannot be executed) when no child could be started; EINVAL when
  // the program or an argument holds a NUL character, which the system would cut there.
  static ChildProcess Start(const std::string& program, const std::vector<std::string>& args,
                            const std::string& workDir);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child nobody waited for is killed and reaped: an owner going away leaves no zombie behind.
  ~ChildProcess();

  pid_t Pid() const { return pid_; }

  // Reads up to `size` bytes of the child's output. Returns the number read, 0 when every writer has
  // closed the pipe (the child has ended), -1 on a read error.
  long ReadSome(char* buffer, size_t size);
  // Reads in pieces of `chunk` bytes until the end of the output.
  std::string ReadToEnd(size_t chunk = 4096);

  // Waits without a limit. The exit code is the child's status, 128 + the signal for a child killed by a
  // signal (a crash never reads as success), -1 when its status is lost (SIGCHLD ignored by the host).
  int Wait();
  // Waits at most `ms` milliseconds; nothing when the child still runs then.
  std::optional<int> WaitFor(unsigned ms);
  // Sends SIGKILL to the child unless it has been reaped (its pid can then belong to someone else).
  // Safe to call from another thread while one thread reads or waits.
  void Kill();

 private:
  ChildProcess(pid_t pid, int readFd) : pid_(pid), readFd_(readFd) {}
  bool ReapIfEnded(bool block);

  pid_t pid_ = -1;
  int readFd_ = -1;
  std::mutex mutex_;  // guards reaped_/exitCode_ against Kill racing the reaping
  bool reaped_ = false;
  int exitCode_ = -1;
};

}  // namespace win
