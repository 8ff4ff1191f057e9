// The store server as a program facing a machine in trouble at and after its start: hidden files
// left by a server that was killed, an output directory it cannot write, and no descriptor left
// to accept a connection with.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "stop_title.h"
#include "temporary_file.h"
#include "service/tests/move_fake_archive.h"
#include "service/tests/store_server_fixture.h"

using namespace testsupport;
using storetest::CountOccurrences;

namespace {

constexpr char kHiddenPrefix[] = ".korvantis-";

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(d);
  return names;
}

std::set<std::string> HiddenNames(const std::string& dir) {
  std::set<std::string> hidden;
  for (const std::string& name : Names(dir))
    if (name.rfind(kHiddenPrefix, 0) == 0) hidden.insert(name);
  return hidden;
}

RunResult EchoAs(int port, const std::string& calling, const std::string& called) {
  RunOptions o;
  o.env = PeerEnvironment();
  o.timeout = Seconds(30);
  return RunProcess({"echoscu", "-aet", calling, "-aec", called, "127.0.0.1", std::to_string(port)}, o);
}

// A store server started by `prefix` (a wrapper that prepares its process, or nothing).
struct Server {
  TempDir logs{"quillon-startup-log"};
  int port = PickFreePort();
  std::string cwd;
  BackgroundProcess process;

  bool Start(const std::vector<std::string>& prefix, const std::vector<std::string>& options) {
    std::vector<std::string> argv = prefix;
    for (const std::string& a :
         {std::string(KORVANTIS_BIN), std::string("DSTORESCP"), std::string("127.0.0.1"), std::to_string(port)})
      argv.push_back(a);
    argv.insert(argv.end(), options.begin(), options.end());
    RunOptions o;
    o.env = {"TCP_NODELAY=1"};
    o.cwd = cwd;
    if (!process.Start(argv, logs.File("server.log"), o)) return false;
    return WaitUntil([&] { return !process.Running() || EchoAs(port, "KORVANTIS", "KORVANTIS").exitCode == 0; },
                     Seconds(15)) &&
           process.Running();
  }
  bool Stop() {
    return EchoAs(port, kStopAETitle, kStopAETitle).exitCode == 0 && process.Wait(Seconds(10)) == std::optional<int>(1);
  }
  std::string Output() const { return process.Output(); }
};

// A file of a process that is killed while it writes it (on a file system without unnamed files
// it has a hidden name). Returns the dead process's id.
pid_t KilledWhileWriting(const std::string& dir) {
  const pid_t child = fork();
  if (child == 0) {
    TemporaryFile file(dir, TemporaryFile::Naming::Hidden);
    if (file.Created() && write(file.Descriptor(), "DICM", 4) == 4) raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the writer was not killed";
  return child;
}

}  // namespace

TEST(StoreServerStartUp, RemovesTheHiddenFilesOfEndedServersAndNothingElse) {
  TempDir out{"quillon-startup-out"};
  const std::string dir = out.Path();
  const pid_t dead = KilledWhileWriting(dir);
  const std::set<std::string> left = HiddenNames(dir);
  ASSERT_EQ(left.size(), 1u);
  const std::string leftover = *left.begin();
  // Its name: the prefix, the process id, what tells this machine's processes apart, and a random part.
  const std::string ownerAndPid = std::string(kHiddenPrefix) + std::to_string(dead) + "-";
  EXPECT_EQ(leftover.rfind(ownerAndPid, 0), 0u) << leftover;
  const size_t tagEnd = leftover.rfind('-');
  EXPECT_GT(tagEnd, ownerAndPid.size()) << leftover;
  const std::string randomPart = leftover.substr(tagEnd);

  // A file this running process is writing, and files that are not the leftovers of an ended
  // process here: of the same process id on another machine (or in another process namespace), of
  // an earlier naming that tells no machine, a directory and a link of the naming, and the files
  // that were received.
  TemporaryFile running(dir, TemporaryFile::Naming::Hidden);
  ASSERT_TRUE(running.Created());
  const std::set<std::string> kept = Names(dir);
  const std::string elsewhere = ownerAndPid + "0123456789abcdef" + randomPart;
  ASSERT_NE(elsewhere, leftover);
  const std::string older = ownerAndPid + "00c0ffee0000";
  const std::string directory = leftover.substr(0, tagEnd) + "-aaaaaaaaaaaa";
  const std::string link = leftover.substr(0, tagEnd) + "-bbbbbbbbbbbb";
  ASSERT_TRUE(WriteFile(out.File(elsewhere), "x"));
  ASSERT_TRUE(WriteFile(out.File(older), "x"));
  ASSERT_EQ(mkdir(out.File(directory).c_str(), 0755), 0);
  ASSERT_EQ(symlink(out.File("CT.1.2.3.dcm").c_str(), out.File(link).c_str()), 0);
  ASSERT_TRUE(WriteFile(out.File("CT.1.2.3.dcm"), "DICM"));
  ASSERT_TRUE(WriteFile(out.File(".hidden"), "x"));

  Server s;
  ASSERT_TRUE(s.Start({}, {"-od", dir})) << s.Output();
  std::set<std::string> expected = kept;
  expected.erase(leftover);
  for (const std::string& name :
       {elsewhere, older, directory, link, std::string("CT.1.2.3.dcm"), std::string(".hidden")})
    expected.insert(name);
  EXPECT_EQ(Names(dir), expected);
  EXPECT_EQ(ReadFile(out.File("CT.1.2.3.dcm")), "DICM");
  EXPECT_TRUE(s.Stop()) << s.Output();
}

// The same in every directory the receivers write in: the study directories of --sort-conc-studies
// (and nothing beside them), and the working directory of the move client's receiver.
TEST(StoreServerStartUp, RemovesTheHiddenFilesOfEndedReceiversWhereverTheyWrite) {
  {
    TempDir out{"quillon-startup-ss"};
    for (const char* dir : {"STUDY_20240102_030405100", "STUDY_20240102_030405100_0000", "OTHER_20240102", "elsewhere"})
      ASSERT_TRUE(MakeDirs(out.File(dir)));
    ASSERT_EQ(symlink(out.File("elsewhere").c_str(), out.File("STUDY_link").c_str()), 0);
    for (const char* dir : {"STUDY_20240102_030405100", "STUDY_20240102_030405100_0000", "OTHER_20240102", "elsewhere"})
      KilledWhileWriting(out.File(dir));
    Server s;
    ASSERT_TRUE(s.Start({}, {"-od", out.Path(), "-ss", "STUDY"})) << s.Output();
    EXPECT_TRUE(HiddenNames(out.File("STUDY_20240102_030405100")).empty());
    EXPECT_TRUE(HiddenNames(out.File("STUDY_20240102_030405100_0000")).empty());
    EXPECT_EQ(HiddenNames(out.File("OTHER_20240102")).size(), 1u) << "not a study directory";
    EXPECT_EQ(HiddenNames(out.File("elsewhere")).size(), 1u) << "reached through a link";
    EXPECT_TRUE(s.Stop()) << s.Output();
  }
  {
    TempDir cwd{"quillon-startup-move"};
    KilledWhileWriting(cwd.Path());
    ASSERT_TRUE(WriteFile(cwd.File("CT.1.2.3.dcm"), "DICM"));
    const int receivePort = PickFreePort();
    FakeMoveArchive::Options o;
    o.destinationPort = receivePort;
    o.objects = 1;
    FakeMoveArchive archive(o);
    RunOptions ro;
    ro.cwd = cwd.Path();
    ro.timeout = Seconds(60);
    RunResult r =
        RunProcess({KORVANTIS_BIN, "DMOVESCU", "127.0.0.1", std::to_string(archive.port()), "--study", "-aec", "FAKE",
                    "-k", "0008,0052=STUDY", "-k", "0020,000d=1.2.3.4", "--port", std::to_string(receivePort)},
                   ro);
    ASSERT_TRUE(archive.WaitDone());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(HiddenNames(cwd.Path()).empty()) << r.output;
    EXPECT_EQ(ReadFile(cwd.File("CT.1.2.3.dcm")), "DICM");
    EXPECT_EQ(Names(cwd.Path()).size(), 2u) << r.output;  // that file and the object moved
  }
}

// Every object would be refused, so the server refuses to start, as it does for a missing directory.
TEST(StoreServerStartUp, AnOutputDirectoryThatCannotBeWrittenIsRefused) {
  TempDir base{"quillon-startup-ro"};
  const std::string dir = base.File("out");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);

  // A read-only mount of the directory, in a mount namespace of the server's own.
  const bool namespaces = RunProcess({"unshare", "-rm", "true"}).exitCode == 0;
  const std::vector<std::string> readOnly = {
      "unshare", "-rm", "sh", "-c", "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"",
      dir};
  // A directory of mode 0555, for a user bound by its mode: root without the capabilities that
  // override it (still the owner, so the way to the directory stays open).
  const bool root = geteuid() == 0;
  const std::vector<std::string> boundByModes = {"setpriv", "--bounding-set=-dac_override,-dac_read_search"};
  const std::vector<std::string> ordinaryUser = root ? boundByModes : std::vector<std::string>{};
  std::vector<std::string> probe = boundByModes;
  probe.push_back("true");
  const std::string noOrdinaryUser =
      !root || RunProcess(probe).exitCode == 0 ? "" : "running as root, and its capabilities cannot be dropped";
  struct Case {
    const char* name;
    std::vector<std::string> prefix;
    mode_t mode;
    std::string cwd;
    std::vector<std::string> options;
    std::string shown;
    std::string reason;
    std::string skip;
  } cases[] = {
      {"read-only mount",
       readOnly,
       0755,
       "",
       {"-od", dir},
       dir,
       "Read-only file system",
       namespaces ? "" : "no mount namespace can be made here"},
      {"mode 0555", ordinaryUser, 0555, "", {"-od", dir + "/"}, dir, "Permission denied", noOrdinaryUser},
      {"the working directory, of mode 0555", ordinaryUser, 0555, dir, {}, ".", "Permission denied", noOrdinaryUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.skip.empty()) {
      std::cout << "[  SKIPPED ] " << c.name << ": " << c.skip << "\n";
      continue;
    }
    ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
    std::vector<std::string> argv = c.prefix;
    for (const std::string& a : {std::string(KORVANTIS_BIN), std::string("DSTORESCP"), std::string("127.0.0.1"),
                                 std::to_string(PickFreePort())})
      argv.push_back(a);
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    RunOptions o;
    o.timeout = Seconds(10);
    o.cwd = c.cwd;
    RunResult r = RunProcess(argv, o);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("Error: invalid output directory encountered ('" + c.shown +
                            "'): cannot write there: " + c.reason + "\r\n"),
              std::string::npos)
        << r.output;

    // With --ignore nothing is written there: the server starts.
    Server ignoring;
    ignoring.cwd = c.cwd;
    std::vector<std::string> options = c.options;
    options.push_back("--ignore");
    EXPECT_TRUE(ignoring.Start(c.prefix, options)) << ignoring.Output();
    EXPECT_TRUE(ignoring.Stop()) << ignoring.Output();
  }
  chmod(dir.c_str(), 0755);
}

namespace {

// CPU time the process has used, in seconds.
double CpuSeconds(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the name: state (3) ... utime (14), stime (15).
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The process's descriptors, and how many of them are sockets.
std::vector<int> Descriptors(pid_t pid, int* sockets) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::vector<int> fds;
  *sockets = 0;
  for (const std::string& name : Names(dir)) {
    fds.push_back(std::stoi(name));
    char target[256];
    const ssize_t n = readlink((dir + "/" + name).c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind("socket:", 0) == 0) ++*sockets;
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

}  // namespace

TEST(StoreServerStartUp, NoDescriptorToAcceptWithIsSaidOnceAndWaitedOut) {
  TempDir out{"quillon-startup-fd"};
  Server s;
  ASSERT_TRUE(s.Start({}, {"-od", out.Path()})) << s.Output();
  const pid_t pid = s.process.Pid();

  // Once the server holds nothing but its listening socket, it gets no further descriptor.
  int sockets = 0;
  std::vector<int> fds;
  ASSERT_TRUE(WaitUntil(
      [&] {
        fds = Descriptors(pid, &sockets);
        return sockets == 1;
      },
      Seconds(10)));
  int lowestFree = 0;
  while (std::binary_search(fds.begin(), fds.end(), lowestFree)) ++lowestFree;
  rlimit saved{};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &none, nullptr), 0);

  // A peer that connects now waits in the queue of the listening socket.
  BackgroundProcess peer;
  RunOptions o;
  o.env = PeerEnvironment();
  ASSERT_TRUE(
      peer.Start({"echoscu", "-ta", "60", "-aet", "TESTSCU", "-aec", "KORVANTIS", "127.0.0.1", std::to_string(s.port)},
                 s.logs.File("peer.log"), o))
      << peer.Error();
  const auto start = std::chrono::steady_clock::now();
  const double cpuBefore = CpuSeconds(pid);
  const std::string notice = "storescp: Cannot accept a connection: Too many open files";
  EXPECT_TRUE(s.process.WaitForOutput(notice, Seconds(10))) << s.Output();
  // The CPU the server uses while it cannot accept, over a window of this length.
  const Seconds window(1.5);
  std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(window));
  const double cpu = CpuSeconds(pid) - cpuBefore;
  const double elapsed = Seconds(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(cpu / elapsed, 0.2) << cpu << " s of CPU in " << elapsed << " s";
  EXPECT_TRUE(peer.Running()) << peer.Output();
  EXPECT_EQ(CountOccurrences(s.Output(), notice), 1) << s.Output();

  // Descriptors free again: the waiting peer is served, and the next one too.
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &saved, nullptr), 0);
  EXPECT_EQ(peer.Wait(Seconds(20)), std::optional<int>(0)) << peer.Output();
  EXPECT_EQ(EchoAs(s.port, "TESTSCU", "KORVANTIS").exitCode, 0);
  EXPECT_EQ(CountOccurrences(s.Output(), notice), 1) << s.Output();
  EXPECT_TRUE(s.Stop()) << s.Output();
}
