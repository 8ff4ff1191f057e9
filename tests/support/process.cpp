// Child processes for tests: run-and-wait with captured output, and background servers.
#include "tests/support/testsupport.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// BuildEnvironment copies every variable from here, so each child starts from this process's
// environment at the time of the call.
extern char** environ;

namespace testsupport {
namespace {

// Owns a file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // Closing in the destructor means every early return in Spawn, RunProcess and Start closes the
  // pipe ends and files opened so far.
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // The source is left at -1 so that only one object closes the descriptor.
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  int Get() const { return fd_; }
  int Release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  // Reset() with no argument just closes; Reset(fd) with the -1 of a failed open leaves the object
  // empty, so operator bool reports false.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool MakePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  // Both ends are close-on-exec so pipes the parent holds do not leak into any child; dup2 onto 0,
  // 1 and 2 in the child does not copy that flag, so those three survive exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.Reset(fds[0]);
  writeEnd.Reset(fds[1]);
  return true;
}

// Example: exit(3) gives 3, death by SIGKILL (9) gives 137; any other status gives -1.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The environment for the child: ours, with the options' entries applied.
std::vector<std::string> BuildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const std::string& entry : extra) {
    // Example: {"HOME=/x", "-LANG"} drops every HOME=... entry and appends HOME=/x, then drops
    // every LANG=... entry. The key is matched with its '=' so FOOBAR=1 survives a change to FOO,
    // and later entries override earlier ones.
    bool remove = !entry.empty() && entry[0] == '-';
    std::string key = remove ? entry.substr(1) : entry.substr(0, entry.find('='));
    for (auto it = env.begin(); it != env.end();) {
      if (it->compare(0, key.size() + 1, key + "=") == 0)
        it = env.erase(it);
      else
        ++it;
    }
    if (!remove) env.push_back(entry);
  }
  return env;
}

// The pointers point into the strings' buffers, so `strings` must outlive the result and stay
// unchanged; the trailing nullptr ends the array as exec requires.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The program a bare name starts: the first executable of that name on the child's PATH, else in the
// system directories. Debian installs some servers the tests run (Orthanc) in /usr/sbin, which an
// ordinary user's PATH does not name; root's and an ordinary user's runs must start the same program.
std::string ProgramFor(const std::string& name, const std::vector<std::string>& env) {
  // A name with a slash is used as given, relative to the child's working directory once it has
  // changed there.
  if (name.empty() || name.find('/') != std::string::npos) return name;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const std::string& entry : env)
    if (entry.compare(0, 5, "PATH=") == 0) path = entry.substr(5);
  // The sbin directories come after the child's PATH, so a match on PATH always wins. Example:
  // PATH=/opt/bin and "Orthanc" try /opt/bin/Orthanc, then /usr/local/sbin/Orthanc,
  // /usr/sbin/Orthanc, and so on.
  path += ":/usr/local/sbin:/usr/sbin:/sbin";
  // `<=` lets a trailing empty field be visited (and skipped); start = end + 1 passes the size
  // after the last field and ends the loop.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string candidate = path.substr(start, end - start) + "/" + name;
    struct stat st {};
    // An empty entry (the working directory) is skipped: a test never starts what lies where it runs.
    if (end > start && ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  // With no match the bare name is left to execvpe's own search, and a failure there is reported
  // by Spawn.
  return name;
}

// Everything the child needs, prepared before fork() (after it, in a multi-threaded parent, only
// async-signal-safe calls are allowed).
struct Launch {
  // The pointer vectors are filled in the constructor body after the stores are complete, so
  // nothing reallocates the strings they point into.
  std::vector<std::string> argvStore, envStore;
  std::vector<char*> argv, envp;
  std::string cwd;
  std::string file;  // the program, as execvpe takes it

  Launch(const std::vector<std::string>& args, const RunOptions& options)
      : argvStore(args), envStore(BuildEnvironment(options.env)), cwd(options.cwd) {
    argv = CStrings(argvStore);
    envp = CStrings(envStore);
    // The lookup uses the child's environment, so an env override of PATH decides which program
    // starts.
    file = args.empty() ? std::string() : ProgramFor(args[0], envStore);
  }
};

// Starts the child with the given descriptors as its 0, 1, 2. Returns the pid or -1 with *error.
pid_t Spawn(Launch& launch, int in, int out, int err, std::string* error) {
  if (launch.argvStore.empty()) {
    *error = "empty command";
    return -1;
  }
  // The write end is close-on-exec: a successful exec closes it and the parent reads end of file,
  // while a failed chdir or exec sends its errno first.
  Fd statusRead, statusWrite;  // carries errno of a failed exec; closes on a successful one
  if (!MakePipe(statusRead, statusWrite)) {
    *error = std::strerror(errno);
    return -1;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    return -1;
  }
  // From here on the child uses only async-signal-safe calls on data prepared in Launch.
  if (pid == 0) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The harness ignores SIGPIPE; a child must start with the defaults (ignored signals
    // survive exec).
    ::signal(SIGPIPE, SIG_DFL);
    // The signal mask is inherited across fork and exec, so it is cleared as well.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A failed chdir reports its errno through the status pipe, so the parent's message names the
    // directory.
    if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0) {
      int e = errno;
      (void)!::write(statusWrite.Get(), &e, sizeof e);
      ::_exit(127);
    }
    ::execvpe(launch.file.c_str(), launch.argv.data(), launch.envp.data());
    int e = errno;
    (void)!::write(statusWrite.Get(), &e, sizeof e);
    ::_exit(127);
  }
  // The parent must drop its own copy of the write end, or the read below would never see end of
  // file.
  statusWrite.Reset();
  int childErrno = 0;
  ssize_t n;
  do {
    n = ::read(statusRead.Get(), &childErrno, sizeof childErrno);
  } while (n < 0 && errno == EINTR);
  // A full int means chdir or exec failed; the child has already called _exit(127), and waitpid
  // reaps it. End of file, a short read or a failed read falls through and returns the pid.
  if (n == sizeof childErrno) {
    int status;
    ::waitpid(pid, &status, 0);
    *error = "cannot start " + launch.file + (launch.cwd.empty() ? "" : " in " + launch.cwd) + ": " +
             std::strerror(childErrno);
    return -1;
  }
  return pid;
}

void IgnoreSigpipeOnce() {
  // A function-local static is initialized once, even across threads. With SIGPIPE ignored,
  // writing to a child's closed stdin gives EPIPE instead of ending the test process.
  static const bool done = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

}  // namespace

std::string Describe(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& a : argv) {
    if (!out.empty()) out += ' ';
    // Example: {"echo", "it's", ""} gives echo 'it'\''s' ''.
    bool plain = !a.empty() &&
                 a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=/.,:@%^") ==
                     std::string::npos;
    if (plain) {
      out += a;
      continue;
    }
    out += '\'';
    for (char c : a) out += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    out += '\'';
  }
  return out;
}

RunResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options) {
  IgnoreSigpipeOnce();
  RunResult result;
  Launch launch(argv, options);

  Fd inRead, inWrite, outRead, outWrite, errRead, errWrite;
  // Without stdin text the child reads /dev/null and sees end of file at once.
  if (options.stdinText) {
    if (!MakePipe(inRead, inWrite)) {
      result.exitCode = 127;
      result.error = std::strerror(errno);
      return result;
    }
  } else {
    inRead.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }
  // Without splitStdout one pipe serves both streams, so `output` keeps the child's write order
  // and errRead stays empty.
  if (!MakePipe(outRead, outWrite) || (options.splitStdout && !MakePipe(errRead, errWrite))) {
    result.exitCode = 127;
    result.error = std::strerror(errno);
    return result;
  }
  pid_t pid =
      Spawn(launch, inRead.Get(), outWrite.Get(), options.splitStdout ? errWrite.Get() : outWrite.Get(), &result.error);
  // The child's ends are closed here, even when Spawn failed; the parent holding outWrite would
  // keep outRead from ever reaching end of file.
  inRead.Reset();
  outWrite.Reset();
  errWrite.Reset();
  if (pid < 0) {
    result.exitCode = 127;
    return result;
  }

  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(options.timeout);
  std::string pendingIn = options.stdinText.value_or("");
  size_t inPos = 0;
  // Nonblocking, so a full pipe never stalls the loop; empty text closes stdin immediately so the
  // child sees end of file.
  if (inWrite) {
    ::fcntl(inWrite.Get(), F_SETFL, O_NONBLOCK);
    if (pendingIn.empty()) inWrite.Reset();
  }
  bool exited = false;
  int status = 0;
  Clock::time_point exitedAt;
  for (;;) {
    if (!exited) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        exited = true;
        exitedAt = Clock::now();
      }
    }
    // Both output pipes at end of file ends the reading.
    if (!outRead && !errRead) break;
    // A grandchild may keep the pipe open after the child ended: what the child wrote is in the
    // pipe already, so stop reading once it stays quiet for a moment.
    if (exited && Clock::now() - exitedAt > std::chrono::milliseconds(200)) break;
    // After the kill, exitedAt starts the 200 ms window so output already in the pipes is still
    // drained.
    if (!exited && Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      exited = true;
      exitedAt = Clock::now();
      result.timedOut = true;
    }
    std::vector<pollfd> fds;
    if (outRead) fds.push_back({outRead.Get(), POLLIN, 0});
    if (errRead) fds.push_back({errRead.Get(), POLLIN, 0});
    if (inWrite) fds.push_back({inWrite.Get(), POLLOUT, 0});
    // The short poll timeout makes the loop recheck waitpid and the deadline at least every 20 or
    // 50 ms.
    int pr = ::poll(fds.data(), fds.size(), exited ? 20 : 50);
    if (pr < 0 && errno != EINTR) break;
    for (const pollfd& p : fds) {
      if (!p.revents) continue;
      // A partial write advances inPos and the rest goes in a later round; EAGAIN and EINTR retry,
      // any other error such as EPIPE closes stdin.
      if (inWrite && p.fd == inWrite.Get()) {
        ssize_t n = ::write(p.fd, pendingIn.data() + inPos, pendingIn.size() - inPos);
        if (n > 0) inPos += static_cast<size_t>(n);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
          inWrite.Reset();
        else if (inPos >= pendingIn.size())
          inWrite.Reset();
        continue;
      }
      char buf[65536];
      ssize_t n = ::read(p.fd, buf, sizeof buf);
      if (n > 0) {
        result.output.append(buf, static_cast<size_t>(n));
        if (outRead && p.fd == outRead.Get() && options.splitStdout) result.stdoutText.append(buf, n);
        if (errRead && p.fd == errRead.Get()) result.stderrText.append(buf, n);
        // Each read after the exit restarts the quiet window: a grandchild writing every 100 ms
        // keeps the collection going.
        if (exited) exitedAt = Clock::now();
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        if (outRead && p.fd == outRead.Get())
          outRead.Reset();
        else if (errRead && p.fd == errRead.Get())
          errRead.Reset();
      }
    }
  }
  if (!exited) {
    // Pipes closed before the child ended: wait for it within the deadline.
    for (;;) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) break;
      if (Clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        result.timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // After a timeout kill this gives 128 + 9 = 137.
  result.exitCode = DecodeStatus(status);
  return result;
}

// ---------------------------------------------------------------------------------------------

BackgroundProcess::~BackgroundProcess() {
  // Only a child that was started and not yet seen to end is stopped.
  if (pid_ > 0 && !exitCode_) Stop();
}

BackgroundProcess::BackgroundProcess(BackgroundProcess&& o) noexcept
    : pid_(o.pid_), logFile_(std::move(o.logFile_)), error_(std::move(o.error_)), exitCode_(o.exitCode_) {
  // The moved-from object gets -1, so its destructor does nothing.
  o.pid_ = -1;
}

BackgroundProcess& BackgroundProcess::operator=(BackgroundProcess&& o) noexcept {
  if (this != &o) {
    // This object's own running child is stopped before it takes over the other's.
    if (pid_ > 0 && !exitCode_) Stop();
    pid_ = o.pid_;
    logFile_ = std::move(o.logFile_);
    error_ = std::move(o.error_);
    exitCode_ = o.exitCode_;
    o.pid_ = -1;
  }
  return *this;
}

bool BackgroundProcess::Start(const std::vector<std::string>& argv, const std::string& logFile,
                              const RunOptions& options) {
  IgnoreSigpipeOnce();
  // Any previous child is stopped and the old exit code and error cleared, so nothing stale
  // outlives the new start.
  if (pid_ > 0 && !exitCode_) Stop();
  pid_ = -1;
  exitCode_.reset();
  error_.clear();
  logFile_ = logFile;
  Launch launch(argv, options);
  Fd log(::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!log) {
    error_ = "cannot create " + logFile + ": " + std::strerror(errno);
    return false;
  }
  Fd in;
  if (options.stdinText) {
    // The stdin text goes to a file beside the log; the child reads it at its own pace and meets
    // end of file at its end.
    std::string inFile = logFile + ".stdin";
    if (!WriteFile(inFile, *options.stdinText)) {
      error_ = "cannot write " + inFile;
      return false;
    }
    in.Reset(::open(inFile.c_str(), O_RDONLY | O_CLOEXEC));
  } else {
    in.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }
  // stdout and stderr share one descriptor, so the log keeps the order of writes; `log` and `in`
  // close in the parent on return while the child keeps its copies.
  pid_t pid = Spawn(launch, in.Get(), log.Get(), log.Get(), &error_);
  if (pid < 0) return false;
  pid_ = pid;
  return true;
}

// Reads the whole log afresh on every call.
std::string BackgroundProcess::Output() const { return ReadFile(logFile_); }

void BackgroundProcess::Reap(int status) { exitCode_ = DecodeStatus(status); }

bool BackgroundProcess::Running() {
  if (pid_ <= 0 || exitCode_) return false;
  int status;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    Reap(status);
    return false;
  }
  // ECHILD means the pid is no longer a waitable child here; -1 marks the end with an unknown
  // status so later calls return false.
  if (r < 0 && errno == ECHILD) {
    exitCode_ = -1;
    return false;
  }
  // waitpid returning 0 means still running; another error such as EINTR also counts as running.
  return true;
}

bool BackgroundProcess::WaitForOutput(const std::string& text, Seconds timeout) const {
  // Running() records the exit code, hence the const_cast.
  auto* self = const_cast<BackgroundProcess*>(this);
  bool ended = false;
  // The predicate also stops when the child ends, so `found` alone cannot tell the two apart; the
  // final check does.
  bool found = WaitUntil(
      [&] {
        if (Output().find(text) != std::string::npos) return true;
        if (!self->Running()) ended = true;
        return ended;
      },
      timeout);
  // A child that ended may have written the text just before it did.
  return found && Output().find(text) != std::string::npos;
}

std::optional<int> BackgroundProcess::Wait(Seconds timeout) {
  // Before any Start this returns the stored value, nullopt.
  if (pid_ <= 0) return exitCode_;
  WaitUntil([&] { return !Running(); }, timeout, std::chrono::milliseconds(5));
  return exitCode_;
}

int BackgroundProcess::Stop(int signal, Seconds grace) {
  if (pid_ <= 0) return exitCode_.value_or(-1);
  // Running() also reaps a child that already ended, so no signal goes to a reaped pid, and a
  // second Stop returns the stored code.
  if (!Running()) return exitCode_.value_or(-1);
  ::kill(pid_, signal);
  // Example: a child that ignores SIGTERM is killed after `grace` and the blocking waitpid records
  // 137.
  if (!Wait(grace)) {
    ::kill(pid_, SIGKILL);
    int status;
    if (::waitpid(pid_, &status, 0) == pid_)
      Reap(status);
    else
      exitCode_ = -1;
  }
  return exitCode_.value_or(-1);
}

std::map<pid_t, std::string> ChildrenOf(pid_t parent) {
  std::map<pid_t, std::string> children;
  DIR* d = opendir("/proc");
  if (!d) return children;
  while (dirent* e = readdir(d)) {
    // atoi gives 0 for non-numeric entries such as "self", which are skipped.
    const pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    std::ifstream stat(dir + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may itself hold blanks and parentheses: the fields follow the last ')'.
    const size_t close = line.rfind(')');
    // A process that ended after readdir leaves an empty line and is skipped.
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    // +2 skips ") ". Example: "1234 (my (app)) S 1000 ..." gives state S and ppid 1000.
    if (sscanf(line.c_str() + close + 2, "%c %ld", &state, &ppid) != 2 || ppid != parent) continue;
    std::ifstream comm(dir + "/comm");
    std::string name;
    std::getline(comm, name);
    children[pid] = name;
  }
  closedir(d);
  return children;
}

std::vector<std::string> AsOtherUser(uid_t uid, const std::vector<std::string>& trees) {
  // Layout: unshare -m sh -c SCRIPT sh trees -- covers -- setpriv options, then the caller's
  // command. "sh" becomes $0, so $1 is the first tree. The script opens each tree as fd 3, 4, ...
  // before the covers hide it, then binds it back from /proc/self/fd.
  std::vector<std::string> argv = {"unshare", "-m", "sh", "-c", R"(set -e
mount --make-rprivate /
# The trees are held open while their places are covered, then bound back from the descriptors.
fd=3
while [ "$1" != -- ]; do eval "exec $fd<\"\$1\"; tree$fd=\$1"; fd=$((fd+1)); shift; done; shift
mount -t tmpfs -o mode=1777 quillon-tmp /tmp
while [ "$1" != -- ]; do mount -t tmpfs -o mode=0755 quillon-cover "$1"; shift; done; shift
i=3
while [ $i -lt $fd ]; do
    eval "t=\$tree$i"
    mkdir -p "$t"
    mount --no-canonicalize --bind /proc/self/fd/$i "$t"
    eval "exec $i<&-"
    i=$((i+1))
done
exec "$@")", "sh"};
  std::vector<std::string> covers;
  for (const std::string& tree : trees) {
    char resolved[PATH_MAX];
    // A tree that does not resolve is left out.
    if (!realpath(tree.c_str(), resolved)) continue;
    const std::string path = resolved;
    argv.push_back(path);
    // The topmost ancestor other users cannot enter (one under /tmp is covered anyway); the tree
    // itself keeps its own mode.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string ancestor = path.substr(0, slash);
      // /tmp gets a fresh tmpfs open to all, so nothing under it needs a cover.
      if (ancestor == "/tmp" || ancestor.rfind("/tmp/", 0) == 0) break;
      struct stat st {};
      if (stat(ancestor.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH)) {
        if (std::find(covers.begin(), covers.end(), ancestor) == covers.end()) covers.push_back(ancestor);
        break;
      }
    }
  }
  argv.push_back("--");
  argv.insert(argv.end(), covers.begin(), covers.end());
  argv.push_back("--");
  const std::string id = std::to_string(uid);
  // Example: uid 1000 gives --reuid=1000 and --regid=1000; the caller appends its command, which
  // the script's exec "$@" runs through setpriv.
  argv.insert(argv.end(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
  return argv;
}

}  // namespace testsupport
