#include "platform/win/process.h"
#include "platform/win/tests/scratch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

using wintest::ScratchDir;

struct ShRun {
  std::string output;
  int exitCode;
};

ShRun Sh(const std::string& script, const std::vector<std::string>& args = {}, const std::string& dir = "") {
  std::vector<std::string> all = {"-c", script, "sh"};
  all.insert(all.end(), args.begin(), args.end());
  auto child = win::ChildProcess::Start("/bin/sh", all, dir);
  std::string out = child.ReadToEnd(261);
  return {out, child.Wait()};
}

TEST(ChildProcess, PassesTheArgumentVectorUntouched) {
  // Blanks, quotes, an empty value, wildcards, option-like and shell-special text: each stays one
  // argument, exactly as given, because no shell ever parses it.
  const std::vector<std::string> args = {"a b", "", "\"q\"", "*", "-x", "@file", "$HOME", "back\\", "l1\nl2"};
  ShRun r = Sh("for a in \"$@\"; do printf '[%s]' \"$a\"; done", args);
  EXPECT_EQ(r.output, "[a b][][\"q\"][*][-x][@file][$HOME][back\\][l1\nl2]");
  EXPECT_EQ(r.exitCode, 0);
}

TEST(ChildProcess, ArgvZeroIsTheProgramPath) {
  ScratchDir scratch;
  const std::string program = scratch / "with blank";
  {
    int fd = ::open(program.c_str(), O_WRONLY | O_CREAT, 0700);
    const char text[] = "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$1\"\n";
    ASSERT_EQ(::write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    ::close(fd);
  }
  auto child = win::ChildProcess::Start(program, {"MODE"}, "");
  EXPECT_EQ(child.ReadToEnd(), program + "|MODE");
  EXPECT_EQ(child.Wait(), 0);
}

TEST(ChildProcess, OutputAndErrorShareThePipeAndInputIsDevNull) {
  ShRun r = Sh("echo out; echo err >&2; readlink /proc/$$/fd/0; cat; echo end");
  EXPECT_EQ(r.output, "out\nerr\n/dev/null\nend\n");
}

TEST(ChildProcess, InheritsNoOtherDescriptor) {
  // A descriptor of ours that is not close-on-exec must still stay out of the child.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  // ls runs as the shell's child and lists the shell's descriptors (a glob would add its own).
  ShRun r = Sh("ls /proc/$$/fd");
  ::close(leaky);
  EXPECT_EQ(r.output, "0\n1\n2\n");
}

TEST(ChildProcess, StartsWithDefaultSignals) {
  // A GUI host typically ignores SIGPIPE and may block signals; the child must not inherit that.
  auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  // The reader is the child itself (exec, /proc/self): a shell blocks its signals for a moment around
  // every fork, so its own status read from a forked reader shows that passing mask now and then.
  ShRun r = Sh("exec grep -E '^Sig(Ign|Blk)' /proc/self/status");
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  std::signal(SIGPIPE, oldPipe);
  unsigned long long blocked = 0, ignored = 0;
  ASSERT_EQ(std::sscanf(r.output.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2) << r.output;
  EXPECT_EQ(blocked, 0u);
  // Signals 1..31 at their defaults; the C library keeps its two internal real-time signals to itself.
  EXPECT_EQ(ignored & 0x7fffffffull, 0u) << r.output;
}

TEST(ChildProcess, RunsInTheWorkingDirectoryOrOursWhenItIsMissing) {
  ScratchDir scratch;
  const std::string dir = scratch / "work dir";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(Sh("pwd", {}, dir).output, dir + "\n");
  EXPECT_EQ(Sh("pwd", {}, scratch / "missing").output, std::string(cwd) + "\n");
  EXPECT_EQ(Sh("pwd", {}, "").output, std::string(cwd) + "\n");
}

TEST(ChildProcess, ExitCodes) {
  struct Case {
    const char* script;
    int code;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -KILL $$", 128 + SIGKILL},  // a killed child never reads as success
      {"kill -SEGV $$", 128 + SIGSEGV},
      {"kill -TERM $$", 128 + SIGTERM},
  };
  for (const auto& c : cases) EXPECT_EQ(Sh(c.script).exitCode, c.code) << c.script;
}

TEST(ChildProcess, ReadsLongOutputInSmallPiecesToTheEnd) {
  ShRun r = Sh("i=0; while [ $i -lt 2000 ]; do echo line$i; i=$((i+1)); done");
  EXPECT_EQ(r.output.size(), 2000u * 5 + (10 + 90 * 2 + 900 * 3 + 1000 * 4));
  EXPECT_EQ(r.output.substr(r.output.size() - 9), "line1999\n");
  EXPECT_TRUE(Sh("true").output.empty()) << "a child that writes nothing";
}

TEST(ChildProcess, ReportsAProgramThatCannotStart) {
  ScratchDir scratch;
  const std::string plain = scratch / "not-executable";
  ::close(::open(plain.c_str(), O_WRONLY | O_CREAT, 0600));
  struct Case {
    std::string program;
    int err;
  } cases[] = {{scratch / "missing", ENOENT}, {plain, EACCES}, {scratch.Path(), EACCES}};
  for (const auto& c : cases) {
    try {
      win::ChildProcess::Start(c.program, {}, "");
      ADD_FAILURE() << c.program << " started";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.err) << c.program << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.program), std::string::npos) << e.what();
    }
  }
}

// The system takes an argument up to its first NUL: a program path or an argument holding one would
// start the child with another value, so none is started.
TEST(ChildProcess, RefusesAnArgumentHoldingANul) {
  const std::string nul("\0-od", 4);
  const std::vector<std::vector<std::string>> cases = {{"/bin/sh" + nul, "-c", "exit 0"},
                                                       {"/bin/sh", "-c", "exit 0", "AB" + nul}};
  for (const auto& c : cases) {
    try {
      win::ChildProcess::Start(c[0], std::vector<std::string>(c.begin() + 1, c.end()), "");
      ADD_FAILURE() << "started";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), EINVAL) << e.what();
    }
  }
}

// A failed start travels to a container as the Win32 code of its cause, never as the raw errno (EACCES
// 13 read as a Win32 code would be "invalid data").
TEST(ChildProcess, ErrnoValuesBecomeTheirWin32Codes) {
  struct Case {
    int err;
    uint32_t hr;
  } cases[] = {
      {EACCES, 0x80070005u}, {EPERM, 0x80070005u},  {ENOENT, 0x80070002u},  {ENOTDIR, 0x80070003u},
      {ENOMEM, 0x8007000Eu}, {EMFILE, 0x80070004u}, {ETXTBSY, 0x80070020u}, {ENOEXEC, 0x800700C1u},
      {ENOSPC, 0x80070070u}, {EINVAL, 0x80070057u}, {E2BIG, 0x800700CEu},   {ENAMETOOLONG, 0x800700CEu},
      {EAGAIN, 0x80070008u}, {ELOOP, 0x80070781u},  {EROFS, 0x80070013u},   {EOWNERDEAD, 0x8007001Fu},
  };
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<uint32_t>(win::HResultFromErrno(c.err)), c.hr) << std::strerror(c.err);
  EXPECT_EQ(win::HResultFromErrno(EACCES), E_ACCESSDENIED);
  EXPECT_EQ(win::HResultFromErrno(ENOMEM), E_OUTOFMEMORY);
  EXPECT_EQ(win::HResultFromErrno(EINVAL), E_INVALIDARG);

  // The error of a real failed start, through the table.
  ScratchDir scratch;
  const std::string plain = scratch / "not-executable";
  ::close(::open(plain.c_str(), O_WRONLY | O_CREAT, 0600));
  try {
    win::ChildProcess::Start(plain, {}, "");
    ADD_FAILURE() << "started";
  } catch (const std::system_error& e) {
    EXPECT_EQ(win::HResultFromErrno(e.code().value()), E_ACCESSDENIED);
  }
}

int OpenDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd) n += ::fcntl(fd, F_GETFD) != -1;
  return n;
}

TEST(ChildProcess, LeavesNoDescriptorOpenAfterARunOrAFailedStart) {
  const int before = OpenDescriptors();
  Sh("echo x");
  try {
    win::ChildProcess::Start("/nonexistent/program", {}, "");
  } catch (const std::system_error&) {
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(ChildProcess, ABoundedWaitThenKill) {
  auto child = win::ChildProcess::Start("/bin/sleep", {"30"}, "");
  EXPECT_FALSE(child.WaitFor(50).has_value());
  child.Kill();
  auto code = child.WaitFor(10000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 128 + SIGKILL);
  child.Kill();  // after reaping: nothing is sent to a pid that may be someone else's now
  EXPECT_EQ(child.Wait(), 128 + SIGKILL);
  auto quick = win::ChildProcess::Start("/bin/sh", {"-c", "exit 4"}, "");
  EXPECT_EQ(quick.WaitFor(10000).value_or(-99), 4);
}

TEST(ChildProcess, KillFromAnotherThreadEndsABlockedReaderAndWaiter) {
  auto child = win::ChildProcess::Start("/bin/sh", {"-c", "echo started; exec sleep 30"}, "");
  char first[8] = {};
  ASSERT_EQ(child.ReadSome(first, 8), 8);
  auto reader = std::async(std::launch::async, [&] {
    std::string rest = child.ReadToEnd();
    return std::make_pair(rest, child.Wait());
  });
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  child.Kill();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto [rest, code] = reader.get();
  EXPECT_EQ(std::string(first, 8), "started\n");
  EXPECT_EQ(rest, "");
  EXPECT_EQ(code, 128 + SIGKILL);
}

TEST(ChildProcess, ALongRunningChildDoesNotHoldAnotherRunsPipe) {
  // A store server started first must not keep a later client run's output open.
  auto server = win::ChildProcess::Start("/bin/sleep", {"30"}, "");
  auto run = std::async(std::launch::async, [] { return Sh("echo client").output; });
  bool ended = run.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  server.Kill();
  ASSERT_TRUE(ended) << "the client run did not see the end of its output";
  EXPECT_EQ(run.get(), "client\n");
}

TEST(ChildProcess, DestroyingAnUnwaitedChildKillsAndReapsIt) {
  pid_t pid;
  {
    auto child = win::ChildProcess::Start("/bin/sleep", {"30"}, "");
    pid = child.Pid();
  }
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "no zombie is left for us to reap";
  EXPECT_EQ(errno, ECHILD);
}

// Who holds a port's listening socket: this process (IPv4 and IPv6), not a child that holds none,
// and nobody for a socket that is bound but does not listen.
TEST(ChildProcess, TellsWhichProcessListensOnAPort) {
  struct Socket {
    int fd;
    int port = 0;
    Socket(int family, bool listen) : fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
      sockaddr_storage a{};
      socklen_t len;
      if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *v4;
      } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        len = sizeof *v6;
      }
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || (listen && ::listen(fd, 1) != 0)) return;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
      port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                     : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    }
    ~Socket() {
      if (fd >= 0) ::close(fd);
    }
  };
  Socket v4(AF_INET, true), bound(AF_INET, false), v6(AF_INET6, true);
  ASSERT_NE(v4.port, 0);
  ASSERT_NE(bound.port, 0);
  EXPECT_TRUE(win::ProcessListensOnPort(::getpid(), v4.port));
  EXPECT_FALSE(win::ProcessListensOnPort(::getpid(), bound.port)) << "bound, but not listening";
  if (v6.port != 0) {
    EXPECT_TRUE(win::ProcessListensOnPort(::getpid(), v6.port));
  }

  win::ChildProcess child = win::ChildProcess::Start("/bin/sh", {"-c", "exec sleep 30"}, "");
  EXPECT_FALSE(win::ProcessListensOnPort(child.Pid(), v4.port)) << "the child holds no socket of ours";
  child.Kill();
  child.Wait();
  EXPECT_FALSE(win::ProcessListensOnPort(0, v4.port));
  EXPECT_FALSE(win::ProcessListensOnPort(::getpid(), 0));
}

}  // namespace
