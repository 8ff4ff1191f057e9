#include "platform/win/process.h"

#include "platform/win/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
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

uint32_t Win32ErrorFromErrno(int err) {
  struct Row {
    int err;
    uint32_t win32;
  };
  static constexpr Row kRows[] = {
      {EPERM, 5},           // ERROR_ACCESS_DENIED
      {EACCES, 5},          // ERROR_ACCESS_DENIED
      {EISDIR, 5},          // ERROR_ACCESS_DENIED: what starting a directory gives there
      {ENOENT, 2},          // ERROR_FILE_NOT_FOUND
      {ENOTDIR, 3},         // ERROR_PATH_NOT_FOUND
      {EMFILE, 4},          // ERROR_TOO_MANY_OPEN_FILES
      {ENFILE, 4},          // ERROR_TOO_MANY_OPEN_FILES
      {EBADF, 6},           // ERROR_INVALID_HANDLE
      {ENOMEM, 14},         // ERROR_OUTOFMEMORY
      {EAGAIN, 8},          // ERROR_NOT_ENOUGH_MEMORY: no process could be made
      {EROFS, 19},          // ERROR_WRITE_PROTECT
      {EIO, 31},            // ERROR_GEN_FAILURE
      {ETXTBSY, 32},        // ERROR_SHARING_VIOLATION
      {EINVAL, 87},         // ERROR_INVALID_PARAMETER
      {ENOSPC, 112},        // ERROR_DISK_FULL
      {EEXIST, 183},        // ERROR_ALREADY_EXISTS
      {ENOEXEC, 193},       // ERROR_BAD_EXE_FORMAT
      {E2BIG, 206},         // ERROR_FILENAME_EXCED_RANGE: the command line is too long
      {ENAMETOOLONG, 206},  // ERROR_FILENAME_EXCED_RANGE
      {ELOOP, 1921},        // ERROR_CANT_RESOLVE_FILENAME
  };
  for (const Row& r : kRows)
    if (r.err == err) return r.win32;
  return 31;  // ERROR_GEN_FAILURE
}

HRESULT HResultFromErrno(int err) { return MakeHResult(0x80070000u | (Win32ErrorFromErrno(err) & 0xFFFFu)); }

namespace {

// The inodes of the sockets listening on `port` in one of the kernel's TCP tables (/proc/net/tcp, tcp6):
// each row holds the local address as hex address ':' hex port, the state (0A is LISTEN) and the inode.
void ListeningInodes(const char* table, int port, std::set<std::string>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    const size_t colon = local.rfind(':');
    if (colon == std::string::npos || state != "0A") continue;
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) inodes.insert(inode);
  }
}

}  // namespace

bool ProcessListensOnPort(pid_t pid, int port) {
  if (pid <= 0 || port <= 0) return false;
  std::set<std::string> inodes;
  ListeningInodes("/proc/net/tcp", port, inodes);
  ListeningInodes("/proc/net/tcp6", port, inodes);
  if (inodes.empty()) return false;
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fdDir.c_str());
  if (!dir) return false;
  bool found = false;
  while (const dirent* e = ::readdir(dir)) {
    char target[64];
    const std::string link = fdDir + "/" + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    // "socket:[inode]"
    const std::string t = target;
    if (t.rfind("socket:[", 0) == 0 && t.back() == ']' && inodes.count(t.substr(8, t.size() - 9))) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

ChildProcess ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& workDir) {
  // The system takes each argument up to its first NUL: one holding a NUL would start the child with
  // another value than the caller's, so nothing is started.
  auto holdsNul = [](const std::string& a) { return a.find('\0') != std::string::npos; };
  if (holdsNul(program) || std::any_of(args.begin(), args.end(), holdsNul))
    throw std::system_error(EINVAL, std::generic_category(), "an argument holds a NUL character");
  int fds[2];
  // Both ends close on exec: the child gets the write end only through the dup2 below, so a child
  // started meanwhile by another thread never inherits it.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "cannot create a pipe");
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
    Check(posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK), "spawn set-up");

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
      struct pollfd p {
        pidfd, POLLIN, 0
      };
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
