#include "platform/win/process.h"

#include "platform/win/files.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace win {

namespace {

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnActions() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnActions() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

void Check(int rc, const char* what) {
  if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

}  // namespace

ChildProcess ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& workDir) {
  int fds[2];
  // Both ends close on exec: the child gets the write end only through the dup2 below, so a child
  // started meanwhile by another thread never inherits it.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot create a pipe");
  const int readFd = fds[0];
  const int writeFd = fds[1];

  SpawnActions sa;
  int rc = 0;
  try {
    Check(posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0), "spawn set-up");
    Check(posix_spawn_file_actions_adddup2(&sa.actions, writeFd, 1), "spawn set-up");
    Check(posix_spawn_file_actions_adddup2(&sa.actions, writeFd, 2), "spawn set-up");
    Check(posix_spawn_file_actions_addclosefrom_np(&sa.actions, 3), "spawn set-up");
    if (DirectoryExists(workDir))
      Check(posix_spawn_file_actions_addchdir_np(&sa.actions, workDir.c_str()), "spawn set-up");

    // The host may ignore SIGPIPE or block signals; the child starts from the defaults.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    Check(posix_spawnattr_setsigdefault(&sa.attr, &all), "spawn set-up");
    Check(posix_spawnattr_setsigmask(&sa.attr, &none), "spawn set-up");
    Check(posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK),
          "spawn set-up");

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    rc = posix_spawn(&pid, program.c_str(), &sa.actions, &sa.attr, argv.data(), environ);
    ::close(writeFd);  // our copy goes at once, so the pipe ends when the child does
    if (rc != 0) {
      ::close(readFd);
      throw std::system_error(rc, std::generic_category(), "cannot start " + program);
    }
    return ChildProcess(pid, readFd);
  } catch (const std::system_error&) {
    if (rc == 0) {  // a set-up step failed before posix_spawn closed anything
      ::close(writeFd);
      ::close(readFd);
    }
    throw;
  }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), readFd_(other.readFd_), reaped_(other.reaped_), exitCode_(other.exitCode_) {
  other.pid_ = -1;
  other.readFd_ = -1;
  other.reaped_ = true;
}

ChildProcess::~ChildProcess() {
  if (readFd_ >= 0) ::close(readFd_);
  if (pid_ > 0 && !reaped_) {
    Kill();
    Wait();
  }
}

long ChildProcess::ReadSome(char* buffer, size_t size) {
  for (;;) {
    ssize_t r = ::read(readFd_, buffer, size);
    if (r >= 0) return static_cast<long>(r);
    if (errno != EINTR) return -1;
  }
}

std::string ChildProcess::ReadToEnd(size_t chunk) {
  std::string out;
  std::vector<char> buf(chunk ? chunk : 1);
  for (;;) {
    long r = ReadSome(buf.data(), buf.size());
    if (r <= 0) break;
    out.append(buf.data(), static_cast<size_t>(r));
  }
  return out;
}

// Waits for the end without reaping (WNOWAIT), then reaps under the lock: until then the pid stays ours
// (a zombie), so Kill from another thread can never hit a process that reused it.
bool ChildProcess::ReapIfEnded(bool block) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reaped_) return true;
  }
  siginfo_t info{};
  for (;;) {
    int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    if (rc == 0) break;
    if (errno == EINTR) continue;
    // ECHILD: the host ignores SIGCHLD, the status is gone. Count it as a failure.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!reaped_) {  // not reaped by another of our waiters meanwhile
      reaped_ = true;
      exitCode_ = -1;
    }
    return true;
  }
  if (info.si_pid == 0) return false;  // WNOHANG and still running
  std::lock_guard<std::mutex> lock(mutex_);
  if (reaped_) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  exitCode_ = r == pid_ ? ExitCodeOf(status) : -1;
  reaped_ = true;
  return true;
}

int ChildProcess::Wait() {
  ReapIfEnded(true);
  std::lock_guard<std::mutex> lock(mutex_);
  return exitCode_;
}

std::optional<int> ChildProcess::WaitFor(unsigned ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  for (;;) {
    if (ReapIfEnded(false)) {
      if (pidfd >= 0) ::close(pidfd);
      std::lock_guard<std::mutex> lock(mutex_);
      return exitCode_;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (pidfd >= 0) {
      struct pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      // Kernels without pidfd: look again every few milliseconds.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return std::nullopt;
}

void ChildProcess::Kill() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

}  // namespace win
