// The move client: its option checks, its request and response handling and its receiver of
// sub-associations, against the tests' own archive (move_fake_archive) and against the run's
// shared Orthanc and dcmqrscp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <sstream>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "dcmtk/dcmnet/assoc.h"
#include "move_fake_archive.h"
#include "dimse_responses.h"
#include "move_status.h"
#include "service/tests/raw_peer.h"
#include "service/tests/small_disk.h"
#include "tests/support/testsupport.h"

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::TempDir;

namespace {

// The outcome of one child run. exitCode stays -1 when no pipe could be made, and a run ended by a
// signal reports 128 plus the signal number.
struct MoveRun {
  int exitCode = -1;
  std::string output;
  // Taken from the rusage that wait4 returns, so it counts only this child and not the test
  // process.
  double cpuSeconds = 0;  // user + system time of the child
  double wallSeconds = 0;
};

// Runs korvantis in `cwd` with stdout and stderr on one pipe and measures the child's CPU time;
// `started` learns the child's process id.
MoveRun RunKorvantis(const std::vector<std::string>& args, const std::string& cwd,
                     std::chrono::seconds timeout = std::chrono::seconds(60),
                     const std::function<void(pid_t)>& started = nullptr) {
  // The child is forked and executed. The parent reads the shared pipe until end of file or the
  // deadline, kills the child at the deadline, and then reaps it with wait4 to get the exit status
  // and CPU use.
  MoveRun result;
  int fds[2];
  // Without a pipe nothing is started, and the caller sees exitCode -1 and empty output.
  if (pipe(fds) != 0) return result;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  // In the child, stdout and stderr both go to the pipe's write end, so the captured text keeps
  // the order in which the program wrote it. Stdin comes from /dev/null, so the program cannot
  // wait on a terminal.
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // A failed chdir exits with 126 and a failed execv with 127, so a run that never started shows
    // up as that exit code with empty output.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    // argv[0] is the binary's path. The caller's arguments follow, the mode name such as
    // "DMOVESCU" first.
    argv.push_back(const_cast<char*>(KORVANTIS_BIN));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KORVANTIS_BIN, argv.data());
    _exit(127);
  }
  // The parent closes its copy of the write end, so read returns 0 once the child's descriptors on
  // the pipe are closed. Without this the loop would reach end of file only at the deadline.
  close(fds[1]);
  // Called right after fork, before any output is read, so a test can act on the process id while
  // the child runs, as the descriptor-limit test does with prlimit.
  if (started) started(pid);
  const auto deadline = start + timeout;
  char buffer[4096];
  for (;;) {
    // The milliseconds left are recomputed each round, and poll waits at most that long. With a 60
    // s timeout and 12.5 s gone, left is 47500.
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    // Once the deadline passes, the child is killed. Its exit code becomes 128 + 9 = 137 after
    // wait4.
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // A poll timeout (0) or error (-1) only starts another round, and that round finds the
    // deadline passed or reads again.
    if (poll(&p, 1, left) <= 0) continue;
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    // 0 means end of file: every write end is closed. A negative value also ends reading.
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  rusage usage{};
  // Blocks until the child has exited, whether normally or after the kill, and fills usage for
  // that child.
  wait4(pid, &status, 0, &usage);
  result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Seconds and microseconds are summed separately. For example, utime 0 s 300000 µs and stime 0 s
  // 100000 µs give 0.4.
  result.cpuSeconds =
      usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return result;
}

// Splits on '\n' and drops one trailing '\r', because the program ends its lines with "\r\n". A
// final line without a newline is still returned, and a trailing newline adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// rfind with start position 0 can match only at the very start, so this keeps just the lines that
// begin with the received-file marker.
std::vector<std::string> ReceivedFileLines(const std::string& output) {
  std::vector<std::string> found;
  for (const std::string& line : Lines(output))
    if (line.rfind("DSCP::FR::<", 0) == 0) found.push_back(line);
  return found;
}

// Each search restarts one character after the last match, so overlapping matches count:
// Count("aaa", "aa") is 2.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Names of the files below dir, relative to it.
std::vector<std::string> RelativeFiles(const std::string& dir) {
  std::vector<std::string> names;
  // Cutting dir.size() + 1 characters removes the directory and its separator. For example, dir +
  // "/CT/x.dcm" gives "CT/x.dcm".
  for (const std::string& f : testsupport::ListFiles(dir)) names.push_back(f.substr(dir.size() + 1));
  return names;
}

// Returns "<unreadable>" when the file does not load as DICOM, so a wrong file shows plainly in a
// failed comparison.
std::string ElementOf(const std::string& file, const DcmTagKey& tag) {
  DcmFileFormat ff;
  if (ff.loadFile(file.c_str()).bad()) return "<unreadable>";
  OFString value;
  ff.getDataset()->findAndGetOFString(tag, value);
  return value.c_str();
}

// A listening loopback socket held for the test's duration.
class Listener {
 public:
  // Up to 20 attempts, because a port picked as free can be taken before bind. A failed attempt
  // closes its socket and resets fd_ to -1, which keeps the loop going.
  Listener() {
    for (int attempt = 0; attempt < 20 && fd_ < 0; ++attempt) {
      port_ = testsupport::PickFreePort();
      // Non-blocking, so accept in Connected returns at once when no connection is queued instead
      // of waiting.
      fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port_));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      int one = 1;
      setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      // With a backlog of 4, a connection attempt completes in the kernel's queue without any
      // accept. Connected can find such an attempt later.
      if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 4) != 0) {
        close(fd_);
        fd_ = -1;
      }
    }
  }
  ~Listener() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  // Makes one non-blocking accept. It returns true only if a connection was already queued, and
  // closes that connection at once.
  bool Connected() {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    close(c);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

const char* kUidRoot = "1.2.826.0.1.3680043.2.1143.77";

// The SOP Instance UID the fake archive's objects are expected to carry, in the form
// root.move.1.index. FakeInstance(1, 2) is kUidRoot + ".1.1.2".
std::string FakeInstance(int moveNumber, int index) {
  return std::string(kUidRoot) + "." + std::to_string(moveNumber) + ".1." + std::to_string(index);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Response texts

TEST(MoveStatus, TextsOfTheResponseStatuses) {
  // 0xC000 and 0xCFFF name the same failure, so the whole 0xCxxx range maps to one text. Codes
  // outside the table print in lowercase hex without leading zeros, so 0x0107 becomes "0x107".
  const std::pair<uint16_t, const char*> cases[] = {
      {0x0000, "Success"},
      {0xFF00, "Pending"},
      {0xA701, "Refused: OutOfResourcesNumberOfMatches"},
      {0xA702, "Refused: OutOfResourcesSubOperations"},
      {0xA800, "Failed: SOPClassNotSupported"},
      {0xA801, "Failed: MoveDestinationUnknown"},
      {0xA900, "Failed: IdentifierDoesNotMatchSOPClass"},
      {0xFE00, "Cancel: SubOperationsTerminatedDueToCancelIndication"},
      {0xB000, "Warning: SubOperationsCompleteOneOrMoreFailures"},
      {0xC000, "Failed: UnableToProcess"},
      {0xCFFF, "Failed: UnableToProcess"},
      {0xA700, "Unknown Status: 0xa700"},
      {0xFF01, "Unknown Status: 0xff01"},
      {0x0107, "Unknown Status: 0x107"},
  };
  // std::hex shows the code in the failure message the way the table lists it.
  for (const auto& c : cases) EXPECT_EQ(MoveStatusText(c.first), c.second) << std::hex << c.first;
}

TEST(MoveStatus, ResponseDumpShowsOnlyTheFieldsCarried) {
  T_DIMSE_C_MoveRSP rsp{};
  rsp.MessageIDBeingRespondedTo = 7;
  rsp.DimseStatus = 0xFF00;
  rsp.DataSetType = DIMSE_DATASET_NULL;
  // With no option flags set, only the message ID, the status and whether a data set is present
  // are printed.
  EXPECT_EQ(MoveResponseDump(rsp), "C-Move RSP: MsgID: 7 [Status=Pending]\n  Data Set: Not Present\n");

  strcpy(rsp.AffectedSOPClassUID, "1.2.840.10008.5.1.4.1.2.2.2");
  rsp.DataSetType = DIMSE_DATASET_PRESENT;
  // Each flag adds one count line, in the fixed order remaining, completed, failed, warning. A
  // count of 0 is still printed when its flag is set.
  rsp.opts = O_MOVE_AFFECTEDSOPCLASSUID | O_MOVE_NUMBEROFREMAININGSUBOPERATIONS |
             O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS | O_MOVE_NUMBEROFFAILEDSUBOPERATIONS |
             O_MOVE_NUMBEROFWARNINGSUBOPERATIONS;
  rsp.NumberOfRemainingSubOperations = 3;
  rsp.NumberOfCompletedSubOperations = 2;
  rsp.NumberOfFailedSubOperations = 1;
  rsp.NumberOfWarningSubOperations = 0;
  EXPECT_EQ(MoveResponseDump(rsp),
            "C-Move RSP: MsgID: 7 [Status=Pending]\n"
            "  AffectedSOPClassUID: 1.2.840.10008.5.1.4.1.2.2.2\n"
            "  Data Set: Present\n"
            "  NumberOfRemainingSubOperations: 3\n"
            "  NumberOfCompletedSubOperations: 2\n"
            "  NumberOfFailedSubOperations: 1\n"
            "  NumberOfWarningSubOperations: 0\n");
}

// Which final responses make a complete move: the counts decide where the status leaves it open.
TEST(MoveStatus, AMoveIsCompleteOnlyWhenNothingFailed) {
  struct Case {
    uint16_t status;
    bool failedCounted;
    int failed;
    bool complete;
  };
  // By these cases, a Success status is complete unless a counted failure is above 0. 0xB000 is
  // complete only when failures are counted and 0, so {0xB000, not counted} is incomplete. Every
  // other status is incomplete.
  const Case cases[] = {
      {0x0000, false, 0, true}, {0x0000, true, 0, true},   {0x0000, true, 1, false}, {0xB000, true, 0, true},
      {0xB000, true, 3, false}, {0xB000, false, 0, false}, {0xFE00, true, 0, false}, {0xA801, false, 0, false},
      {0xA701, true, 0, false}, {0xA702, true, 0, false},  {0xC000, true, 0, false}, {0x0107, false, 0, false},
  };
  for (const Case& c : cases) {
    T_DIMSE_C_MoveRSP rsp{};
    rsp.DimseStatus = c.status;
    if (c.failedCounted) rsp.opts |= O_MOVE_NUMBEROFFAILEDSUBOPERATIONS;
    rsp.NumberOfFailedSubOperations = static_cast<DIC_US>(c.failed);
    EXPECT_EQ(MoveCompleted(rsp), c.complete) << std::hex << c.status << " failed " << std::dec << c.failed;
  }
}

// A move to ourselves is complete only when the receiver accounts for what the archive counts as
// completed: at least as many objects stored, none refused, no sub-association lost.
TEST(MoveStatus, AMoveToOurselvesNeedsTheCompletedObjectsStored) {
  struct Case {
    bool completedCounted;
    int completed;
    SubStoreTally received;
    bool complete;
  };
  // The cases need stored to be at least the completed count, with refused and lost both 0.
  // Storing 3 where 2 were completed passes, and {1, 0, 1} fails on the lost sub-association
  // alone.
  const Case cases[] = {
      {true, 2, {2, 0, 0}, true},  {true, 2, {3, 0, 0}, true},  {true, 0, {0, 0, 0}, true},
      {false, 0, {0, 0, 0}, true}, {true, 2, {1, 0, 0}, false}, {true, 5, {0, 0, 0}, false},
      {true, 2, {2, 1, 0}, false}, {true, 1, {1, 0, 1}, false}, {false, 7, {0, 0, 1}, false},
  };
  for (const Case& c : cases) {
    T_DIMSE_C_MoveRSP rsp{};
    if (c.completedCounted) rsp.opts |= O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS;
    rsp.NumberOfCompletedSubOperations = static_cast<DIC_US>(c.completed);
    // The tally's fields are stored, refused and lost, in that order, as its brace initialisers in
    // the cases are written.
    EXPECT_EQ(ReceivedWhatWasCompleted(rsp, c.received), c.complete)
        << "completed " << c.completed << (c.completedCounted ? "" : " (not counted)") << ", stored "
        << c.received.stored << ", refused " << c.received.refused << ", lost " << c.received.lost;
  }
}

// ---------------------------------------------------------------------------------------------
// Command-line checks: all end before any network activity.

TEST(MoveOptions, RefusedCommandLinesEndWithTheirReport) {
  // The listener never accepts, so a connection attempt would wait in its queue. Connected at the
  // end of the test finds any such attempt.
  TempDir dir;
  Listener archive;  // must never see a connection
  const std::string port = std::to_string(archive.port());
  const std::string key = "-k";
  const std::string level = "0008,0052=STUDY";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each case adds "-k" with a level, so only the option under test is wrong. The empty case is
  // the exception: it leaves out both the file and the keys to get that report.
  const Case cases[] = {
      {{"--port", "0", key, level}, "error: Invalid value for option --port (underflow: 0)"},
      {{"--port", "65536", key, level}, "error: Invalid value for option --port (overflow: 65536)"},
      {{}, "error: either query file or override keys (or both) must be specified"},
      {{"missing.dcm", key, level}, "error: cannot access file: missing.dcm"},
      {{"+te", "+xr", key, level}, "error: --write-xfer-little not allowed with --prefer-rle"},
      {{"+xr", "+te", key, level}, "error: --write-xfer-little not allowed with --prefer-rle"},
      {{"+xw", "+tb", key, level}, "error: --write-xfer-big not allowed with --prefer-j2k-lossy"},
      {{"+xs", "+ti", key, level}, "error: --write-xfer-implicit not allowed with --prefer-lossless"},
      {{"+B", "+te", "+xr", key, level}, "error: --write-xfer-little not allowed with --bit-preserving"},
      {{"+B", "-g", key, level}, "error: --group-length-remove not allowed with --bit-preserving"},
      {{"+B", "-u", key, level}, "error: --disable-new-vr not allowed with --bit-preserving"},
      {{"-F", "+p", "8", "8", "+B", key, level}, "error: --padding-create not allowed with --write-dataset"},
      {{"--cancel", "-1", key, level}, "error: Invalid value for option --cancel (underflow: -1)"},
      {{"--repeat", "0", key, level}, "error: Invalid value for option --repeat (underflow: 0)"},
      {{"-aem", "MOVEDESTINATION17", key, level}, "error: Invalid value for option --move (more than 16 characters)"},
  };
  for (const Case& c : cases) {
    // The mode name comes first, then the archive's host and port.
    std::vector<std::string> args{"DMOVESCU", "127.0.0.1", port};
    args.insert(args.end(), c.args.begin(), c.args.end());
    MoveRun r = RunKorvantis(args, dir.Path());
    // Exit code 1 marks a refused command line, apart from the 3 that ends an incomplete move.
    EXPECT_EQ(r.exitCode, 1) << testsupport::Describe(args) << "\n" << r.output;
    EXPECT_THAT(r.output, HasSubstr(c.message + "\r\n")) << testsupport::Describe(args);
  }
  EXPECT_FALSE(archive.Connected()) << "a refused command line must not connect";
}

// Unlike the store server, this mode writes implicit VR with a JPEG 2000 preference.
TEST(MoveOptions, ImplicitOutputGoesWithAJpeg2000Preference) {
  TempDir dir;
  // Both JPEG 2000 preferences together with implicit VR output are accepted. With no objects, no
  // sub-association is needed, and one move request reaching the archive is proof enough.
  for (const char* preference : {"+xw", "+xv"}) {
    FakeMoveArchive::Options o;
    o.objects = 0;
    FakeMoveArchive archive(o);
    MoveRun r = RunKorvantis(FakeMoveArgs(archive, {preference, "+ti"}), dir.Path());
    ASSERT_TRUE(archive.WaitDone()) << preference;
    EXPECT_EQ(r.exitCode, 0) << preference << "\n" << r.output;
    EXPECT_EQ(archive.Result().moves.size(), 1u) << preference;
  }
}

// The busy listener holds its port for the whole test, so a receive port on it cannot be opened.
TEST(MoveOptions, ReceivePortInUseEndsBeforeAnyAssociation) {
  TempDir dir;
  Listener busy;
  const std::string busyPort = std::to_string(busy.port());
  {
    // --no-port after --port: no receive port, so the busy port does not matter.
    FakeMoveArchive::Options o;
    o.objects = 0;
    FakeMoveArchive archive(o);
    MoveRun r = RunKorvantis(FakeMoveArgs(archive, {"--port", busyPort, "--no-port"}), dir.Path());
    ASSERT_TRUE(archive.WaitDone());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(archive.Result().moves.size(), 1u);
  }
  // In both orders the last of --port and --no-port wins, and here that is --port on the busy
  // port. Creating the network then fails before any association, so the archive listener must see
  // no connection.
  for (const std::vector<std::string>& ports :
       {std::vector<std::string>{"--port", busyPort}, std::vector<std::string>{"--no-port", "--port", busyPort}}) {
    Listener archive;
    std::vector<std::string> args{"DMOVESCU", "127.0.0.1", std::to_string(archive.port()), "-k", "0008,0052=STUDY"};
    args.insert(args.end(), ports.begin(), ports.end());
    MoveRun r = RunKorvantis(args, dir.Path());
    EXPECT_EQ(r.exitCode, 1) << r.output;
    // The whole output is compared, so nothing else may be printed on this path.
    EXPECT_EQ(r.output,
              "KORVANTIS: cannot create network:\r\n0006:031c TCP Initialization Error: Address already in use\r\n");
    EXPECT_FALSE(archive.Connected());
  }
}

// ---------------------------------------------------------------------------------------------
// Against the tests' own archive

TEST(MoveFakeArchive, HeldOpenSubAssociationDelaysTheEndWithoutSpinning) {
  // The same move of two objects twice: with the sub-association released at once, and held open
  // for 3 s after the final response.
  struct Moved {
    MoveRun run;
    FakeMoveArchive::Seen seen;
  };
  // Each call builds a fresh archive on a newly picked receive port. -fe ".dcm" adds that
  // extension to the stored names and to their lines.
  auto move = [](TempDir& dir, std::chrono::milliseconds hold) {
    const int receivePort = testsupport::PickFreePort();
    FakeMoveArchive::Options o;
    o.destinationPort = receivePort;
    o.objects = 2;
    o.holdAfterFinal = hold;
    FakeMoveArchive archive(o);
    Moved m;
    m.run = RunKorvantis(FakeMoveArgs(archive, {"--port", std::to_string(receivePort), "-fe", ".dcm"}), dir.Path());
    EXPECT_TRUE(archive.WaitDone());
    m.seen = archive.Result();
    return m;
  };
  TempDir idleDir;
  // The run without the hold is the baseline whose CPU time is subtracted below.
  const Moved idle = move(idleDir, std::chrono::milliseconds(0));
  EXPECT_EQ(idle.run.exitCode, 0) << idle.run.output;
  TempDir dir;
  const Moved held = move(dir, std::chrono::milliseconds(3000));
  const MoveRun& r = held.run;
  const FakeMoveArchive::Seen& seen = held.seen;
  EXPECT_EQ(r.exitCode, 0) << r.output;
  ASSERT_EQ(seen.moves.size(), 1u) << seen.error;
  EXPECT_TRUE(seen.released);
  // The receiver answered both stores with status 0.
  EXPECT_EQ(seen.moves[0].storeStatuses, (std::vector<uint16_t>{0, 0}));
  // The client did not abort the sub-association. It waited until the archive released it.
  EXPECT_FALSE(seen.moves[0].subEndedByPeerAbort);
  // It waited for the archive's release of the sub-association...
  EXPECT_GE(r.wallSeconds, 2.9);
  // ...on the socket, not in a loop: a zero-wait loop burns a whole core for the 3 s. What the run
  // costs besides the wait (start-up, the two stores; several times more in an instrumented build)
  // is the run without the hold, so the wait is judged by what it adds.
  EXPECT_LT(r.cpuSeconds - idle.run.cpuSeconds, 0.5)
      << "CPU seconds of the move run: " << r.cpuSeconds << " held, " << idle.run.cpuSeconds << " released at once";
  // Without --verbose the received-file lines are the whole output.
  EXPECT_EQ(Lines(r.output), (std::vector<std::string>{"DSCP::FR::<./CT." + FakeInstance(1, 1) + ".dcm>",
                                                       "DSCP::FR::<./CT." + FakeInstance(1, 2) + ".dcm>"}));
  // Stored files are named with the modality prefix, the SOP Instance UID and the extension,
  // directly in the working directory.
  EXPECT_EQ(RelativeFiles(dir.Path()),
            (std::vector<std::string>{"CT." + FakeInstance(1, 1) + ".dcm", "CT." + FakeInstance(1, 2) + ".dcm"}));
  // Reading the file back shows that its content is the second object, not just a file with the
  // right name.
  EXPECT_EQ(ElementOf(dir.File("CT." + FakeInstance(1, 2) + ".dcm"), DCM_SOPInstanceUID), FakeInstance(1, 2));
}

TEST(MoveFakeArchive, DimseTimeoutBoundsASilentSubAssociation) {
  // With --dimse-timeout a sub-association kept open and silent after the final response is
  // a DIMSE timeout: reported once, aborted, and the move ends.
  TempDir dir;
  const int receivePort = testsupport::PickFreePort();
  FakeMoveArchive::Options o;
  o.destinationPort = receivePort;
  o.objects = 1;
  o.holdAfterFinal = std::chrono::milliseconds(30000);
  FakeMoveArchive archive(o);
  // -td 2 sets a 2 s DIMSE timeout, far below the archive's 30 s hold.
  MoveRun r = RunKorvantis(FakeMoveArgs(archive, {"--port", std::to_string(receivePort), "-td", "2"}), dir.Path());
  ASSERT_TRUE(archive.WaitDone());
  FakeMoveArchive::Seen seen = archive.Result();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  ASSERT_EQ(seen.moves.size(), 1u) << seen.error;
  EXPECT_TRUE(seen.moves[0].subEndedByPeerAbort);
  EXPECT_TRUE(seen.released);
  // The lower bound shows the full timeout was waited. The upper bound shows the run did not last
  // the archive's hold.
  EXPECT_GE(r.wallSeconds, 1.9);
  EXPECT_LT(r.wallSeconds, 15.0);
  EXPECT_EQ(Count(r.output,
                  "KORVANTIS: DIMSE Failure (aborting sub-association):\r\n\r\n"
                  "0006:0207 DIMSE No data available ("),
            1u)
      << r.output;
  // The single object arrived before the silent period and was stored.
  EXPECT_EQ(ReceivedFileLines(r.output).size(), 1u);
}

TEST(MoveFakeArchive, NoDescriptorForTheSubAssociationIsSaidOnceAndTheDimseTimeoutEndsTheMove) {
  // Once the move client has sent its request, it may open no further descriptor: the archive's
  // sub-association waits in the queue of the receive port and cannot be accepted.
  TempDir dir;
  const int receivePort = testsupport::PickFreePort();
  std::atomic<pid_t> client{0};
  rlimit saved{};
  FakeMoveArchive::Options o;
  o.destinationPort = receivePort;
  o.objects = 1;
  // Probes the client's /proc fd entries for the lowest unused number and sets the soft descriptor
  // limit to that number. Every lower number is in use, so no new descriptor can be opened. For
  // example, with 0 to 6 open, the limit becomes 7.
  o.beforeSubAssociation = [&client, &saved] {
    const pid_t pid = client.load();
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    int lowestFree = 0;
    while (access((fds + std::to_string(lowestFree)).c_str(), F_OK) == 0) ++lowestFree;
    // With a null new limit, prlimit only reads the current one into saved, to be restored later.
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &none, nullptr), 0);
  };
  // The request fails once the client has closed its receive port. Descriptors are free again
  // before the archive answers, so that the rest of the run goes as usual (an instrumented build
  // needs descriptors of its own for its checks).
  o.afterSubAssociationRequest = [&client, &saved] { prlimit(client.load(), RLIMIT_NOFILE, &saved, nullptr); };
  FakeMoveArchive archive(o);
  MoveRun r = RunKorvantis(FakeMoveArgs(archive, {"--port", std::to_string(receivePort), "-td", "3"}), dir.Path(),
                           std::chrono::seconds(40), [&client](pid_t pid) { client = pid; });
  EXPECT_TRUE(archive.WaitDone());
  // Exit 3: nothing was stored although the archive sent an object.
  EXPECT_EQ(r.exitCode, 3) << r.output;
  const std::string notice =
      "KORVANTIS: Cannot accept a sub-association: Too many open files; waiting for a free descriptor\r\n";
  // The notice appears once, although the sub-association keeps waiting in the queue.
  EXPECT_EQ(Count(r.output, notice), 1u) << r.output;
  EXPECT_EQ(Count(r.output, "KORVANTIS: Move incomplete: "), 1u) << r.output;
  // The wait is spaced out, not a loop on the waiting connection.
  EXPECT_LT(r.cpuSeconds, 0.2 * r.wallSeconds) << r.cpuSeconds << " s of CPU in " << r.wallSeconds << " s";
  EXPECT_TRUE(RelativeFiles(dir.Path()).empty());
}

TEST(MoveFakeArchive, NoAcceptedMoveContextSendsNothing) {
  TempDir dir;
  FakeMoveArchive::Options o;
  // The archive accepts no move context, so the client has nothing to send the request on.
  o.acceptMoveContexts = false;
  FakeMoveArchive archive(o);
  MoveRun r = RunKorvantis(FakeMoveArgs(archive), dir.Path());
  ASSERT_TRUE(archive.WaitDone());
  FakeMoveArchive::Seen seen = archive.Result();
  // Nothing could be moved: no move was sent, so no move's line either.
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_TRUE(seen.moves.empty());
  EXPECT_FALSE(seen.released);
  // The whole output is exactly this report.
  EXPECT_EQ(r.output, "KORVANTIS: SCU Failed:\r\n0006:0208 DIMSE No valid Presentation Context ID\r\n");
}

TEST(MoveFakeArchive, FailureOnTheSubAssociationAbortsItOnceAndTheMoveEnds) {
  TempDir dir;
  const int receivePort = testsupport::PickFreePort();
  FakeMoveArchive::Options o;
  o.destinationPort = receivePort;
  o.objects = 1;
  o.badCommandOnSub = true;
  // The archive would hold the sub-association for 20 s. The wall-time bound below shows that the
  // abort ends the run long before then.
  o.holdAfterFinal = std::chrono::milliseconds(20000);  // would hold; our abort ends it
  FakeMoveArchive archive(o);
  MoveRun r = RunKorvantis(FakeMoveArgs(archive, {"--port", std::to_string(receivePort)}), dir.Path());
  ASSERT_TRUE(archive.WaitDone());
  FakeMoveArchive::Seen seen = archive.Result();
  // The archive reports success, but what it sent last could not be served.
  EXPECT_EQ(r.exitCode, 3) << r.output;
  ASSERT_EQ(seen.moves.size(), 1u) << seen.error;
  EXPECT_TRUE(seen.moves[0].subEndedByPeerAbort);
  EXPECT_EQ(Count(r.output, "KORVANTIS: DIMSE Failure (aborting sub-association):\r\n\r\n0006:0201 "), 1u) << r.output;
  // Only one "DIMSE Failure" may appear in the whole output, so nothing reports the abort a second
  // time.
  EXPECT_EQ(Count(r.output, "DIMSE Failure"), 1u) << r.output;
  EXPECT_LT(r.wallSeconds, 15.0);
  // Without -fe the stored name has no extension.
  EXPECT_EQ(ReceivedFileLines(r.output), (std::vector<std::string>{"DSCP::FR::<./CT." + FakeInstance(1, 1) + ">"}));
  EXPECT_TRUE(seen.released);
  // One object was stored, but the lost sub-association alone makes the move incomplete.
  EXPECT_THAT(r.output, HasSubstr("; received: stored 1, refused 0, sub-associations lost 1\r\n"));
}

TEST(MoveFakeArchive, FullDiskAnswersOutOfResourcesAndKeepsTheEarlierCopy) {
  // The receiver shares the store server's storage: a full disk refuses each object with
  // 0xA700, announces none, leaves no short file and keeps what was there.
  for (bool bitPreserving : {false, true}) {
    SCOPED_TRACE(bitPreserving ? "bit-preserving" : "normal");
    // A 256 KiB file system of its own. LeaveFree(0) fills it, and the filling shows up as the
    // "filler" file.
    storetest::SmallDisk disk(256 * 1024);
    if (!disk.Ready()) GTEST_SKIP() << disk.Problem();
    // This is the name the receiver would give the first object, so a failed write must not
    // replace or cut this file.
    const std::string earlier = "CT." + FakeInstance(1, 1);
    ASSERT_TRUE(testsupport::WriteFile(disk.File(earlier), "the earlier copy"));
    ASSERT_TRUE(disk.LeaveFree(0));
    const int receivePort = testsupport::PickFreePort();
    FakeMoveArchive::Options o;
    o.destinationPort = receivePort;
    FakeMoveArchive archive(o);
    std::vector<std::string> extra = {"--port", std::to_string(receivePort)};
    if (bitPreserving) extra.push_back("--bit-preserving");
    MoveRun r = RunKorvantis(FakeMoveArgs(archive, extra), disk.Path());
    ASSERT_TRUE(archive.WaitDone());
    FakeMoveArchive::Seen seen = archive.Result();
    // The archive counts both as completed; neither was kept.
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_THAT(r.output, HasSubstr("; received: stored 0, refused 2, sub-associations lost 0\r\n"));
    ASSERT_EQ(seen.moves.size(), 1u) << seen.error;
    // Each store was refused with 0xA700 (no room).
    EXPECT_EQ(seen.moves[0].storeStatuses, (std::vector<uint16_t>{0xA700, 0xA700}));
    for (int i : {1, 2})
      EXPECT_EQ(Count(r.output, "storescp: Cannot write image file: ./CT." + FakeInstance(1, i) + "\r\n"), 1u)
          << r.output;
    EXPECT_TRUE(ReceivedFileLines(r.output).empty()) << r.output;
    EXPECT_EQ(testsupport::ReadFile(disk.File(earlier)), "the earlier copy");
    // Only the earlier copy and the filler remain, so no partial file was left behind.
    EXPECT_EQ(RelativeFiles(disk.Path()), (std::vector<std::string>{earlier, "filler"}));
  }
}

TEST(MoveFakeArchive, SubAssociationNegotiationFollowsThePreference) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    FakeMoveArchive::SubContext proposed;
    bool accepted;
    std::string syntax;  // accepted syntax, or the refusal result
    int result;
  };
  // The cases run in this order: the default picks explicit little endian from implicit and
  // explicit; --prefer-big picks big endian; a JPEG preference still takes implicit when only
  // implicit is offered; --implicit refuses an explicit-only offer; a query class is refused as an
  // abstract syntax.
  const Case cases[] = {
      {"default, explicit LE chosen",
       {},
       {UID_CTImageStorage, {UID_LittleEndianImplicitTransferSyntax, UID_LittleEndianExplicitTransferSyntax}},
       true,
       UID_LittleEndianExplicitTransferSyntax,
       0},
      {"--prefer-big",
       {"--prefer-big"},
       {UID_CTImageStorage, {UID_LittleEndianExplicitTransferSyntax, UID_BigEndianExplicitTransferSyntax}},
       true,
       UID_BigEndianExplicitTransferSyntax,
       0},
      {"jpeg8 preference, implicit proposed",
       {"--prefer-jpeg8"},
       {UID_CTImageStorage, {UID_LittleEndianImplicitTransferSyntax}},
       true,
       UID_LittleEndianImplicitTransferSyntax,
       0},
      {"--implicit, explicit proposed",
       {"--implicit"},
       {UID_CTImageStorage, {UID_LittleEndianExplicitTransferSyntax, UID_BigEndianExplicitTransferSyntax}},
       false,
       "",
       ASC_P_TRANSFERSYNTAXESNOTSUPPORTED},
      {"query class",
       {},
       {UID_FINDStudyRootQueryRetrieveInformationModel, {UID_LittleEndianImplicitTransferSyntax}},
       false,
       "",
       ASC_P_ABSTRACTSYNTAXNOTSUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const int receivePort = testsupport::PickFreePort();
    FakeMoveArchive::Options o;
    o.destinationPort = receivePort;
    o.objects = 1;
    o.subContexts = {c.proposed};
    FakeMoveArchive archive(o);
    std::vector<std::string> extra{"--port", std::to_string(receivePort)};
    extra.insert(extra.end(), c.options.begin(), c.options.end());
    MoveRun r = RunKorvantis(FakeMoveArgs(archive, extra), dir.Path());
    ASSERT_TRUE(archive.WaitDone());
    FakeMoveArchive::Seen seen = archive.Result();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(seen.moves.size(), 1u) << seen.error;
    // Even a refused context leaves the sub-association acknowledged: the refusal applies to the
    // presentation context, not to the whole association.
    EXPECT_TRUE(seen.moves[0].subAssociationAcknowledged);
    ASSERT_EQ(seen.moves[0].contexts.size(), 1u);
    const auto& ctx = seen.moves[0].contexts[0];
    EXPECT_EQ(ctx.accepted, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(ctx.transferSyntax, c.syntax);
      EXPECT_EQ(ReceivedFileLines(r.output).size(), 1u) << r.output;
      // No -fe is given, so the file name has no extension.
      EXPECT_EQ(ElementOf(dir.File("CT." + FakeInstance(1, 1)), DCM_SOPInstanceUID), FakeInstance(1, 1));
    } else {
      EXPECT_EQ(ctx.result, c.result);
      EXPECT_TRUE(ReceivedFileLines(r.output).empty()) << r.output;
    }
  }
}

TEST(MoveFakeArchive, EchoIgnoreAndSortedDirectories) {
  // A C-ECHO on the sub-association is answered; --ignore answers the objects and keeps none.
  {
    TempDir dir;
    const int receivePort = testsupport::PickFreePort();
    FakeMoveArchive::Options o;
    o.destinationPort = receivePort;
    o.echoOnSub = true;
    FakeMoveArchive archive(o);
    // With --ignore, the stores are answered with 0 but nothing is written, and no received-file
    // line is printed.
    MoveRun r = RunKorvantis(FakeMoveArgs(archive, {"--port", std::to_string(receivePort), "--ignore"}), dir.Path());
    ASSERT_TRUE(archive.WaitDone());
    FakeMoveArchive::Seen seen = archive.Result();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(seen.moves.size(), 1u) << seen.error;
    EXPECT_EQ(seen.moves[0].echoStatus, 0);
    EXPECT_EQ(seen.moves[0].storeStatuses, (std::vector<uint16_t>{0, 0}));
    EXPECT_TRUE(RelativeFiles(dir.Path()).empty());
    EXPECT_TRUE(ReceivedFileLines(r.output).empty()) << r.output;
  }
  // -sd: the objects end in modality/date/patient directories, and the lines name those paths.
  {
    TempDir dir;
    const int receivePort = testsupport::PickFreePort();
    FakeMoveArchive::Options o;
    o.destinationPort = receivePort;
    FakeMoveArchive archive(o);
    MoveRun r =
        RunKorvantis(FakeMoveArgs(archive, {"--port", std::to_string(receivePort), "-sd", "-fe", ".dcm"}), dir.Path());
    ASSERT_TRUE(archive.WaitDone());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The directory path comes from the modality, date and patient ID that the fake objects carry.
    const std::string sorted = "CT/20240102/FAKEPID/";
    EXPECT_EQ(RelativeFiles(dir.Path()),
              (std::vector<std::string>{sorted + FakeInstance(1, 1) + ".dcm", sorted + FakeInstance(1, 2) + ".dcm"}));
    EXPECT_EQ(ReceivedFileLines(r.output),
              (std::vector<std::string>{"DSCP::FR::<./" + sorted + FakeInstance(1, 1) + ".dcm>",
                                        "DSCP::FR::<./" + sorted + FakeInstance(1, 2) + ".dcm>"}));
  }
}

TEST(MoveFakeArchive, MoveDestinationIsTheMoveOptionElseTheCallingTitle) {
  struct Case {
    std::vector<std::string> options;
    std::string destination;
  };
  // The cases run in this order: the default calling title; -aet alone; -aem over -aet; a
  // 16-character -aem, the longest allowed, since 17 is refused earlier.
  const Case cases[] = {
      {{}, "KORVANTIS"},
      {{"-aet", "MYSELF"}, "MYSELF"},
      {{"-aet", "MYSELF", "-aem", "ELSEWHERE"}, "ELSEWHERE"},
      {{"-aem", "SIXTEEN_CHARS_AE"}, "SIXTEEN_CHARS_AE"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    FakeMoveArchive::Options o;
    o.knownDestination = "NONE OF THEM";  // answered with 0xA801, nothing is sent
    FakeMoveArchive archive(o);
    std::vector<std::string> options = c.options;
    // -v prints the response dump that the check on the status line below looks for.
    options.push_back("-v");
    MoveRun r = RunKorvantis(FakeMoveArgs(archive, options), dir.Path());
    ASSERT_TRUE(archive.WaitDone());
    FakeMoveArchive::Seen seen = archive.Result();
    EXPECT_EQ(r.exitCode, 3) << r.output;
    ASSERT_EQ(seen.moves.size(), 1u) << seen.error;
    EXPECT_EQ(seen.moves[0].destination, c.destination);
    EXPECT_THAT(r.output, HasSubstr("C-Move RSP: MsgID: 1 [Status=Failed: MoveDestinationUnknown]\r\n"));
  }
}

TEST(MoveFakeArchive, CancelAfterTheFirstPendingResponse) {
  TempDir dir;
  const int receivePort = testsupport::PickFreePort();
  FakeMoveArchive::Options o;
  o.destinationPort = receivePort;
  o.objects = 3;
  o.waitForCancel = true;
  FakeMoveArchive archive(o);
  MoveRun r =
      RunKorvantis(FakeMoveArgs(archive, {"--port", std::to_string(receivePort), "--cancel", "1", "-v"}), dir.Path());
  ASSERT_TRUE(archive.WaitDone());
  FakeMoveArchive::Seen seen = archive.Result();
  EXPECT_EQ(r.exitCode, 3) << r.output;  // cancelled: not everything came
  ASSERT_EQ(seen.moves.size(), 1u) << seen.error;
  EXPECT_TRUE(seen.moves[0].cancelSeen);
  EXPECT_EQ(seen.moves[0].cancelMessageId, 1);
  EXPECT_THAT(r.output, HasSubstr("Sending Cancel RQ, MsgId: 1, PresId: 3\r\n"));
  EXPECT_THAT(r.output, HasSubstr("[Status=Cancel: SubOperationsTerminatedDueToCancelIndication]"));
  // The cancel goes out once only, although more pending responses may follow.
  EXPECT_EQ(Count(r.output, "Sending Cancel RQ"), 1u);

  // --cancel 0 never cancels: the archive's wait for a cancel finds none and goes on.
  TempDir dir2;
  // o2 is a copy of o with a new receive port. The archive still waits for a cancel, so WaitDone
  // gets a longer limit.
  FakeMoveArchive::Options o2 = o;
  o2.destinationPort = testsupport::PickFreePort();
  FakeMoveArchive archive2(o2);
  MoveRun r2 = RunKorvantis(FakeMoveArgs(archive2, {"--port", std::to_string(o2.destinationPort), "--cancel", "0"}),
                            dir2.Path());
  ASSERT_TRUE(archive2.WaitDone(std::chrono::seconds(60)));
  EXPECT_EQ(r2.exitCode, 0) << r2.output;
  EXPECT_FALSE(archive2.Result().moves.at(0).cancelSeen);
  // All three objects arrived, since nothing was cancelled.
  EXPECT_EQ(ReceivedFileLines(r2.output).size(), 3u) << r2.output;
}

TEST(MoveFakeArchive, RepeatsAndQueryFilesSendConsecutiveRequests) {
  TempDir dir;
  for (const char* name : {"q1.dcm", "q2.dcm"}) {
    DcmFileFormat ff;
    ff.getDataset()->putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
    // name[1] is '1' or '2', which gives each query file its own Study Instance UID.
    ff.getDataset()->putAndInsertString(DCM_StudyInstanceUID, name[1] == '1' ? "1.1.1" : "2.2.2");
    ASSERT_TRUE(ff.saveFile(dir.File(name).c_str(), EXS_LittleEndianExplicit).good());
  }
  FakeMoveArchive::Options o;
  o.objects = 0;  // no sub-association
  FakeMoveArchive archive(o);
  MoveRun r = RunKorvantis({"DMOVESCU", "127.0.0.1", std::to_string(archive.port()), "q1.dcm", "q2.dcm", "--study",
                            "--repeat", "3", "-k", "0010,0020=PID7"},
                           dir.Path());
  ASSERT_TRUE(archive.WaitDone());
  FakeMoveArchive::Seen seen = archive.Result();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // Two query files sent three times each make six requests. Message IDs 1 to 6 follow in order,
  // and all repeats of q1 come before those of q2.
  ASSERT_EQ(seen.moves.size(), 6u) << seen.error;
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(seen.moves[i].messageId, static_cast<int>(i + 1));
    EXPECT_EQ(seen.moves[i].studyUid, i < 3 ? "1.1.1" : "2.2.2");
  }

  // The keys replace the file's own element; a file that is no DICOM stops the run with the
  // association aborted.
  ASSERT_TRUE(testsupport::WriteFile(dir.File("bad.dcm"), "not dicom at all"));
  FakeMoveArchive archive2(o);
  MoveRun r2 = RunKorvantis({"DMOVESCU", "127.0.0.1", std::to_string(archive2.port()), "q1.dcm", "bad.dcm", "q2.dcm",
                             "--study", "-k", "0020,000d=9.9.9"},
                            dir.Path());
  ASSERT_TRUE(archive2.WaitDone());
  FakeMoveArchive::Seen seen2 = archive2.Result();
  EXPECT_EQ(r2.exitCode, 3) << r2.output;
  ASSERT_EQ(seen2.moves.size(), 1u);
  // Only the first file was sent, with its Study Instance UID replaced by the key.
  EXPECT_EQ(seen2.moves[0].studyUid, "9.9.9");
  // Not released: after the bad file the association ends by abort.
  EXPECT_FALSE(seen2.released);
  EXPECT_THAT(r2.output, HasSubstr("KORVANTIS: Bad DICOM file: bad.dcm: "));
  EXPECT_THAT(r2.output, HasSubstr("KORVANTIS: SCU Failed:\r\n0006:0202 DIMSE Inappropriate data for message\r\n"));
}

TEST(MoveFakeArchive, StatusDetailOfTheFinalResponseIsShownWithoutVerbose) {
  TempDir dir;
  FakeMoveArchive::Options o;
  o.objects = 0;  // no sub-association
  // 0xC001 lies in the 0xCxxx failure range, so the move is incomplete.
  o.finalStatus = 0xC001;
  o.finalErrorComment = "fixture says no";
  FakeMoveArchive archive(o);
  MoveRun r = RunKorvantis(FakeMoveArgs(archive), dir.Path());
  ASSERT_TRUE(archive.WaitDone());
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_THAT(r.output, HasSubstr("  Status Detail:\r\n\r\n    # Dicom-Data-Set\r\n"));
  EXPECT_THAT(r.output, HasSubstr("\r\n    (0000,0902) LO [fixture says no]"));
  // The status detail is printed without -v, but the response dump is not.
  EXPECT_THAT(r.output, Not(HasSubstr("C-Move RSP")));
}

// Every move that did not bring everything it was asked for ends with exit code 3 and one line
// that says how it ended (the final status, or that none came), the sub-operation counts the
// archive last reported and, the move being to ourselves, what the receiver got; a complete move
// ends with 0 and prints no such line. What arrived before stays in the working directory.
TEST(MoveFakeArchive, EveryMoveThatDidNotCompleteEndsWithThreeAndSaysHow) {
  // Where the archive sends when it has another address for us.
  const std::unique_ptr<testsupport::PrivateStoreScp> elsewhere = testsupport::StartStoreScp("KORVANTIS");
  // A store server that answers to the same title on a port of its own. One case points the
  // archive there.
  ASSERT_TRUE(elsewhere->ok()) << elsewhere->Error();
  struct Case {
    const char* what;
    std::function<void(FakeMoveArchive::Options&)> configure;
    std::vector<std::string> options;
    int exitCode;
    // When empty, the output must not contain "Move incomplete". Otherwise the text must appear
    // once and the summary line must match.
    std::string line;  // the summary line (empty: none may be printed)
    // The number of files expected both in the working directory and as received-file lines.
    size_t files;
  };
  const Case cases[] = {
      {"success", [](FakeMoveArchive::Options& o) { o.objects = 2; }, {}, 0, "", 2},
      {"warning without failed sub-operations",
       [](FakeMoveArchive::Options& o) {
         o.objects = 1;
         o.finalStatus = 0xB000;
       },
       {},
       0,
       "",
       1},
      {"warning with a failed sub-operation",
       [](FakeMoveArchive::Options& o) {
         o.objects = 1;
         o.finalStatus = 0xB000;
         // The warning counts one failure, which turns an otherwise acceptable 0xB000 into exit 3.
         o.failedSubOperations = 1;
       },
       {},
       3,
       "KORVANTIS: Move incomplete: Warning: SubOperationsCompleteOneOrMoreFailures (0xb000); sub-operations: "
       "completed 1, failed 1, warning 0; received: stored 1, refused 0, sub-associations lost 0\r\n",
       1},
      {"success that reports a failed sub-operation",
       [](FakeMoveArchive::Options& o) {
         o.objects = 1;
         // A Success status is still incomplete when it reports failed sub-operations.
         o.failedSubOperations = 2;
       },
       {},
       3,
       "KORVANTIS: Move incomplete: Success (0x0000); sub-operations: completed 1, failed 2, warning 0"
       "; received: stored 1, refused 0, sub-associations lost 0\r\n",
       1},
      {"unknown move destination",
       [](FakeMoveArchive::Options& o) { o.knownDestination = "ELSEWHERE"; },
       {},
       3,
       "KORVANTIS: Move incomplete: Failed: MoveDestinationUnknown (0xa801); sub-operations: completed 0, failed 0, "
       "warning 0; received: stored 0, refused 0, sub-associations lost 0\r\n",
       0},
      {"unable to process after 1 of 10",
       [](FakeMoveArchive::Options& o) {
         o.objects = 1;
         o.finalStatus = 0xC000;
         // One completed and nine failed make the "1 of 10" of the case's name.
         o.failedSubOperations = 9;
       },
       {},
       3,
       "KORVANTIS: Move incomplete: Failed: UnableToProcess (0xc000); sub-operations: completed 1, failed 9, "
       "warning 0; received: stored 1, refused 0, sub-associations lost 0\r\n",
       1},
      {"out of resources for the matches",
       [](FakeMoveArchive::Options& o) {
         o.objects = 0;
         // Only the start of the line is checked, up to the counts.
         o.finalStatus = 0xA701;
       },
       {},
       3,
       "KORVANTIS: Move incomplete: Refused: OutOfResourcesNumberOfMatches (0xa701); ",
       0},
      {"out of resources for the sub-operations",
       [](FakeMoveArchive::Options& o) {
         o.objects = 0;
         o.finalStatus = 0xA702;
       },
       {},
       3,
       "KORVANTIS: Move incomplete: Refused: OutOfResourcesSubOperations (0xa702); ",
       0},
      {"cancelled",
       [](FakeMoveArchive::Options& o) {
         o.objects = 3;
         o.waitForCancel = true;
       },
       {"--cancel", "1"},
       3,
       "KORVANTIS: Move incomplete: Cancel: SubOperationsTerminatedDueToCancelIndication (0xfe00); sub-operations: "
       "remaining 0, completed 1, failed 0, warning 0; received: stored 1, refused 0, sub-associations lost 0\r\n",
       1},
      {"A-ABORT after the request",
       [](FakeMoveArchive::Options& o) { o.breakAfterPendings = 0; },
       {},
       3,
       "KORVANTIS: Move incomplete: no final response; sub-operations: none reported; received: ",
       0},
      {"connection closed after the request",
       [](FakeMoveArchive::Options& o) {
         // The connection ends by a plain close instead of an A-ABORT, with the same summary.
         o.breakAfterPendings = 0;
         o.breakByClose = true;
       },
       {},
       3,
       "KORVANTIS: Move incomplete: no final response; sub-operations: none reported; received: ",
       0},
      {"A-ABORT after the first of three objects",
       [](FakeMoveArchive::Options& o) {
         o.objects = 3;
         // The summary gives the counts of the one pending response that came before the abort.
         o.breakAfterPendings = 1;
       },
       {},
       3,
       "KORVANTIS: Move incomplete: no final response; sub-operations: remaining 2, completed 1, failed 0, warning "
       "0; received: ",
       1},
      {"a pending response nested too deep",
       [](FakeMoveArchive::Options& o) {
         o.objects = 1;
         // A pending response whose command is nested 20000 levels deep ends the move without a
         // final response. The counts shown come from the last response read.
         o.rawResponseCommandNesting = 20000;
       },
       {},
       3,
       "KORVANTIS: Move incomplete: no final response; sub-operations: remaining 0, completed 1, failed 0, warning "
       "0; received: ",
       1},
      // The archive reports success, but the objects did not all arrive stored here.
      {"the receiver refused a sub-store (0xA900), the archive counts it completed",
       [](FakeMoveArchive::Options& o) {
         o.objects = 1;
         // A second store whose data set is given raw. The receiver refuses it with 0xA900, while
         // the archive counts it as completed.
         o.rawDatasetOnSub = rawpeer::Dataset(rawpeer::Syntax::ExplicitLittle, UID_CTImageStorage, "1.2.3.4.5.6");
       },
       {},
       3,
       "KORVANTIS: Move incomplete: Success (0x0000); sub-operations: completed 2, failed 0, warning 0"
       "; received: stored 1, refused 1, sub-associations lost 0\r\n",
       1},
      {"a data set cut short, the sub-association aborted",
       [](FakeMoveArchive::Options& o) {
         o.objects = 1;
         // The one object was stored. Then a data set cut short makes the client abort the
         // sub-association, which counts as lost.
         o.truncatedStoreOnSub = true;
       },
       {},
       3,
       "KORVANTIS: Move incomplete: Success (0x0000); sub-operations: completed 1, failed 0, warning 0"
       "; received: stored 1, refused 0, sub-associations lost 1\r\n",
       1},
      {"a command with a 250-character UID, the sub-association aborted",
       [](FakeMoveArchive::Options& o) {
         o.objects = 1;
         // "1." followed by 248 sevens gives a 250-character UID, far beyond the 64 characters a
         // UI value holds.
         o.rawCommandOnSub = rawpeer::StoreCommand(77, UID_CTImageStorage, "1." + std::string(248, '7'));
       },
       {},
       3,
       "KORVANTIS: Move incomplete: Success (0x0000); sub-operations: completed 1, failed 0, warning 0"
       "; received: stored 1, refused 0, sub-associations lost 1\r\n",
       1},
      {"no context for what was offered, two claimed completed",
       [](FakeMoveArchive::Options& o) {
         // Only a query class is offered on the sub-association, so nothing can be stored although
         // the archive claims two completed.
         o.subContexts = {{UID_FINDStudyRootQueryRetrieveInformationModel, {UID_LittleEndianImplicitTransferSyntax}}};
         o.claimedCompleted = 2;
       },
       {},
       3,
       "KORVANTIS: Move incomplete: Success (0x0000); sub-operations: completed 2, failed 0, warning 0"
       "; received: stored 0, refused 0, sub-associations lost 0\r\n",
       0},
      {"five claimed completed, none sent",
       [](FakeMoveArchive::Options& o) {
         o.objects = 0;
         // The archive claims five completed without opening a sub-association, so stored 0 falls
         // short.
         o.claimedCompleted = 5;
       },
       {},
       3,
       "KORVANTIS: Move incomplete: Success (0x0000); sub-operations: completed 5, failed 0, warning 0"
       "; received: stored 0, refused 0, sub-associations lost 0\r\n",
       0},
      {"the objects went to another program listening elsewhere",
       [&elsewhere](FakeMoveArchive::Options& o) { o.destinationPort = elsewhere->Port(); },
       {},
       3,
       "KORVANTIS: Move incomplete: Success (0x0000); sub-operations: completed 2, failed 0, warning 0"
       "; received: stored 0, refused 0, sub-associations lost 0\r\n",
       0},
      // A destination of another title may be another program: the archive's report stands.
      {"another title as the destination, nothing arrived here",
       [](FakeMoveArchive::Options& o) {
         // The destination title differs from ours, so the receiver's tally is not checked and the
         // archive's report alone decides the outcome.
         o.knownDestination = "OTHERAE";
         o.objects = 0;
         o.claimedCompleted = 2;
       },
       {"-aem", "OTHERAE"},
       0,
       "",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    FakeMoveArchive::Options o;
    const int receivePort = testsupport::PickFreePort();
    // Set before configure, so a case may point the archive elsewhere.
    o.destinationPort = receivePort;
    c.configure(o);
    FakeMoveArchive archive(o);
    std::vector<std::string> extra = {"--port", std::to_string(receivePort), "-fe", ".dcm"};
    extra.insert(extra.end(), c.options.begin(), c.options.end());
    MoveRun r = RunKorvantis(FakeMoveArgs(archive, extra), dir.Path());
    ASSERT_TRUE(archive.WaitDone());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    if (c.line.empty())
      EXPECT_THAT(r.output, Not(HasSubstr("Move incomplete"))) << r.output;
    else
      EXPECT_EQ(Count(r.output, "KORVANTIS: Move incomplete: "), 1u) << r.output;
    // An empty line is a substring of any output, so this check matters only for cases that expect
    // a summary.
    EXPECT_THAT(r.output, HasSubstr(c.line)) << r.output;
    EXPECT_EQ(RelativeFiles(dir.Path()).size(), c.files) << r.output;
    EXPECT_EQ(ReceivedFileLines(r.output).size(), c.files) << r.output;
  }
}

// A move key outside ASCII goes out declared "ISO_IR 192", as a find key does; the request's dump
// shows it in UTF-8. An ASCII move is sent as it always was.
TEST(MoveFakeArchive, AKeyOutsideAsciiIsSentDeclaredAsUtf8) {
  TempDir dir;
  FakeMoveArchive::Options o;
  o.objects = 0;
  FakeMoveArchive archive(o);
  // The key holds two two-byte UTF-8 letters. The name is 13 bytes, padded to the even length 14
  // that the dump shows below.
  MoveRun r = RunKorvantis(FakeMoveArgs(archive, {"-v", "-k", "PatientName=M\xc3\x9cLLER^J\xc3\x96RG"}), dir.Path());
  ASSERT_TRUE(archive.WaitDone());
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("Request:\r\n\r\n# Dicom-Data-Set\r\n# Used TransferSyntax: UnknownTransferSyntax\r\n"
                                  "(0008,0005) CS [ISO_IR 192]  "));
  EXPECT_THAT(r.output, HasSubstr("(0010,0010) PN [M\xc3\x9cLLER^J\xc3\x96RG]                            #  14, 1 "
                                  "PatientsName\r\n"));

  // The options are reused, with a fresh archive. The ASCII key adds no (0008,0005), so the
  // request carries no character set.
  FakeMoveArchive ascii(o);
  MoveRun plain = RunKorvantis(FakeMoveArgs(ascii, {"-v", "-k", "PatientName=MULLER"}), dir.Path());
  ASSERT_TRUE(ascii.WaitDone());
  EXPECT_THAT(plain.output, HasSubstr("(0010,0010) PN [MULLER]"));
  EXPECT_THAT(plain.output, Not(HasSubstr("(0008,0005)")));
}

// ---------------------------------------------------------------------------------------------
// Against the run's shared Orthanc and dcmqrscp

class MoveSharedPeers : public testsupport::SharedPeersTest {
 protected:
  struct Archive {
    const char* name;
    int port;
    std::string aet;
  };
  // The two shared archives with their ports and titles. Each test runs against both.
  std::vector<Archive> Archives() const {
    return {{"Orthanc", peers().OrthancPort(), peers().OrthancAet()},
            {"dcmqrscp", peers().ArchivePort(), peers().ArchiveAet()}};
  }
  // Loads the study set into the shared archives, with the IDs from ids_ and files under data_.
  // set_ then describes what was loaded.
  void Load() {
    std::string error;
    ASSERT_TRUE(testsupport::LoadStudySet(peers(), ids_, data_.Path(), &set_, &error)) << error;
  }
  // "--study" selects the query model, and "-aec" gives the archive's title.
  std::vector<std::string> Base(const Archive& a) const {
    return {"DMOVESCU", "127.0.0.1", std::to_string(a.port), "--study", "-aec", a.aet};
  }
  std::vector<std::string> SeriesKeys(const testsupport::StudySet::Study& study,
                                      const testsupport::StudySet::Series& series) const {
    // A SERIES-level move that names both the study and the series.
    return {"-k", "0008,0052=SERIES", "-k", "0020,000d=" + study.uid, "-k", "0020,000e=" + series.uid};
  }

  testsupport::TestIds ids_;
  TempDir data_{"quillon-move-data"};
  testsupport::StudySet set_;
};

TEST_F(MoveSharedPeers, SeriesAndImageArriveInTheWorkingDirectory) {
  Load();
  const auto& study = set_.patients[0].studies[0];
  const auto& ctSeries = study.series[0];
  const auto& mrSeries = study.series[1];
  const auto& image = mrSeries.instances[1];
  // The receive port the shared archives know for our title. The lock keeps any other test from
  // using that title and port during the moves.
  const int receivePort = peers().MoveDestinationPort("KORVANTIS");
  ASSERT_NE(receivePort, 0);
  auto lock = peers().LockAe("KORVANTIS");
  for (const Archive& archive : Archives()) {
    SCOPED_TRACE(archive.name);
    struct Level {
      std::vector<std::string> keys;
      std::string prefix;
      std::vector<std::string> instances;
    };
    std::vector<Level> levels;
    {
      Level series{SeriesKeys(study, ctSeries), "CT", {}};
      for (const auto& i : ctSeries.instances) series.instances.push_back(i.sopInstanceUid);
      levels.push_back(series);
      Level single{{"-k", "0008,0052=IMAGE", "-k", "0020,000d=" + study.uid, "-k", "0020,000e=" + mrSeries.uid, "-k",
                    "0008,0018=" + image.sopInstanceUid},
                   "MR",
                   {image.sopInstanceUid}};
      levels.push_back(single);
    }
    for (const Level& level : levels) {
      TempDir dir;
      std::vector<std::string> args = Base(archive);
      args.insert(args.end(), level.keys.begin(), level.keys.end());
      args.insert(args.end(), {"--port", std::to_string(receivePort), "-fe", ".dcm"});
      MoveRun r = RunKorvantis(args, dir.Path());
      EXPECT_EQ(r.exitCode, 0) << r.output;
      std::vector<std::string> expectedFiles, expectedLines;
      for (const std::string& uid : level.instances) {
        expectedFiles.push_back(level.prefix + "." + uid + ".dcm");
        expectedLines.push_back("DSCP::FR::<./" + level.prefix + "." + uid + ".dcm>");
      }
      // The lines are sorted as well, because the archives need not send the instances in the
      // order the set lists them.
      std::sort(expectedFiles.begin(), expectedFiles.end());
      std::vector<std::string> lines = Lines(r.output);
      std::sort(lines.begin(), lines.end());
      std::sort(expectedLines.begin(), expectedLines.end());
      EXPECT_EQ(lines, expectedLines) << r.output;
      EXPECT_EQ(RelativeFiles(dir.Path()), expectedFiles);
      for (const std::string& uid : level.instances) {
        const std::string file = dir.File(level.prefix + "." + uid + ".dcm");
        EXPECT_EQ(ElementOf(file, DCM_SOPInstanceUID), uid);
        EXPECT_EQ(ElementOf(file, DCM_PatientID), set_.patients[0].id);
      }
    }
  }
}

TEST_F(MoveSharedPeers, MoveToAThirdDestinationNeedsNoReceivePort) {
  Load();
  const auto& patient = set_.patients[1];
  const auto& study = patient.studies[0];
  for (const Archive& archive : Archives()) {
    SCOPED_TRACE(archive.name);
    // Each archive moves a different series so that the files prove which one sent them.
    const auto& series = study.series[archive.port == peers().OrthancPort() ? 0 : 1];
    TempDir dir;
    std::vector<std::string> args = Base(archive);
    std::vector<std::string> keys = SeriesKeys(study, series);
    args.insert(args.end(), keys.begin(), keys.end());
    args.insert(args.end(), {"-aem", "MOVEDEST", "-v"});
    MoveRun r = RunKorvantis(args, dir.Path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("[Status=Success]"));
    EXPECT_TRUE(ReceivedFileLines(r.output).empty());
    EXPECT_TRUE(RelativeFiles(dir.Path()).empty());
    for (const auto& instance : series.instances) {
      const std::string file =
          peers().MovedestFile(series.modality == "OT" ? "SC" : series.modality, instance.sopInstanceUid);
      EXPECT_TRUE(testsupport::WaitUntil([&] { return testsupport::FileExists(file); }, testsupport::Seconds(10)))
          << file;
    }
  }
}

TEST_F(MoveSharedPeers, RefusedAndUndeliverableMovesEndWithThreeANoMatchSuccessWithZero) {
  Load();
  const auto& study = set_.patients[0].studies[0];
  for (const Archive& archive : Archives()) {
    SCOPED_TRACE(archive.name);
    const bool orthanc = archive.port == peers().OrthancPort();
    {
      // Orthanc answers an undeclared destination with a processing failure, dcmqrscp with 0xA801.
      TempDir dir;
      std::vector<std::string> args = Base(archive);
      std::vector<std::string> keys = SeriesKeys(study, study.series[0]);
      args.insert(args.end(), keys.begin(), keys.end());
      args.insert(args.end(), {"-aem", "NOSUCHPLACE", "-v"});
      MoveRun r = RunKorvantis(args, dir.Path());
      EXPECT_EQ(r.exitCode, 3) << r.output;
      EXPECT_THAT(r.output, HasSubstr(orthanc ? "KORVANTIS: Move incomplete: Failed: UnableToProcess (0xc"
                                              : "KORVANTIS: Move incomplete: Failed: MoveDestinationUnknown (0xa801)"));
      EXPECT_THAT(r.output,
                  HasSubstr(orthanc ? "[Status=Failed: UnableToProcess]" : "[Status=Failed: MoveDestinationUnknown]"))
          << r.output;
      // Even a refused move ends with a release, not an abort.
      EXPECT_THAT(r.output, HasSubstr("Releasing Association"));
    }
    {
      // Our own title without a receive port: the archive cannot deliver, which shows only in
      // its responses.
      TempDir dir;
      auto lock = peers().LockAe("KORVANTIS");  // nobody else listens on its port meanwhile
      std::vector<std::string> args = Base(archive);
      std::vector<std::string> keys = SeriesKeys(study, study.series[1]);
      args.insert(args.end(), keys.begin(), keys.end());
      args.push_back("-v");
      MoveRun r = RunKorvantis(args, dir.Path());
      EXPECT_EQ(r.exitCode, 3) << r.output;
      EXPECT_THAT(r.output, HasSubstr("KORVANTIS: Move incomplete: "));
      EXPECT_THAT(r.output, HasSubstr("C-Move RSP: MsgID: 1 [Status="));
      EXPECT_THAT(r.output, Not(HasSubstr("[Status=Success]")));
      EXPECT_TRUE(ReceivedFileLines(r.output).empty());
      EXPECT_TRUE(RelativeFiles(dir.Path()).empty());
    }
    {
      // Nothing matches: no sub-operation, no file, no line. dcmqrscp calls that a success,
      // Orthanc a failure to process.
      TempDir dir;
      std::vector<std::string> args = Base(archive);
      // ids_.Uid("404") gives a study UID that the loaded set does not contain, so the move
      // matches nothing.
      args.insert(args.end(), {"-k", "0008,0052=STUDY", "-k", "0020,000d=" + ids_.Uid("404"), "-v"});
      const int receivePort = peers().MoveDestinationPort("KORVANTIS");
      auto lock = peers().LockAe("KORVANTIS");
      args.insert(args.end(), {"--port", std::to_string(receivePort)});
      MoveRun r = RunKorvantis(args, dir.Path());
      // The exit code follows the archive's status: a failure to process from Orthanc is
      // incomplete, and dcmqrscp's Success with no sub-operations is complete.
      EXPECT_EQ(r.exitCode, orthanc ? 3 : 0) << r.output;
      EXPECT_THAT(r.output, HasSubstr(orthanc ? "[Status=Failed: UnableToProcess]" : "[Status=Success]"));
      EXPECT_THAT(r.output, HasSubstr("  NumberOfCompletedSubOperations: 0\r\n"));
      EXPECT_TRUE(ReceivedFileLines(r.output).empty()) << r.output;
      EXPECT_TRUE(RelativeFiles(dir.Path()).empty());
    }
  }
}
