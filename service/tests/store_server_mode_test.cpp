// The "DSTORESCP" mode as a program: start-up checks, the life cycle with the probe and the stop
// association, negotiation, the fork mode, and real peers (DCMTK tools, Orthanc) sending to it.
#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "identity.h"
#include "stop_title.h"
#include "service/tests/store_server_fixture.h"

using namespace testsupport;
using storetest::CountOccurrences;

namespace {

// A running store server with its own port and output directory.
struct Server {
  // The server's working directory. Start runs the process inside it, so a relative "-od ." and
  // the "./" paths it announces both resolve here.
  TempDir out{"quillon-scp-out"};
  TempDir logs{"quillon-scp-log"};
  int port = 0;
  BackgroundProcess process;

  // Picks a free port and launches the server with it. Returns true only once an echo is accepted
  // and the process is still alive. The probe echo uses aeTitle as both its calling and called
  // title, so it must match any "-aet" given in options.
  bool Start(std::vector<std::string> options, const std::string& aeTitle = "KORVANTIS") {
    port = PickFreePort();
    std::vector<std::string> argv = {KORVANTIS_BIN, "DSTORESCP", "127.0.0.1", std::to_string(port)};
    argv.insert(argv.end(), options.begin(), options.end());
    RunOptions o;
    o.env = {"TCP_NODELAY=1"};
    // Relative output paths, such as "CT.<uid>.dcm" in later tests, land in out rather than in the
    // test runner's directory.
    o.cwd = out.Path();
    if (!process.Start(argv, logs.File("server.log"), o)) return false;
    // WaitUntil also ends early when the process exits. The Running() check after it turns that
    // early exit into a false result, for example a start-up check that ends the run with exit
    // code 1.
    return WaitUntil([&] { return !process.Running() || Echo(port, aeTitle, aeTitle, Seconds(2)); }, Seconds(15)) &&
           process.Running();
  }
  std::string Output() const { return process.Output(); }
};

// Options in extra are placed before the host and port, which echoscu takes as its last arguments.
// The run is capped at 30 s so a server that never answers cannot hang the test.
RunResult EchoWith(int port, const std::string& calling, const std::string& called,
                   std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {"echoscu", "-aet", calling, "-aec", called};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("127.0.0.1");
  argv.push_back(std::to_string(port));
  RunOptions o;
  o.env = PeerEnvironment();
  o.timeout = Seconds(30);
  return RunProcess(argv, o);
}

// Sends the stop association: both titles are kStopAETitle. In the tests below, a server stopped
// this way exits with code 1.
RunResult StopServer(int port) { return EchoWith(port, kStopAETitle, kStopAETitle); }

// Runs the binary to completion with a 20 s cap and without the peer environment. It is used for
// start-up failures, where the process is expected to exit on its own.
RunResult Korvantis(std::vector<std::string> args) {
  args.insert(args.begin(), KORVANTIS_BIN);
  RunOptions o;
  o.timeout = Seconds(20);
  return RunProcess(args, o);
}

// A failed write is only a non-fatal expectation, and the path is returned either way. The test
// then fails later, when the stored file is checked.
std::string MakeFile(const std::string& path, const std::string& uid, Xfer xfer = Xfer::ExplicitLittle) {
  TestObject spec;
  spec.instanceUid = uid;
  spec.transferSyntax = xfer;
  std::string error;
  EXPECT_TRUE(WriteDicom(spec, path, &error)) << error;
  return path;
}

RunResult StoreScu(int port, std::vector<std::string> args) {
  std::vector<std::string> argv = {"storescu", "-aet", "TESTSCU", "-aec", "KORVANTIS"};
  size_t files = 0;
  for (; files < args.size() && args[files].rfind("-", 0) == 0; ++files) argv.push_back(args[files]);
  argv.push_back("127.0.0.1");
  argv.push_back(std::to_string(port));
  // files counts the options consumed, so the file arguments start at that index.
  argv.insert(argv.end(), args.begin() + static_cast<long>(files), args.end());
  RunOptions o;
  o.env = PeerEnvironment();
  return RunProcess(argv, o);
}

}  // namespace

// Every case uses the fixed port 11111. The expected errors all come before the port is opened, so
// whether that port is free does not matter.
TEST(StoreServerMode, StartUpChecksEndTheRunBeforeThePortOpens) {
  TempDir dir;
  WriteFile(dir.File("plain"), "x");
  // One profile the server can use and one that names the same abstract syntax twice.
  const std::string cfg = dir.File("server.cfg");
  // Two profiles: "Plain" lists CTImageStorage once, and "Dup Ctx" lists it twice. The error lines
  // show profile names upper-cased with spaces dropped ("dup ctx" becomes DUPCTX).
  WriteFile(cfg,
            "[[TransferSyntaxes]]\n[Little]\nTransferSyntax1 = LittleEndianExplicit\n"
            "[[PresentationContexts]]\n"
            "[Twice]\nPresentationContext1 = CTImageStorage\\Little\nPresentationContext2 = CTImageStorage\\Little\n"
            "[Once]\nPresentationContext1 = CTImageStorage\\Little\n"
            "[[Profiles]]\n[Dup Ctx]\nPresentationContexts = Twice\n[Plain]\nPresentationContexts = Once\n");
  struct Case {
    std::vector<std::string> options;
    std::string expected;
  } cases[] = {
      // The reason follows the name, as for a directory that cannot be written.
      {{"-od", "/nonexistent"},
       "Error: invalid output directory encountered ('/nonexistent'): No such file or directory\r\n"},
      {{"-od", dir.File("plain")},
       "Error: invalid output directory encountered ('" + dir.File("plain") + "'): Not a directory\r\n"},
      {{"-od", "/"}, "Error: invalid output directory encountered (''): No such file or directory\r\n"},
      {{"--eostudy-timeout", "5"},
       "error: --eostudy-timeout only in combination with --sort-conc-studies, --exec-on-eostudy or "
       "--rename-on-eostudy"},
      {{"+te", "+B"}, "error: --write-xfer-little not allowed with --bit-preserving"},
      {{"-xf", "f", "p", "-pm"}, "error: --config-file not allowed with --promiscuous"},
      {{"+xs", "+tb"}, "error: --write-xfer-big not allowed with --prefer-lossless"},
      {{"+xw", "+ti"}, "error: --write-xfer-implicit not allowed with --prefer-j2k-lossy"},
      {{"+xv", "+ti"}, "error: --write-xfer-implicit not allowed with --prefer-j2k-lossless"},
      {{"-ss", "S", "+B"}, "error: --sort-conc-studies not allowed with --bit-preserving"},
      {{"+p", "8", "8", "-F"}, "error: --padding-create not allowed with --write-dataset"},
      {{"+uf", "-tn"}, "error: --timenames not allowed with --unique-filenames"},
      {{"-xcs", "x"}, "error: --exec-on-eostudy only allowed with --sort-conc-studies"},
      {{"-pdu", "4095"}, "error: Invalid value for option --max-pdu (underflow: 4095)"},
      {{"-xf", dir.File("missing.cfg"), "p"}, "error reading config file: "},
      {{"-xf", cfg, "no such"}, "unknown configuration profile name: NOSUCH\r\n"},
      {{"-xf", cfg, "dup ctx"}, "profile 'DUPCTX' is not valid for SCP use, duplicate abstract syntaxes found.\r\n"},
      // The profile file is read when its option is, before the output checks are made.
      {{"-xf", dir.File("missing.cfg"), "p", "+te", "+B"},
       "error reading config file: unable to open configuration file: " + dir.File("missing.cfg") + "\r\n"},
      {{"-xf", cfg, "plain", "-od", "/nonexistent"},
       "Error: invalid output directory encountered ('/nonexistent'): No such file or directory\r\n"},
  };
  // Each case must exit with code 1 and print its expected text, matched as a substring. The
  // empty-looking "error reading config file: " entry therefore matches any reason.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"DSTORESCP", "127.0.0.1", "11111"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = Korvantis(args);
    EXPECT_EQ(r.exitCode, 1) << Describe(c.options) << "\n" << r.output;
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << Describe(c.options) << "\n" << r.output;
  }
  // Only the chosen member of the output syntax group is tested against bit-preserving.
  Server accepted;
  // The table shows "+te" with "+B" failing. Adding "+t=" after "+te" lets the same "+B" start,
  // because only the chosen member of the output syntax group is checked.
  ASSERT_TRUE(accepted.Start({"+te", "+t=", "+B"})) << accepted.Output();
  EXPECT_EQ(StopServer(accepted.port).exitCode, 0);
  EXPECT_EQ(accepted.process.Wait(Seconds(10)), std::optional<int>(1));
}

TEST(StoreServerMode, PortInUseEndsWithTheConditionLine) {
  Server first;
  ASSERT_TRUE(first.Start({})) << first.Output();
  // A second instance on a port the first already holds must fail at start-up and print the socket
  // condition.
  RunResult r = Korvantis({"DSTORESCP", "127.0.0.1", std::to_string(first.port)});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("Address already in use"), std::string::npos) << r.output;
  EXPECT_EQ(StopServer(first.port).exitCode, 0);
  EXPECT_EQ(first.process.Wait(Seconds(10)), std::optional<int>(1));
}

TEST(StoreServerMode, ProbeLeavesItRunningAndTheStopEndsIt) {
  Server s;
  // The probe title is passed as "STORESRV" so the readiness echo matches "-aet STORESRV".
  ASSERT_TRUE(s.Start({"-aet", "STORESRV", "-v", "-fe", ".dcm", "-dhl", "-od", "."}, "STORESRV")) << s.Output();
  EXPECT_EQ(EchoWith(s.port, "STORESRV", "STORESRV").exitCode, 0);
  // The stop title as only the calling title, or only the called one (next line), is served as an
  // ordinary echo and does not stop the server.
  EXPECT_EQ(EchoWith(s.port, kStopAETitle, "STORESRV").exitCode, 0);
  EXPECT_EQ(EchoWith(s.port, "STORESRV", kStopAETitle).exitCode, 0);
  EXPECT_TRUE(s.process.Running());

  RunResult stop = StopServer(s.port);
  EXPECT_EQ(stop.exitCode, 0) << stop.output;
  EXPECT_EQ(s.process.Wait(Seconds(15)), std::optional<int>(1));
  const std::string text = s.Output();
  EXPECT_NE(text.find("Association Received\r\n"), std::string::npos) << text;
  // The acknowledged maximum PDV is checked exactly, so a change to the negotiated PDU size shows
  // up here.
  EXPECT_NE(text.find("Association Acknowledged (Max Send PDV: 16372)\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Association Release\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(kStopAETitle), std::string::npos) << "the stop title is never printed";
}

TEST(StoreServerMode, RefuseRejectsEveryAssociationTheStopIncluded) {
  Server s;
  // Start is not used: its readiness echo would be rejected under --refuse. Readiness is instead
  // judged by the port accepting TCP connections.
  s.port = PickFreePort();
  RunOptions o;
  o.cwd = s.out.Path();
  ASSERT_TRUE(s.process.Start({KORVANTIS_BIN, "DSTORESCP", "127.0.0.1", std::to_string(s.port), "--refuse", "-v"},
                              s.logs.File("server.log"), o));
  ASSERT_TRUE(WaitUntil([&] { return PortAcceptsConnections(s.port); }, Seconds(10)));
  RunResult echo = EchoWith(s.port, "TESTSCU", "KORVANTIS", {"-v"});
  EXPECT_NE(echo.exitCode, 0);
  EXPECT_NE(echo.output.find("Association Rejected:"), std::string::npos) << echo.output;
  EXPECT_NE(echo.output.find("Reason: No Reason"), std::string::npos) << echo.output;
  // Under --refuse the stop association is rejected like any other, so the server keeps running
  // and has to be killed with Stop().
  EXPECT_NE(StopServer(s.port).exitCode, 0);
  EXPECT_TRUE(s.process.Running());
  EXPECT_NE(s.Output().find("Refusing Association (forced via command line)"), std::string::npos);
  s.process.Stop();
}

TEST(StoreServerMode, TransferSyntaxPreferenceDecidesWhatIsAccepted) {
  TempDir src;
  const std::string file = MakeFile(src.File("a.dcm"), "1.2.3.60.1");
  struct Case {
    std::vector<std::string> serverOptions;
    std::vector<std::string> peerOptions;
    const char* storedSyntax;
  } cases[] = {
      {{}, {}, UID_LittleEndianExplicitTransferSyntax},
      {{"--implicit"}, {}, UID_LittleEndianImplicitTransferSyntax},
      {{"+xi"}, {"-xi"}, UID_LittleEndianImplicitTransferSyntax},
      {{"+xs"}, {"-xi"}, UID_LittleEndianImplicitTransferSyntax},
      {{"--implicit", "+te"}, {}, UID_LittleEndianExplicitTransferSyntax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.serverOptions) + " / " + Describe(c.peerOptions));
    Server s;
    std::vector<std::string> options = c.serverOptions;
    // "-fe .dcm" and "-od ." make each stored file "<prefix>.<uid>.dcm" in out, which is the name
    // checked below.
    options.insert(options.end(), {"-fe", ".dcm", "-od", "."});
    ASSERT_TRUE(s.Start(options)) << s.Output();
    std::vector<std::string> peer = c.peerOptions;
    peer.push_back(file);
    RunResult r = StoreScu(s.port, peer);
    const std::string stored = s.out.File("CT.1.2.3.60.1.dcm");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The transfer syntax of the stored file is read from its meta header. In the last case, "+te"
    // overrides the effect of "--implicit".
    EXPECT_EQ(storetest::MetaText(stored, DCM_TransferSyntaxUID), c.storedSyntax);
    // The announcement line carries the path as the server wrote it, relative to its working
    // directory.
    EXPECT_NE(s.Output().find("DSCP::FR::<./CT.1.2.3.60.1.dcm>\r\n"), std::string::npos) << s.Output();
    EXPECT_EQ(StopServer(s.port).exitCode, 0);
    EXPECT_EQ(s.process.Wait(Seconds(10)), std::optional<int>(1));
  }
}

TEST(StoreServerMode, UnknownClassesOnlyInPromiscuousMode) {
  TempDir src;
  TestObject spec;
  spec.instanceUid = "1.2.3.70.1";
  // A SOP class UID the server has no storage entry for, so it is accepted only under "-pm".
  spec.extra["SOPClassUID"] = "1.2.826.0.1.3680043.9.9999.1";
  const std::string file = src.File("priv.dcm");
  ASSERT_TRUE(WriteDicom(spec, file));
  for (bool promiscuous : {false, true}) {
    Server s;
    std::vector<std::string> options = {"-fe", ".dcm", "-od", ".", "-v"};
    if (promiscuous) options.push_back("-pm");
    ASSERT_TRUE(s.Start(options)) << s.Output();
    RunOptions o;
    o.env = PeerEnvironment();
    RunResult r = RunProcess({"dcmsend", "-nuc", "-aec", "KORVANTIS", "127.0.0.1", std::to_string(s.port), file}, o);
    // Such an object gets "(null)" as its file name prefix.
    const std::string stored = s.out.File("(null).1.2.3.70.1.dcm");
    EXPECT_EQ(FileExists(stored), promiscuous) << r.output << s.Output();
    EXPECT_EQ(StopServer(s.port).exitCode, 0);
    // The exit code is not checked here; the wait only keeps each server in the loop from
    // outliving its iteration.
    s.process.Wait(Seconds(10));
  }
  {
    // Sorted, such an object takes the same stand-in as its modality level, beside the others.
    Server s;
    ASSERT_TRUE(s.Start({"-fe", ".dcm", "-od", ".", "-pm", "-sd"})) << s.Output();
    RunOptions o;
    o.env = PeerEnvironment();
    RunResult r = RunProcess({"dcmsend", "-nuc", "-aec", "KORVANTIS", "127.0.0.1", std::to_string(s.port), file}, o);
    // With "-sd", the file goes under directories below the same "(null)" prefix instead of flat
    // in out.
    const std::string sorted = "(null)/20240101/PID0001/1.2.3.70.1.dcm";
    // The line comes after the sorted move.
    EXPECT_TRUE(WaitUntil([&] { return s.Output().find("DSCP::FR::<./" + sorted + ">\r\n") != std::string::npos; },
                          Seconds(10)))
        << r.output << s.Output();
    EXPECT_TRUE(FileExists(s.out.File(sorted))) << s.Output();
    EXPECT_EQ(StopServer(s.port).exitCode, 0);
    s.process.Wait(Seconds(10));
  }
  // A known class outside storage stays refused: nothing to serve, still acknowledged.
  Server s;
  ASSERT_TRUE(s.Start({"-v", "-pm"})) << s.Output();
  RunOptions o;
  o.env = PeerEnvironment();
  // A query class under "-pm" is still refused: the association is acknowledged but has no usable
  // context. The peer reports that, and the server logs the matching line.
  RunResult find = RunProcess(
      {"findscu", "-S", "-k", "0008,0052=STUDY", "-aec", "KORVANTIS", "127.0.0.1", std::to_string(s.port)}, o);
  EXPECT_NE(find.output.find("No Acceptable Presentation Contexts"), std::string::npos) << find.output;
  EXPECT_TRUE(
      WaitUntil([&] { return s.Output().find("    (but no valid presentation contexts)\r\n") != std::string::npos; },
                Seconds(10)))
      << s.Output();
  EXPECT_EQ(StopServer(s.port).exitCode, 0);
}

TEST(StoreServerMode, ForkServesEachAssociationInAChildAndLeavesNoZombie) {
  TempDir src;
  const std::string a = MakeFile(src.File("a.dcm"), "1.2.3.80.1");
  const std::string b = MakeFile(src.File("b.dcm"), "1.2.3.80.2");
  Server s;
  ASSERT_TRUE(s.Start({"--fork", "-v", "-fe", ".dcm", "-od", "."})) << s.Output();
  RunOptions o;
  o.env = PeerEnvironment();
  // Two storescu peers run at once, so the parent has to hand each association to its own child.
  BackgroundProcess p1, p2;
  ASSERT_TRUE(
      p1.Start({"storescu", "-aec", "KORVANTIS", "127.0.0.1", std::to_string(s.port), a}, s.logs.File("p1"), o));
  ASSERT_TRUE(
      p2.Start({"storescu", "-aec", "KORVANTIS", "127.0.0.1", std::to_string(s.port), b}, s.logs.File("p2"), o));
  EXPECT_EQ(p1.Wait(Seconds(20)), std::optional<int>(0));
  EXPECT_EQ(p2.Wait(Seconds(20)), std::optional<int>(0));
  EXPECT_TRUE(FileExists(s.out.File("CT.1.2.3.80.1.dcm")));
  EXPECT_TRUE(FileExists(s.out.File("CT.1.2.3.80.2.dcm")));

  // The stop ends only the child that served it.
  EXPECT_EQ(StopServer(s.port).exitCode, 0);
  EXPECT_TRUE(s.process.Running());
  // The server is still answering after the stop, because only the child that took the stop ended.
  EXPECT_EQ(EchoWith(s.port, "TESTSCU", "KORVANTIS").exitCode, 0);
  // All children must be reaped within 10 s; ChildrenOf lists the server's current child
  // processes.
  EXPECT_TRUE(WaitUntil([&] { return ChildrenOf(s.process.Pid()).empty(); }, Seconds(10)))
      << "children left: " << ChildrenOf(s.process.Pid()).size();

  const std::string text = s.Output();
  std::set<std::string> pids;
  const std::string marker = "Association Received in child process (pid: ";
  // Collects each distinct pid from the lines "...(pid: N)". Example: "Association Received in
  // child process (pid: 4242)" yields "4242".
  for (size_t p = text.find(marker); p != std::string::npos; p = text.find(marker, p + 1))
    pids.insert(text.substr(p + marker.size(), text.find(')', p) - p - marker.size()));
  // Five associations reach the server (the readiness probe, two stores, the stop, the echo). The
  // bar is set at four distinct children.
  EXPECT_GE(pids.size(), 4u) << text;
  // A pid equal to the parent's would mean the parent served an association itself.
  EXPECT_EQ(pids.count(std::to_string(s.process.Pid())), 0u) << "the parent serves nothing itself";
  s.process.Stop();
}

// Every child is reaped as it ends, not when the server next wakes or the next connection comes.
// Without that, the last child waits for the parent's wake-up of every second (about 1 s as a
// zombie, far longer than an echo takes). The bar is the time the echoes took, sampled alongside:
// a loaded machine stretches a client's run as much as the parent's reaping.
TEST(StoreServerMode, ForkReapsEveryChildAsItEnds) {
  Server s;
  ASSERT_TRUE(s.Start({"--fork"})) << s.Output();
  const pid_t server = s.process.Pid();
  std::atomic<bool> sampling{true}, echoing{true};
  // echoSamples counts 10 ms ticks while the echoes run, roughly their duration. zombieSamples
  // counts each zombie child seen per tick.
  int echoSamples = 0, zombieSamples = 0;  // samples taken while the echoes ran; children seen as zombies
  std::set<pid_t> children;
  std::thread sampler([&] {
    // The children file of the main thread lists the pids of the children that thread created.
    const std::string list = "/proc/" + std::to_string(server) + "/task/" + std::to_string(server) + "/children";
    while (sampling) {
      if (echoing) ++echoSamples;
      std::ifstream listed(list);
      pid_t child;
      while (listed >> child) {
        // The state letter follows ") " after the command name. rfind finds the last ')', so a
        // name containing ')' cannot shift it. Example: "1234 (korvantis) Z ..." puts 'Z' at
        // close+2.
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        // A child that vanished between the listing and this read gives an empty line and is
        // skipped.
        if (close == std::string::npos || close + 2 >= line.size()) continue;
        children.insert(child);
        if (line[close + 2] == 'Z') ++zombieSamples;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // The five echoes run one after another, each forking a child that must be reaped promptly.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(EchoWith(s.port, "TESTSCU", "KORVANTIS").exitCode, 0);
  echoing = false;
  // Sampling goes on until every child is gone, so a zombie left after the last echo is still
  // counted.
  EXPECT_TRUE(WaitUntil([&] { return ChildrenOf(server).empty(); }, Seconds(10)));
  sampling = false;
  sampler.join();
  EXPECT_FALSE(children.empty()) << "no child was ever seen";
  // Zombie sightings over the whole run must stay below the echoes' own duration in ticks. A 1 s
  // zombie would count about 100 ticks against a few ticks of echoing.
  EXPECT_LT(zombieSamples, echoSamples) << children.size() << " children: seen as zombies in " << zombieSamples
                                        << " samples; the five echoes took " << echoSamples;
  s.process.Stop();
}

TEST(StoreServerMode, ForkedChildRefusesAStandardInputThatIsNoSocket) {
  // Empty input, text, and a bare "0" must each be rejected as a socket handle, with exit code 1.
  for (const std::string& input : {std::string(""), std::string("garbage"), std::string("0")}) {
    RunOptions o;
    o.stdinText = input;
    o.timeout = Seconds(10);
    RunResult r =
        RunProcess({KORVANTIS_BIN, "DSTORESCP", "127.0.0.1", std::to_string(PickFreePort()), "--forked-child"}, o);
    EXPECT_EQ(r.exitCode, 1) << "'" << input << "': " << r.output;
    EXPECT_NE(r.output.find("Error while reading socket handle: "), std::string::npos) << r.output;
  }
}

TEST(StoreServerMode, OrthancAndStorescuSendToIt) {
  QUILLON_REQUIRE_PEERS(peers);
  TestIds ids;
  TempDir src;
  StudySet set = MakeStudySet(ids, src.Path());
  Server server;
  ASSERT_TRUE(server.Start({"-aet", "STORESRV", "-fe", ".dcm", "-dhl", "-od", server.out.Path()}, "STORESRV"))
      << server.Output();

  OrthancClient orthanc(peers);
  std::vector<std::string> instanceIds;
  for (const std::string& f : set.Files()) {
    std::string error;
    std::string id = orthanc.Upload(f, &error);
    ASSERT_FALSE(id.empty()) << error;
    instanceIds.push_back(id);
  }
  const std::string name = "srv" + ids.patientId;
  // Registers the server in Orthanc under a name built from the patient ID, with the title
  // STORESRV and the test's port.
  ASSERT_TRUE(orthanc.PutModality({name, "STORESRV", server.port}));
  HttpResult store = orthanc.StoreToModality(name, instanceIds);
  ASSERT_TRUE(store.ok()) << store.status << " " << store.body;
  auto json = store.json();
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ((*json)["FailedInstancesCount"].Num(), 0) << store.body;

  const std::string text = server.Output();
  for (const auto& patient : set.patients)
    for (const auto& study : patient.studies)
      for (const auto& series : study.series)
        for (const auto& instance : series.instances) {
          // The file name prefix the server derives from the instance's SOP class.
          const std::string prefix = NamePrefixOf(instance.sopClassUid.c_str());
          const std::string stored = server.out.File(prefix + "." + instance.sopInstanceUid + ".dcm");
          ASSERT_TRUE(FileExists(stored)) << stored << "\n" << text;
          // Both files are rewritten in one encoding before comparing, so differences in transfer
          // syntax or meta header do not count, only the data set.
          EXPECT_EQ(storetest::CanonicalDataset(stored), storetest::CanonicalDataset(instance.file));
          EXPECT_EQ(storetest::MetaText(stored, DCM_ImplementationVersionName), kImplementationVersionName);
          EXPECT_EQ(CountOccurrences(text, "DSCP::FR::<" + stored + ">\r\n"), 1) << stored;
        }
  // Besides one announcement per instance, there are no others, such as duplicates or unrelated
  // lines.
  EXPECT_EQ(CountOccurrences(text, "DSCP::FR::"), static_cast<int>(set.Files().size()));
  orthanc.DeletePatient(set.patients[0].id);
  orthanc.DeletePatient(set.patients[1].id);

  // storescu sends the same files again: they are replaced, announced once more each.
  RunResult r = StoreScu(server.port, set.Files());
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(CountOccurrences(server.Output(), "DSCP::FR::"), 2 * static_cast<int>(set.Files().size()));
  EXPECT_EQ(StopServer(server.port).exitCode, 0);
  EXPECT_EQ(server.process.Wait(Seconds(10)), std::optional<int>(1));
}

namespace {

// A second host: a network namespace of its own joined to ours by a veth pair. Only made inside
// the test run's private namespace, so the machine's own network is never touched.
class SecondHost {
 public:
  SecondHost() {
    // Without the environment variable, no namespace or link is created and Problem() explains why
    // the test is skipped.
    if (!getenv("QUILLON_IN_NETNS")) {
      problem_ = "the tests do not run in a private network namespace";
      return;
    }
    // A third address octet between 20 and 219, derived from the pid, so runs with different pids
    // usually choose different subnets.
    const int n = static_cast<int>(getpid() % 200) + 20;
    name_ = "qln" + std::to_string(getpid());
    // Link names stay short ("qa" plus up to five digits), within the Linux limit of 15 characters
    // for interface names.
    ours_ = "qa" + std::to_string(getpid() % 100000);
    theirs_ = "qb" + std::to_string(getpid() % 100000);
    ourAddress_ = "10.213." + std::to_string(n) + ".1";
    const std::string theirAddress = "10.213." + std::to_string(n) + ".2";
    // Order matters: the namespace must exist before one veth end moves into it, and each end
    // needs its address before it is brought up.
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "netns", "add", name_},
        {"ip", "link", "add", ours_, "type", "veth", "peer", "name", theirs_},
        {"ip", "link", "set", theirs_, "netns", name_},
        {"ip", "addr", "add", ourAddress_ + "/24", "dev", ours_},
        {"ip", "link", "set", ours_, "up"},
        {"ip", "netns", "exec", name_, "ip", "addr", "add", theirAddress + "/24", "dev", theirs_},
        {"ip", "netns", "exec", name_, "ip", "link", "set", theirs_, "up"},
        {"ip", "netns", "exec", name_, "ip", "link", "set", "lo", "up"},
    };
    // Stops at the first failing step and records the command and its output as the problem.
    for (const auto& step : steps) {
      RunResult r = RunProcess(step);
      if (r.exitCode != 0) {
        problem_ = Describe(step) + " failed: " + r.output;
        return;
      }
      // Set after the first successful step, so the destructor also removes a setup that failed
      // partway.
      made_ = true;
    }
  }
  // Removes the namespace and then our end of the pair. Failures are ignored, so a step that never
  // happened does no harm.
  ~SecondHost() {
    if (!made_) return;
    RunProcess({"ip", "netns", "del", name_});
    RunProcess({"ip", "link", "del", ours_});
  }
  const std::string& Problem() const { return problem_; }
  const std::string& OurAddress() const { return ourAddress_; }
  // Runs a program on the second host.
  RunResult Run(std::vector<std::string> argv) const {
    // Prefixes the command with "ip netns exec <name>", so it runs inside the second host's
    // namespace.
    argv.insert(argv.begin(), {"ip", "netns", "exec", name_});
    RunOptions o;
    o.env = {"TCP_NODELAY=1"};
    o.timeout = Seconds(30);
    return RunProcess(argv, o);
  }

 private:
  std::string name_, ours_, theirs_, ourAddress_, problem_;
  bool made_ = false;
};

}  // namespace

TEST(StoreServerMode, StopTitlesFromAnotherHostDoNotStopIt) {
  SecondHost host;
  if (!host.Problem().empty())
    GTEST_SKIP() << "no second host (" << host.Problem()
                 << "); the address decision is tested as a function in "
                    "StoreServerAcceptance.OnlyLoopbackAddressesCountAsThisMachine";
  Server s;
  ASSERT_TRUE(s.Start({"-v", "-dhl"})) << s.Output();
  RunResult remote =
      host.Run({"echoscu", "-aet", kStopAETitle, "-aec", kStopAETitle, host.OurAddress(), std::to_string(s.port)});
  EXPECT_EQ(remote.exitCode, 0) << remote.output;
  // Two releases are expected: one from the readiness probe and one from the remote stop-titled
  // echo, which was served as an ordinary one.
  EXPECT_TRUE(WaitUntil([&] { return CountOccurrences(s.Output(), "Association Release") >= 2; }, Seconds(10)))
      << s.Output();
  // If the remote stop had ended the server, this echo would fail to connect.
  EXPECT_EQ(EchoWith(s.port, "TESTSCU", "KORVANTIS").exitCode, 0) << "a stop from another host ended the server";
  EXPECT_EQ(StopServer(s.port).exitCode, 0);
  EXPECT_EQ(s.process.Wait(Seconds(10)), std::optional<int>(1));
}
