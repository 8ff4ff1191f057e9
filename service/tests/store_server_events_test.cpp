// End-of-study events and commands: study directories and renaming, the end of a study by the
// next study or the timeout, placeholders, and how commands are started.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "exec_command.h"
#include "stop_title.h"
#include "service/tests/hand_encoding.h"
#include "service/tests/raw_peer.h"
#include "service/tests/store_server_fixture.h"

using namespace testsupport;
using storetest::CapturedOutput;
using storetest::CountOccurrences;
using storetest::InProcessServer;

namespace {

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string MakeObject(const TempDir& src, const std::string& uid, const std::string& studyUid) {
  TestObject spec;
  spec.instanceUid = uid;
  spec.studyUid = studyUid;
  const std::string path = src.File(uid + ".src");
  EXPECT_TRUE(WriteDicom(spec, path));
  return path;
}

StoreServerSettings Studies(const std::string& dir) {
  StoreServerSettings s;
  s.storage.outputDirectory = dir;
  s.storage.extension = ".dcm";
  s.sortConcStudies = true;
  s.studyPrefix = "STUDY";
  s.renameOnEndOfStudy = true;
  return s;
}

std::vector<std::string> StoreScu(const std::vector<std::string>& files, const std::string& callingAe = "TESTSCU") {
  std::vector<std::string> argv = {"storescu", "-aet", callingAe, "-aec", "KORVANTIS", "127.0.0.1", "PORT"};
  argv.insert(argv.end(), files.begin(), files.end());
  return argv;
}

}  // namespace

TEST(StoreServerCommands, QuotingSplittingAndPlaceholders) {
  // Every title comes back from the split as exactly the argument it was.
  const std::string titles[] = {"A B\"C", "#c", "a\\", "x\\\"y", "", "  lead", "tab\there", "\\\\\"\\"};
  for (const std::string& t : titles) {
    std::vector<std::string> args = SplitCommandLine("prog " + QuoteCommandArgument(t) + " end");
    ASSERT_EQ(args.size(), 3u) << "title '" << t << "'";
    EXPECT_EQ(args[1], t);
    EXPECT_EQ(args[2], "end");
  }
  struct Split {
    const char* line;
    std::vector<std::string> args;
  } splits[] = {
      {"a  b\tc", {"a", "b", "c"}}, {"\"a b\" c", {"a b", "c"}}, {"a\\b c\\\\", {"a\\b", "c\\\\"}},
      {"\"a\"\"b\"", {"a\"b"}},     {"x\\\"y", {"x\"y"}},        {"", {}},
  };
  for (const Split& s : splits) EXPECT_EQ(SplitCommandLine(s.line), s.args) << s.line;

  // One pass: what a placeholder inserts is never scanned again.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"#p", "/d"}, {"#f", "#a.dcm"}, {"#a", "\"#c\""}, {"#c", "\"KORVANTIS\""}};
  EXPECT_EQ(ReplacePlaceholders("run #a #c #p/#f ##p", values), "run \"#c\" \"KORVANTIS\" /d/#a.dcm #/d");
}

TEST(StoreServerCommands, ProgramIsFoundThroughPathNeverInTheWorkingDirectory) {
  TempDir dir;
  WriteFile(dir.File("tool"), "#!/bin/sh\n");
  chmod(dir.File("tool").c_str(), 0755);
  const std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  setenv("PATH", (".::" + savedPath).c_str(), 1);
  EXPECT_EQ(FindProgram("tool"), "");
  EXPECT_EQ(FindProgram("./tool"), "./tool");
  setenv("PATH", (dir.Path() + ":" + savedPath).c_str(), 1);
  EXPECT_EQ(FindProgram("tool"), dir.File("tool"));
  setenv("PATH", savedPath.c_str(), 1);
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(StoreServerEvents, StudiesGetDirectoriesAndAreRenamedWhenTheNextOneArrives) {
  TempDir src, out, logs;
  const std::string a1 = MakeObject(src, "1.2.3.100.1", "1.2.3.1000");
  const std::string a2 = MakeObject(src, "1.2.3.100.2", "1.2.3.1000");
  const std::string a3 = MakeObject(src, "1.2.3.100.3", "1.2.3.1000");
  const std::string b1 = MakeObject(src, "1.2.3.101.1", "1.2.3.1001");
  auto calls = std::make_shared<int>(0);
  ::Clock clock = [=] {
    LocalTime t{2024, 1, 2, 3, 4, 5, 0};
    t.millisecond = static_cast<unsigned>(100 + (*calls)++);
    return t;
  };
  InProcessServer server(Studies(out.Path()), clock);
  CapturedOutput captured(logs.File("server.log"));
  RunResult peer = server.Serve(StoreScu({a1, a2, a3}), 1, logs.File("p1.log"));
  // Nothing is renamed while the study is open.
  EXPECT_EQ(Entries(out.File("STUDY_20240102_030405100")),
            (std::vector<std::string>{"CT.1.2.3.100.1.dcm", "CT.1.2.3.100.2.dcm", "CT.1.2.3.100.3.dcm"}));
  RunResult peer2 = server.Serve(StoreScu({b1}), 1, logs.File("p2.log"));
  captured.Restore();
  const std::string text = captured.Text();
  ASSERT_EQ(peer.exitCode, 0) << peer.output;
  ASSERT_EQ(peer2.exitCode, 0) << peer2.output;

  EXPECT_EQ(Entries(out.Path()), (std::vector<std::string>{"STUDY_20240102_030405100", "STUDY_20240102_030405101"}));
  EXPECT_EQ(Entries(out.File("STUDY_20240102_030405100")),
            (std::vector<std::string>{"CT000001", "CT000002", "CT000003"}));
  EXPECT_EQ(Entries(out.File("STUDY_20240102_030405101")), (std::vector<std::string>{"CT.1.2.3.101.1.dcm"}));
  EXPECT_EQ(storetest::CanonicalDataset(out.File("STUDY_20240102_030405100/CT000002")),
            storetest::CanonicalDataset(a2));
  // Each line names the file where it was written.
  EXPECT_EQ(CountOccurrences(text, "DSCP::FR::<" + out.File("STUDY_20240102_030405100/CT.1.2.3.100.1.dcm") + ">"), 1)
      << text;
  EXPECT_EQ(CountOccurrences(text, "DSCP::FR::<" + out.File("STUDY_20240102_030405101/CT.1.2.3.101.1.dcm") + ">"), 1);
}

TEST(StoreServerEvents, TimeoutEndsTheOpenStudyAndALaterObjectOpensANewOne) {
  TempDir src, out, logs;
  const std::string a1 = MakeObject(src, "1.2.3.110.1", "1.2.3.1100");
  const std::string a2 = MakeObject(src, "1.2.3.110.2", "1.2.3.1100");
  auto calls = std::make_shared<int>(0);
  ::Clock clock = [=] {
    LocalTime t{2024, 1, 2, 3, 4, 5, 0};
    t.millisecond = static_cast<unsigned>(200 + (*calls)++);
    return t;
  };
  StoreServerSettings s = Studies(out.Path());
  s.eostudyTimeoutGiven = true;
  s.eostudyTimeout = 1;
  InProcessServer server(s, clock);
  CapturedOutput captured(logs.File("server.log"));
  ASSERT_EQ(server.Serve(StoreScu({a1}), 1, logs.File("p1.log")).exitCode, 0);
  server.ServeOne();  // no association within the timeout: the study ends (if it has not yet)
  EXPECT_FALSE(server.studies().StudyOpen());
  EXPECT_EQ(Entries(out.File("STUDY_20240102_030405200")), (std::vector<std::string>{"CT000001"}));
  server.ServeOne();  // a second quiet period does nothing
  ASSERT_EQ(server.Serve(StoreScu({a2}), 1, logs.File("p2.log")).exitCode, 0);
  captured.Restore();
  EXPECT_EQ(Entries(out.File("STUDY_20240102_030405200")), (std::vector<std::string>{"CT000001"}));
  // The later object's own study (which a further quiet period may have ended and renamed too).
  const std::vector<std::string> later = Entries(out.File("STUDY_20240102_030405201"));
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(storetest::CanonicalDataset(out.File("STUDY_20240102_030405201/" + later[0])),
            storetest::CanonicalDataset(a2));
}

TEST(StoreServerEvents, StudyDirectoryThatCannotBeMadeLeavesNoStudyOpen) {
  TempDir src, out, logs;
  const std::string a1 = MakeObject(src, "1.2.3.120.1", "1.2.3.1200");
  const std::string a2 = MakeObject(src, "1.2.3.120.2", "1.2.3.1200");
  auto calls = std::make_shared<int>(0);
  ::Clock clock = [=] {
    LocalTime t{2024, 1, 2, 3, 4, 5, 0};
    t.millisecond = static_cast<unsigned>(300 + (*calls)++);
    return t;
  };
  // The prefix names a directory that is not there yet.
  StoreServerSettings s = Studies(out.Path());
  s.studyPrefix = "later/STUDY";
  InProcessServer server(s, clock);
  CapturedOutput captured(logs.File("server.log"));
  RunResult peer =
      server.Serve({"storescu", "-v", "-aec", "KORVANTIS", "127.0.0.1", "PORT", a1}, 1, logs.File("p1.log"));
  ASSERT_TRUE(MakeDirs(out.File("later")));
  RunResult peer2 = server.Serve(StoreScu({a2}), 1, logs.File("p2.log"));
  captured.Restore();
  const std::string text = captured.Text();
  EXPECT_NE(
      text.find("storescp: Could not create subdirectory " + out.File("later/STUDY_20240102_030405300") + ".\r\n"),
      std::string::npos)
      << text;
  EXPECT_NE(peer.output.find("Error: CannotUnderstand"), std::string::npos) << peer.output;
  EXPECT_EQ(peer2.exitCode, 0) << peer2.output;
  // The second object of the same study opens a directory of its own.
  EXPECT_EQ(Entries(out.File("later")), (std::vector<std::string>{"STUDY_20240102_030405301"}));
  EXPECT_EQ(Entries(out.File("later/STUDY_20240102_030405301")), (std::vector<std::string>{"CT.1.2.3.120.2.dcm"}));
}

// An object the study step refuses is answered 0xC000 and nothing else: no file, no received-file
// line (the control would raise an event for a file that does not exist) and no reception command.
TEST(StoreServerEvents, AnObjectTheStudyStepRefusesIsAnnouncedToNoOne) {
  TempDir src, rec;
  const std::string recorder = rec.File("record");
  WriteFile(recorder, "#!/bin/sh\nout=\"$1\"; shift\necho \"$@\" >> \"$out\"\n");
  chmod(recorder.c_str(), 0755);
  const std::string withStudy = MakeObject(src, "1.2.3.125.1", "1.2.3.1250");
  const std::string withoutStudy = src.File("no-study.src");
  {
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(MakeObject(src, "1.2.3.125.2", "1.2.3.1251").c_str()).good());
    ASSERT_TRUE(file.getDataset()->findAndDeleteElement(DCM_StudyInstanceUID).good());
    ASSERT_TRUE(file.saveFile(withoutStudy.c_str()).good());
  }
  struct Case {
    const char* name;
    std::string prefix;  // "missing/..." names a directory that does not exist
    std::string object;
    std::string message;
  } cases[] = {
      {"no study instance UID", "STUDY", withoutStudy, "storescp: No study instance UID found in data set.\r\n"},
      {"study directory cannot be made", "missing/STUDY", withStudy, "storescp: Could not create subdirectory "},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out, logs;
    const std::string record = rec.File("args" + std::to_string(++n));
    StoreServerSettings s = Studies(out.Path());
    s.studyPrefix = c.prefix;
    s.execOnReception = true;
    s.execSync = true;
    s.receptionCommand = recorder + " " + record + " #p #f";
    InProcessServer server(s);
    CapturedOutput captured(logs.File("server.log"));
    RunResult peer =
        server.Serve({"storescu", "-v", "-aec", "KORVANTIS", "127.0.0.1", "PORT", c.object}, 1, logs.File("p.log"));
    captured.Restore();
    const std::string text = captured.Text();
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_NE(peer.output.find("Error: CannotUnderstand"), std::string::npos) << peer.output;
    EXPECT_EQ(text.find("DSCP::FR::"), std::string::npos) << text;
    EXPECT_FALSE(FileExists(record)) << "the reception command ran: " << ReadFile(record);
    EXPECT_EQ(ListFiles(out.Path()), std::vector<std::string>{});
  }
}

// A study whose directory name is taken (by a study that began in the same millisecond, by a
// directory of an earlier run, by a file) gets a name of its own: every object is stored, each
// study in its own directory, and what was there stays as it was.
TEST(StoreServerEvents, AStudyWhoseDirectoryNameIsTakenGetsANameOfItsOwn) {
  TempDir src, out, logs;
  // 21 one-object studies sent in one association, all beginning in the same millisecond.
  constexpr int kStudies = 21;
  std::vector<std::string> files;
  for (int i = 0; i < kStudies; ++i)
    files.push_back(MakeObject(src, "1.2.3.160." + std::to_string(i), "1.2.3.1600." + std::to_string(i)));
  ::Clock clock = [] { return LocalTime{2024, 1, 2, 3, 4, 5, 400}; };
  const std::string base = "STUDY_20240102_030405400";
  // What is in the way: a directory of an earlier run with a file in it, and a file.
  ASSERT_TRUE(MakeDirs(out.File(base)));
  ASSERT_TRUE(WriteFile(out.File(base + "/CT.earlier.dcm"), "earlier"));
  ASSERT_TRUE(WriteFile(out.File(base + "_0000"), "a file in the way"));
  StoreServerSettings s = Studies(out.Path());
  s.renameOnEndOfStudy = false;
  InProcessServer server(s, clock);
  CapturedOutput captured(logs.File("server.log"));
  RunResult peer = server.Serve(StoreScu(files), 1, logs.File("p.log"));
  captured.Restore();
  const std::string text = captured.Text();
  ASSERT_EQ(peer.exitCode, 0) << peer.output << text;
  EXPECT_EQ(text.find("storescp: Could not create subdirectory"), std::string::npos) << text;
  EXPECT_EQ(ReadFile(out.File(base + "/CT.earlier.dcm")), "earlier");
  EXPECT_EQ(Entries(out.File(base)), (std::vector<std::string>{"CT.earlier.dcm"}));
  EXPECT_EQ(ReadFile(out.File(base + "_0000")), "a file in the way");
  for (int i = 0; i < kStudies; ++i) {
    char suffix[16];
    snprintf(suffix, sizeof suffix, "_%04d", i + 1);
    const std::string dir = out.File(base + suffix);
    const std::string name = "CT.1.2.3.160." + std::to_string(i) + ".dcm";
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{name})) << dir;
    EXPECT_EQ(storetest::CanonicalDataset(dir + "/" + name), storetest::CanonicalDataset(files[i]));
    EXPECT_EQ(CountOccurrences(text, "DSCP::FR::<" + dir + "/" + name + ">\r\n"), 1) << text;
  }
  EXPECT_EQ(Entries(out.Path()).size(), static_cast<size_t>(kStudies + 2));
}

// The same with the real clock, from a sender that writes its studies as fast as the server takes
// them: every one is stored, and no two share a directory.
TEST(StoreServerEvents, AFastSendersStudiesAreAllStored) {
  TempDir out, logs;
  constexpr int kStudies = 21;
  const char* ct = "1.2.840.10008.5.1.4.1.1.2";
  struct Sender {
    int port = 0;
    const char* sopClass = nullptr;
    std::vector<std::optional<uint16_t>> statuses;
    void Run() {
      rawpeer::Session s;
      if (!s.Open(port, "RAWSCU", "KORVANTIS", {{1, sopClass, {"1.2.840.10008.1.2.1"}}})) return;
      auto uid = [](const std::string& u) { return u.size() % 2 ? u + '\0' : u; };
      for (int i = 0; i < kStudies; ++i) {
        const std::string instance = "1.2.3.170." + std::to_string(i);
        const std::string dataset =
            handencoding::Explicit(0x0008, 0x0016, "UI", uid(sopClass)) +
            handencoding::Explicit(0x0008, 0x0018, "UI", uid(instance)) +
            handencoding::Explicit(0x0020, 0x000d, "UI", uid("1.2.3.1700." + std::to_string(i)));
        statuses.push_back(s.Store(1, sopClass, instance, dataset));
      }
      s.Release();
    }
  } sender;
  sender.sopClass = ct;
  StoreServerSettings s = Studies(out.Path());
  s.renameOnEndOfStudy = false;
  InProcessServer server(s);
  const std::string text = storetest::ServeClient(server, sender, logs);
  EXPECT_EQ(sender.statuses, std::vector<std::optional<uint16_t>>(kStudies, uint16_t{0})) << text;
  const std::vector<std::string> dirs = Entries(out.Path());
  EXPECT_EQ(dirs.size(), static_cast<size_t>(kStudies)) << text;
  std::set<std::string> stored;
  for (const std::string& dir : dirs)
    for (const std::string& name : Entries(out.File(dir))) stored.insert(name);
  EXPECT_EQ(stored.size(), static_cast<size_t>(kStudies)) << text;
  EXPECT_EQ(CountOccurrences(text, "DSCP::FR::<"), kStudies) << text;
}

TEST(StoreServerEvents, CommandsReceiveExactlyTheirPlaceholderValues) {
  TempDir src, out, logs, rec;
  const std::string recorder = rec.File("record");
  // The recorder writes each of its arguments followed by a NUL into the file named first.
  WriteFile(recorder, "#!/bin/sh\nout=\"$1\"; shift\nfor a in \"$@\"; do printf '%s\\000' \"$a\"; done > \"$out\"\n");
  chmod(recorder.c_str(), 0755);
  const std::string a = MakeObject(src, "1.2.3.130.1", "1.2.3.1300");

  for (const std::string& calling : {std::string("A B\"C"), std::string("#c"), std::string("X\\")}) {
    SCOPED_TRACE("calling title '" + calling + "'");
    StoreServerSettings s;
    s.storage.outputDirectory = out.Path();
    s.storage.extension = ".dcm";
    s.execOnReception = true;
    s.execSync = true;
    s.receptionCommand = recorder + " " + rec.File("args") + " #a #c #p #f";
    unlink(rec.File("args").c_str());
    InProcessServer server(s);
    CapturedOutput captured(logs.File("server.log"));
    RunResult peer = server.Serve(StoreScu({a}, calling), 1, logs.File("p.log"));
    captured.Restore();
    ASSERT_EQ(peer.exitCode, 0) << peer.output;
    const std::string recorded = ReadFile(rec.File("args"));
    std::vector<std::string> args;
    for (size_t start = 0, end; (end = recorded.find('\0', start)) != std::string::npos; start = end + 1)
      args.push_back(recorded.substr(start, end - start));
    EXPECT_EQ(args, (std::vector<std::string>{calling, "KORVANTIS", out.Path(), "CT.1.2.3.130.1.dcm"}))
        << captured.Text();
  }
}

TEST(StoreServerEvents, MissingProgramIsReportedAndTheStoreSucceeds) {
  TempDir src, out, logs;
  const std::string a = MakeObject(src, "1.2.3.140.1", "1.2.3.1400");
  StoreServerSettings s;
  s.storage.outputDirectory = out.Path();
  s.execOnReception = true;
  s.execSync = true;
  s.receptionCommand = "no-such-program-anywhere #f";
  InProcessServer server(s);
  CapturedOutput captured(logs.File("server.log"));
  RunResult peer = server.Serve(StoreScu({a}), 1, logs.File("p.log"));
  captured.Restore();
  EXPECT_EQ(peer.exitCode, 0) << peer.output;
  EXPECT_NE(
      captured.Text().find("storescp: Error while executing command 'no-such-program-anywhere CT.1.2.3.140.1'.\r\n"),
      std::string::npos)
      << captured.Text();
  EXPECT_TRUE(FileExists(out.File("CT.1.2.3.140.1")));
}

TEST(StoreServerEvents, PortIsFreeAfterTheStopWhileACommandStillRuns) {
  TempDir src, out, logs;
  const std::string a = MakeObject(src, "1.2.3.150.1", "1.2.3.1500");
  const int port = PickFreePort();
  BackgroundProcess server;
  RunOptions o;
  o.cwd = out.Path();
  o.env = {"TCP_NODELAY=1"};
  ASSERT_TRUE(server.Start({KORVANTIS_BIN, "DSTORESCP", "127.0.0.1", std::to_string(port), "-xcr", "sleep 30"},
                           logs.File("server.log"), o));
  ASSERT_TRUE(WaitUntil([&] { return Echo(port, "KORVANTIS", "TESTSCU", Seconds(2)); }, Seconds(15)));
  ASSERT_TRUE(StoreFiles({a}, port, "KORVANTIS"));

  // The command is a child of the server: find it to check what it inherited, and to end it.
  pid_t command = -1;
  ASSERT_TRUE(WaitUntil(
      [&] {
        // Only once it runs the program (not while the spawn is still under way).
        for (const auto& [pid, name] : ChildrenOf(server.Pid()))
          if (name == "sleep") command = pid;
        return command > 0;
      },
      Seconds(10)));
  // Just after the exec the dynamic loader may still hold a library it maps open; a descriptor the
  // command inherited, unlike that one, stays for as long as the command runs.
  const std::string fds = "/proc/" + std::to_string(command) + "/fd";
  const std::vector<std::string> standardOnly{"0", "1", "2"};
  WaitUntil([&] { return Entries(fds) == standardOnly; }, Seconds(5));
  EXPECT_EQ(Entries(fds), standardOnly);
  std::ifstream status("/proc/" + std::to_string(command) + "/status");
  std::string line, ignored;
  while (std::getline(status, line))
    if (line.rfind("SigIgn:", 0) == 0) ignored = line.substr(7);
  const unsigned long long mask = std::stoull(ignored, nullptr, 16);
  EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0u) << "SIGPIPE is ignored in the command";

  RunOptions eo;
  eo.env = {"TCP_NODELAY=1"};
  EXPECT_EQ(RunProcess({"echoscu", "-aet", kStopAETitle, "-aec", kStopAETitle, "127.0.0.1", std::to_string(port)}, eo)
                .exitCode,
            0);
  EXPECT_EQ(server.Wait(Seconds(10)), std::optional<int>(1));
  EXPECT_EQ(kill(command, 0), 0) << "the command still runs";
  // A new server can take the port at once.
  BackgroundProcess next;
  ASSERT_TRUE(next.Start({KORVANTIS_BIN, "DSTORESCP", "127.0.0.1", std::to_string(port)}, logs.File("next.log"), o));
  EXPECT_TRUE(WaitUntil([&] { return Echo(port, "KORVANTIS", "TESTSCU", Seconds(2)); }, Seconds(10))) << next.Output();
  next.Stop();
  kill(command, SIGKILL);
}
