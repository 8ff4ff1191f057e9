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

#include "service/stop_title.h"
#include "service/temporary_file.h"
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
