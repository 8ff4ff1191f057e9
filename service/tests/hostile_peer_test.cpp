// The receivers and clients under hostile input, written byte by byte by the suite's own raw peer
// and by the fixture peers: data sets and command sets nested thousands of levels deep, AE titles
// and names that carry line ends, half an association request, data sets cut short or replaced by
// garbage over a good earlier copy of the same instance. After every case the process is alive (or ended with
// the code of a failed exchange), no file it kept is broken, no earlier copy is lost, and no line
// of its output starts with a byte from the peer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <sstream>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "stop_title.h"
#include "service/tests/find_fixture_peer.h"
#include "service/tests/move_fake_archive.h"
#include "service/tests/hand_encoding.h"
#include "service/tests/raw_peer.h"
#include "tests/support/testsupport.h"

using namespace testsupport;
using rawpeer::Syntax;

namespace {

const char* kCT = "1.2.840.10008.5.1.4.1.1.2";
const char* kFindModel = "1.2.840.10008.5.1.4.1.2.2.1";
const char* kMoveModel = "1.2.840.10008.5.1.4.1.2.2.2";
// Far deeper than the toolkit's parser survives on its stack.
constexpr int kHostileDepth = 20000;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Every received-file line names a file that exists, below `dir` when the line is relative.
void ExpectNoForgedReceivedFileLine(const std::string& output, const std::string& dir) {
  for (const std::string& line : Lines(output)) {
    if (line.rfind("DSCP::FR::", 0) != 0) continue;
    ASSERT_EQ(line.rfind("DSCP::FR::<", 0), 0u) << line;
    ASSERT_EQ(line.back(), '>') << line;
    std::string path = line.substr(11, line.size() - 12);
    if (!path.empty() && path[0] != '/') path = dir + "/" + path;
    EXPECT_TRUE(FileExists(path)) << "forged line: " << line << "\n" << output;
  }
}

int CountOccurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size())) ++n;
  return n;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' || std::string(e->d_name).rfind(".korvantis-", 0) == 0) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// Whether the toolkit reads the file back. In a child of its own: a file nested too deep would
// take the reader down with it, and such a file counts as broken.
bool Loads(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    DcmFileFormat file;
    _exit(file.loadFile(path.c_str()).good() ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The files of `paths` (files, or directories of files) that pydicom, a reader that shares nothing
// with the toolkit, cannot open, every element of every item read. One run of the reader for many files: it takes a
// while to start.
std::vector<std::string> UnreadableByOthers(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  std::vector<std::string> argv = {
      "/usr/bin/python3", "-c",
      "import os, sys, warnings\n"
      "warnings.simplefilter('ignore')\n"
      "import pydicom\n"
      "def touch(ds):\n"
      "    for e in ds:\n"
      "        if e.VR == 'SQ':\n"
      "            for item in e.value: touch(item)\n"
      "paths = []\n"
      "for p in sys.argv[1:]:\n"
      "    if os.path.isdir(p): paths += sorted(os.path.join(p, n) for n in os.listdir(p))\n"
      "    else: paths.append(p)\n"
      "for p in paths:\n"
      "    try:\n"
      "        touch(pydicom.dcmread(p))\n"
      "    except Exception as e:\n"
      "        print('UNREADABLE ' + p + ' ' + type(e).__name__ + ': ' + str(e)[:200])\n"
      "print('CHECKED')\n"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  RunOptions o;
  o.timeout = Seconds(300);
  const RunResult r = RunProcess(argv, o);
  std::vector<std::string> unreadable;
  for (const std::string& line : Lines(r.output))
    if (line.rfind("UNREADABLE ", 0) == 0) unreadable.push_back(line.substr(11));
  if (r.exitCode != 0 || r.output.find("CHECKED") == std::string::npos)
    unreadable.push_back("the reader did not run: " + r.output);
  return unreadable;
}

using handencoding::Delimiter;
using handencoding::Explicit;

std::string UidValue(std::string uid) {
  if (uid.size() % 2) uid += '\0';
  return uid;
}

// Data sets (explicit little endian) that a store of instance `uid` of CT must not keep over a
// good copy as they came, with the status each mode answers (none: the data set cannot be parsed,
// and the association is aborted).
struct HostileDataset {
  const char* name;
  std::string bytes;
  std::optional<uint16_t> normalStatus, bitPreservingStatus;
};

std::vector<HostileDataset> HostileDatasets(const std::string& uid) {
  const std::string ct = Explicit(0x0008, 0x0016, "UI", UidValue(kCT));
  const std::string instance = Explicit(0x0008, 0x0018, "UI", UidValue(uid));
  const std::string name = Explicit(0x0010, 0x0010, "PN", "WRONG^PATIENT ");
  const std::string id = Explicit(0x0010, 0x0020, "LO", "RAWPEER ");
  const std::string sequenceOpen = Explicit(0x0008, 0x1115, "SQ", "", 0xffffffffu) + Delimiter(0xe000, 0xffffffffu) +
                                   Explicit(0x0008, 0x1150, "UI", UidValue(kCT));
  return {
      {"no SOP class nor instance", name + id, 0xC000, 0xC000},
      {"no SOP instance", ct + name + id, 0xC000, 0xC000},
      {"another instance", ct + Explicit(0x0008, 0x0018, "UI", UidValue(uid + ".7")) + name + id, 0xA900, 0xA900},
      {"another SOP class",
       Explicit(0x0008, 0x0016, "UI", UidValue("1.2.840.10008.5.1.4.1.1.4")) + instance + name + id, 0xA900, 0xA900},
      // Not hostile: blanks around a UID are read away, by the toolkit and by the walk alike.
      {"the instance's UID padded with blanks", ct + Explicit(0x0008, 0x0018, "UI", UidValue(uid) + "  ") + name + id,
       0x0000, 0x0000},
      // Kept as it came, these would be files other readers cannot open; received into memory
      // they are written anew in the standard's encoding (a representation unknown to the toolkit
      // as UN, a delimiter without its length).
      {"an unknown value representation", ct + instance + Explicit(0x0010, 0x0010, "??", "WRONG^PATIENT ") + id, 0x0000,
       0xC000},
      {"an item delimiter with a length", ct + instance + sequenceOpen + Delimiter(0xe00d, 4) + Delimiter(0xe0dd) + id,
       0x0000, 0xC000},
      {"an item left open by its sequence's end", ct + instance + sequenceOpen + Delimiter(0xe0dd) + id, std::nullopt,
       0xC000},
      {"encapsulated pixel data in a native syntax",
       ct + instance + id + Explicit(0x7fe0, 0x0010, "OB", "", 0xffffffffu) + Delimiter(0xe000, 0) +
           Delimiter(0xe000, 4) + "abcd" + Delimiter(0xe0dd),
       0xA700, 0xC000},
  };
}

// The store server as a program, on a port and an output directory of its own.
struct StoreServer {
  TempDir out{"quillon-hostile-out"};
  TempDir logs{"quillon-hostile-log"};
  int port = 0;
  BackgroundProcess process;

  bool Start(std::vector<std::string> options) {
    port = PickFreePort();
    std::vector<std::string> argv = {KORVANTIS_BIN, "DSTORESCP", "127.0.0.1", std::to_string(port),
                                     "-fe",         ".dcm",      "-od",       out.Path()};
    argv.insert(argv.end(), options.begin(), options.end());
    RunOptions o;
    o.env = {"TCP_NODELAY=1"};
    o.cwd = out.Path();
    if (!process.Start(argv, logs.File("server.log"), o)) return false;
    return WaitUntil([&] { return !process.Running() || Answers(Seconds(2)); }, Seconds(15)) && process.Running();
  }

  // Whether an echo in an association of its own is answered within the timeout.
  bool Answers(Seconds timeout = Seconds(20)) {
    rawpeer::Connection c;
    if (!c.Connect(port)) return false;
    const std::vector<rawpeer::Context> contexts = {{1, "1.2.840.10008.1.1", {"1.2.840.10008.1.2"}}};
    if (!c.Send(rawpeer::AssociateRequest("HOSTILETEST", "KORVANTIS", contexts))) return false;
    uint8_t type = 0;
    std::string body;
    if (!c.ReadPdu(type, body, timeout) || type != 0x02) return false;
    if (!c.Send(rawpeer::DataPdu(1, true, true, rawpeer::EchoCommand(1)))) return false;
    std::string command;
    if (!c.ReadCommand(command, timeout)) return false;
    if (rawpeer::CommandValue(command, 0x0900) != std::optional<uint16_t>(0)) return false;
    c.Send(rawpeer::ReleaseRequest());
    return c.ReadPdu(type, body, timeout) && type == 0x06;
  }

  std::string Output() const { return process.Output(); }
  std::string File(const std::string& uid) const { return out.File("CT." + uid + ".dcm"); }

  void Stop() {
    RunOptions o;
    o.env = PeerEnvironment();
    RunProcess({"echoscu", "-aet", kStopAETitle, "-aec", kStopAETitle, "127.0.0.1", std::to_string(port)}, o);
    process.Wait(Seconds(10));
    process.Stop();
  }
};

// One C-STORE of the data set bytes in an association that proposes CT storage in `syntax`.
std::optional<uint16_t> StoreRaw(int port, Syntax syntax, const std::string& uid, const std::string& dataset) {
  rawpeer::Session s;
  if (!s.Open(port, "HOSTILETEST", "KORVANTIS", {{1, kCT, {rawpeer::SyntaxUid(syntax)}}})) return std::nullopt;
  std::optional<uint16_t> status = s.Store(1, kCT, uid, dataset);
  if (status) s.Release();
  return status;
}

RunResult Korvantis(std::vector<std::string> args, const std::string& cwd) {
  args.insert(args.begin(), KORVANTIS_BIN);
  RunOptions o;
  o.cwd = cwd;
  o.timeout = Seconds(60);
  return RunProcess(args, o);
}

// The find client's study query for a patient ID against the fixture archive playing `script`;
// `options` come before the query.
RunResult FindAgainst(const FindScript& script, std::vector<std::string> options = {}) {
  FindFixturePeer peer(script);
  TempDir dir;
  std::vector<std::string> args = {"DFINDSCU"};
  args.insert(args.end(), options.begin(), options.end());
  for (const char* a : {"--study", "-k", "0010,0020", "-aec", "ANY", "127.0.0.1"}) args.push_back(a);
  args.push_back(std::to_string(peer.port()));
  return Korvantis(args, dir.Path());
}

}  // namespace

TEST(HostilePeers, NoCrashNoBrokenFileNoLostCopyNoForgedLine) {
  struct Row {
    std::string name;
    std::function<void()> run;
  };
  // A data set of the instance, first stored whole, then sent again as `second` (with the
  // last-fragment flag): the earlier copy must stay as it was unless the second one is whole.
  auto overEarlierCopy = [](std::vector<std::string> options, Syntax syntax, const std::string& uid,
                            std::function<std::string(const std::string&)> spoil,
                            std::optional<uint16_t> expectedStatus, bool failureStatus) {
    StoreServer server;
    ASSERT_TRUE(server.Start(options)) << server.Output();
    const std::string good = rawpeer::Dataset(syntax, kCT, uid);
    ASSERT_EQ(StoreRaw(server.port, syntax, uid, good), std::optional<uint16_t>(0)) << server.Output();
    const std::string earlier = ReadFile(server.File(uid));
    ASSERT_FALSE(earlier.empty());

    const std::optional<uint16_t> status = StoreRaw(server.port, syntax, uid, spoil(good));
    if (expectedStatus) {
      EXPECT_EQ(status, expectedStatus) << server.Output();
    }
    if (failureStatus) {
      EXPECT_TRUE(status && *status >= 0xA000) << (status ? *status : -1) << server.Output();
    }

    EXPECT_TRUE(server.process.Running()) << server.Output();
    EXPECT_TRUE(server.Answers()) << server.Output();
    EXPECT_TRUE(ReadFile(server.File(uid)) == earlier) << "the earlier copy changed";
    for (const std::string& name : FilesIn(server.out.Path())) {
      EXPECT_EQ(name.rfind(".korvantis-", 0), std::string::npos) << "temporary file left: " << name;
      EXPECT_TRUE(Loads(server.out.File(name))) << "broken file kept: " << name;
    }
    ExpectNoForgedReceivedFileLine(server.Output(), server.out.Path());
    server.Stop();
  };
  std::vector<Row> rows;
  for (Syntax syntax : {Syntax::ImplicitLittle, Syntax::ExplicitLittle, Syntax::ExplicitBig}) {
    for (bool bitPreserving : {false, true}) {
      const std::string uid = std::string("1.2.826.0.1.3680043.9.9999.16.1.") +
                              std::to_string(static_cast<int>(syntax)) + (bitPreserving ? ".2" : ".1");
      rows.push_back({std::string("deep nesting, ") + rawpeer::SyntaxUid(syntax) + (bitPreserving ? ", +B" : ""), [=] {
                        overEarlierCopy(
                            bitPreserving ? std::vector<std::string>{"+B"} : std::vector<std::string>{}, syntax, uid,
                            [&](const std::string&) { return rawpeer::Dataset(syntax, kCT, uid, kHostileDepth); },
                            std::optional<uint16_t>(0xC000), false);
                      }});
    }
  }
  for (bool bitPreserving : {false, true}) {
    const std::string uid = std::string("1.2.826.0.1.3680043.9.9999.16.10.") + (bitPreserving ? "2" : "1");
    rows.push_back(
        {std::string("deep nesting in private sequences of defined length") + (bitPreserving ? ", +B" : ""), [=] {
           overEarlierCopy(
               bitPreserving ? std::vector<std::string>{"+B"} : std::vector<std::string>{}, Syntax::ImplicitLittle, uid,
               [&](const std::string&) { return rawpeer::PrivatelyNestedDataset(kCT, uid, kHostileDepth); },
               std::optional<uint16_t>(0xC000), false);
         }});
  }
  // Cut short or garbage: in normal mode the data set cannot be parsed and the association is
  // aborted (no status); bit-preserving, what arrived must be refused with a failure status.
  struct Spoil {
    const char* name;
    std::function<std::string(const std::string&)> apply;
  } spoils[] = {
      // (Fragments keep an even length, as the protocol wants; an odd one is refused before any of this.)
      {"cut short at 50 %", [](const std::string& d) { return d.substr(0, d.size() / 2 & ~size_t(1)); }},
      {"cut short at 99.9 %", [](const std::string& d) { return d.substr(0, d.size() * 999 / 1000 & ~size_t(1)); }},
      {"garbage",
       [](const std::string& d) {
         std::mt19937 random(16);
         std::string g(d.size(), '\0');
         for (char& c : g) c = static_cast<char>(random());
         return g;
       }},
  };
  int spoilNumber = 0;
  for (const Spoil& spoil : spoils) {
    ++spoilNumber;
    const std::string uid = "1.2.826.0.1.3680043.9.9999.16.2." + std::to_string(spoilNumber);
    rows.push_back({std::string(spoil.name) + ", normal", [=] {
                      overEarlierCopy({}, Syntax::ExplicitLittle, uid + ".1", spoil.apply, std::nullopt, false);
                    }});
    rows.push_back({std::string(spoil.name) + ", +B", [=] {
                      overEarlierCopy({"+B"}, Syntax::ExplicitLittle, uid + ".2", spoil.apply, std::nullopt, true);
                    }});
  }

  // Titles and names with line ends: refused as no AE titles (or no application context),
  // and nothing the peer sent starts a line.
  struct Forged {
    const char* name;
    std::string calling, called, applicationContext;
    uint8_t reason;
  } forgeries[] = {
      {"forged calling title", "\r\nDSCP::FR::</tm", "p/,evil.dcm>\r\n", "1.2.840.10008.3.1.1.1", 3},
      {"forged called title", "HOSTILETEST", "\r\nDSCP::FR::<x>", "1.2.840.10008.3.1.1.1", 7},
      {"forged application context", "HOSTILETEST", "KORVANTIS", "1.2\r\nDSCP::FR::</etc/passwd>\r\n", 2},
  };
  for (const Forged& f : forgeries) {
    rows.push_back({f.name, [=] {
                      StoreServer server;
                      ASSERT_TRUE(server.Start({"-v", "-d"})) << server.Output();
                      rawpeer::Session s;
                      EXPECT_FALSE(s.Open(server.port, f.calling, f.called,
                                          {{1, "1.2.840.10008.1.1", {"1.2.840.10008.1.2"}}}, f.applicationContext));
                      EXPECT_EQ(s.answer.pduType, 0x03);
                      EXPECT_EQ(s.answer.result, 1);
                      EXPECT_EQ(s.answer.source, 1);
                      EXPECT_EQ(s.answer.reason, f.reason);
                      s.connection.Close();
                      EXPECT_TRUE(server.Answers()) << server.Output();
                      const std::string output = server.Output();
                      for (const std::string& line : Lines(output))
                        EXPECT_NE(line.rfind("DSCP::FR::", 0), 0u) << "forged line: " << line << "\n" << output;
                      EXPECT_THAT(output, ::testing::Not(::testing::HasSubstr("\nDSCP::FR::"))) << output;
                      server.Stop();
                    }});
  }

  // A command set nested deep: the toolkit parses a command before the server sees it.
  rows.push_back(
      {"store server: command set nested deep", [] {
         StoreServer server;
         ASSERT_TRUE(server.Start({})) << server.Output();
         const std::string uid = "1.2.826.0.1.3680043.9.9999.16.3.1";
         rawpeer::Session s;
         ASSERT_TRUE(
             s.Open(server.port, "HOSTILETEST", "KORVANTIS", {{1, kCT, {rawpeer::SyntaxUid(Syntax::ExplicitLittle)}}}));
         s.SendCommand(1, rawpeer::WithNestedSequences(rawpeer::StoreCommand(1, kCT, uid), kHostileDepth));
         s.connection.Send(rawpeer::DataPdu(1, false, true, rawpeer::Dataset(Syntax::ExplicitLittle, kCT, uid)));
         std::string response;
         EXPECT_FALSE(s.connection.ReadCommand(response, Seconds(30))) << "answered as a store";
         EXPECT_TRUE(server.process.WaitForOutput("KORVANTIS: Command set nested deeper than ", Seconds(10)))
             << server.Output();
         EXPECT_TRUE(server.process.Running()) << server.Output();
         EXPECT_TRUE(server.Answers()) << server.Output();
         EXPECT_TRUE(FilesIn(server.out.Path()).empty()) << server.Output();
         ExpectNoForgedReceivedFileLine(server.Output(), server.out.Path());
         server.Stop();
       }});

  // Half an association request: the ACSE timeout bounds its reading, and the next
  // association (the stop association too) is served.
  rows.push_back({"half an association request", [] {
                    StoreServer server;
                    ASSERT_TRUE(server.Start({"-ta", "2"})) << server.Output();
                    rawpeer::Connection stalled;
                    ASSERT_TRUE(stalled.Connect(server.port));
                    const std::string request = rawpeer::AssociateRequest("HOSTILETEST", "KORVANTIS", {});
                    ASSERT_TRUE(stalled.Send(request.substr(0, 10)));
                    const auto start = std::chrono::steady_clock::now();
                    EXPECT_TRUE(server.Answers(Seconds(20))) << server.Output();
                    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
                    EXPECT_TRUE(stalled.WaitClosed(Seconds(10))) << "the stalled connection stays open";
                    server.Stop();
                    EXPECT_FALSE(server.process.Running());
                  }});

  // The find client: a pending response whose identifiers nest too deep ends as a failed
  // exchange; a final response whose class UID carries line ends forges nothing.
  rows.push_back({"find: deep identifiers", [] {
                    FindScript script;
                    script.pending = {MakeIdentifier({{DCM_PatientID, "P1"}})};
                    script.rawPendingIdentifier =
                        rawpeer::Dataset(Syntax::ExplicitLittle, kFindModel, "1.2.3", kHostileDepth);
                    RunResult r = FindAgainst(script);
                    EXPECT_EQ(r.exitCode, 3) << r.output;
                    EXPECT_THAT(r.output, ::testing::HasSubstr("RESPONSE: 1 (Pending)\r\n"));
                    EXPECT_THAT(r.output, ::testing::HasSubstr("KORVANTIS: Find Failed, query keys:\r\n"));
                    EXPECT_THAT(r.output, ::testing::Not(::testing::HasSubstr("RESPONSE: 2 ")));
                  }});
  rows.push_back({"find: command set of a pending response nested deep", [] {
                    FindScript script;
                    script.pending = {MakeIdentifier({{DCM_PatientID, "P1"}})};
                    script.rawPendingIdentifier = rawpeer::Dataset(Syntax::ExplicitLittle, kFindModel, "1.2.3");
                    script.rawPendingCommandNesting = kHostileDepth;
                    RunResult r = FindAgainst(script);
                    EXPECT_EQ(r.exitCode, 3) << r.output;
                    EXPECT_THAT(r.output, ::testing::HasSubstr("RESPONSE: 1 (Pending)\r\n"));
                    EXPECT_THAT(r.output, ::testing::HasSubstr("KORVANTIS: Command set nested deeper than "));
                    EXPECT_THAT(r.output, ::testing::Not(::testing::HasSubstr("RESPONSE: 2 ")));
                  }});
  rows.push_back({"find: forged text in the final response", [] {
                    FindScript script;
                    script.pending = {MakeIdentifier({{DCM_PatientID, "P1"}})};
                    script.finalStatus = 0xA700;
                    script.finalStatusDetail = true;
                    script.finalAffectedSOPClass = "1.2\r\nDSCP::FR::</x>\r\nRESPONSE: 9 (Pending)";
                    script.implementationVersionName = "\r\nDSCP::FR::<y>";
                    RunResult r = FindAgainst(script, {"-v", "-d"});
                    EXPECT_EQ(r.exitCode, 3) << r.output;  // refused
                    for (const std::string& line : Lines(r.output)) {
                      EXPECT_NE(line.rfind("DSCP::FR::", 0), 0u) << "forged line: " << line << "\n" << r.output;
                      EXPECT_NE(line.rfind("RESPONSE: 9", 0), 0u) << "forged line: " << line << "\n" << r.output;
                    }
                  }});

  // The move client's receiver: a sub-association object nested too deep is refused with a
  // failure status, nothing is written, and the move ends as one that did not complete; a sub-association whose
  // calling title carries line ends is rejected. Command sets nested too deep (on the
  // sub-association or in a C-MOVE response) and response identifiers nested too deep end the
  // association they came on, the objects received before it stay, and the run ends with the code
  // of a move that did not complete.
  struct MoveCase {
    const char* name;
    // 0 when the move completed; 3 when it broke off or failed, or when the receiver refused or
    // broke off what the archive reports as completed
    int exitCode;
    std::function<void(FakeMoveArchive::Options&)> configure;
    std::function<void(const FakeMoveArchive::MoveSeen&, const RunResult&, const std::string&)> check;
  } moveCases[] = {
      {"move: deep object on the sub-association", 3,
       [](FakeMoveArchive::Options& o) {
         o.objects = 1;
         o.rawDatasetOnSub = rawpeer::Dataset(Syntax::ExplicitLittle, kCT, "1.2.3.999", kHostileDepth);
       },
       [](const FakeMoveArchive::MoveSeen& m, const RunResult& r, const std::string& dir) {
         EXPECT_EQ(m.storeStatuses, (std::vector<uint16_t>{0x0000, 0xC000})) << r.output;
         EXPECT_EQ(FilesIn(dir).size(), 1u) << r.output;
       }},
      {"move: command set nested deep on the sub-association", 3,
       [](FakeMoveArchive::Options& o) {
         o.objects = 1;
         o.rawCommandOnSub = rawpeer::WithNestedSequences(rawpeer::StoreCommand(77, kCT, "1.2.3.998"), kHostileDepth);
       },
       [](const FakeMoveArchive::MoveSeen& m, const RunResult& r, const std::string& dir) {
         EXPECT_EQ(m.storeStatuses, (std::vector<uint16_t>{0x0000})) << r.output;
         EXPECT_EQ(FilesIn(dir).size(), 1u) << r.output;
         EXPECT_THAT(r.output, ::testing::HasSubstr("KORVANTIS: Command set nested deeper than ")) << r.output;
       }},
      {"move: command set of a pending response nested deep", 3,
       [](FakeMoveArchive::Options& o) {
         o.objects = 1;
         o.rawResponseCommandNesting = kHostileDepth;
       },
       [](const FakeMoveArchive::MoveSeen& m, const RunResult& r, const std::string& dir) {
         EXPECT_EQ(m.storeStatuses, (std::vector<uint16_t>{0x0000})) << r.output;
         EXPECT_EQ(FilesIn(dir).size(), 1u) << r.output;
         EXPECT_THAT(r.output, ::testing::HasSubstr("KORVANTIS: Command set nested deeper than ")) << r.output;
       }},
      {"move: identifier of a pending response nested deep", 3,
       [](FakeMoveArchive::Options& o) {
         o.objects = 1;
         o.rawResponseIdentifier = rawpeer::Dataset(Syntax::ExplicitLittle, kMoveModel, "1.2.3", kHostileDepth);
       },
       [](const FakeMoveArchive::MoveSeen& m, const RunResult& r, const std::string& dir) {
         EXPECT_EQ(m.storeStatuses, (std::vector<uint16_t>{0x0000})) << r.output;
         EXPECT_EQ(FilesIn(dir).size(), 1u) << r.output;
         EXPECT_THAT(r.output, ::testing::HasSubstr("KORVANTIS: Data set nested deeper than ")) << r.output;
       }},
      {"move: identifier of the final response nested deep", 3,
       [](FakeMoveArchive::Options& o) {
         o.objects = 1;
         o.finalStatus = 0xA702;
         o.rawResponseIsFinal = true;
         o.rawResponseIdentifier = rawpeer::Dataset(Syntax::ExplicitLittle, kMoveModel, "1.2.3", kHostileDepth);
       },
       [](const FakeMoveArchive::MoveSeen& m, const RunResult& r, const std::string& dir) {
         EXPECT_EQ(m.storeStatuses, (std::vector<uint16_t>{0x0000})) << r.output;
         EXPECT_EQ(FilesIn(dir).size(), 1u) << r.output;
         EXPECT_THAT(r.output, ::testing::HasSubstr("KORVANTIS: Data set nested deeper than ")) << r.output;
       }},
      {"move: forged calling title of the sub-association", 3,
       [](FakeMoveArchive::Options& o) {
         o.objects = 1;
         o.subCallingTitle = "\r\nDSCP::FR::<x>";
       },
       [](const FakeMoveArchive::MoveSeen& m, const RunResult& r, const std::string& dir) {
         EXPECT_FALSE(m.subAssociationAcknowledged) << r.output;
         EXPECT_TRUE(FilesIn(dir).empty()) << r.output;
       }},
  };
  for (const MoveCase& c : moveCases) {
    rows.push_back({c.name, [&c] {
                      TempDir dir;
                      const int receivePort = PickFreePort();
                      FakeMoveArchive::Options o;
                      o.destinationPort = receivePort;
                      c.configure(o);
                      FakeMoveArchive archive(o);
                      RunResult r = Korvantis(
                          {"DMOVESCU", "-v", "127.0.0.1", std::to_string(archive.port()), "--study", "-aec", "FAKE",
                           "-k", "0008,0052=STUDY", "-k", "0020,000d=1.2.3.4", "--port", std::to_string(receivePort)},
                          dir.Path());
                      ASSERT_TRUE(archive.WaitDone());
                      FakeMoveArchive::Seen seen = archive.Result();
                      EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
                      ASSERT_EQ(seen.moves.size(), 1u) << seen.error << r.output;
                      c.check(seen.moves[0], r, dir.Path());
                      ExpectNoForgedReceivedFileLine(r.output, dir.Path());
                      for (const std::string& name : FilesIn(dir.Path()))
                        EXPECT_TRUE(Loads(dir.File(name))) << "broken file kept: " << name;
                    }});
  }

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.run();
  }
}

// A store that fails, or that sends what must not be kept as it came, over a good earlier copy of
// the instance: the peer gets the failure status, the earlier copy stays byte for byte, no
// received-file line announces the failed object, and no file of it is left anywhere.
TEST(HostilePeers, AFailedStoreKeepsTheEarlierCopyAndAnnouncesNothing) {
  int row = 0;
  for (bool bitPreserving : {false, true}) {
    const std::string uid = std::string("1.2.826.0.1.3680043.9.9999.16.20.") + (bitPreserving ? "2" : "1");
    for (const HostileDataset& h : HostileDatasets(uid)) {
      SCOPED_TRACE(std::string(h.name) + (bitPreserving ? ", +B" : ", normal"));
      const std::optional<uint16_t> expected = bitPreserving ? h.bitPreservingStatus : h.normalStatus;
      StoreServer server;
      ASSERT_TRUE(server.Start(bitPreserving ? std::vector<std::string>{"+B"} : std::vector<std::string>{}))
          << server.Output();
      const std::string good = rawpeer::Dataset(Syntax::ExplicitLittle, kCT, uid);
      ASSERT_EQ(StoreRaw(server.port, Syntax::ExplicitLittle, uid, good), std::optional<uint16_t>(0))
          << server.Output();
      const std::string earlier = ReadFile(server.File(uid));
      ASSERT_FALSE(earlier.empty());

      EXPECT_EQ(StoreRaw(server.port, Syntax::ExplicitLittle, uid, h.bytes), expected) << server.Output();
      // Served after the store's line would have been printed.
      EXPECT_TRUE(server.Answers()) << server.Output();
      const std::string output = server.Output();
      EXPECT_EQ(FilesIn(server.out.Path()), std::vector<std::string>{"CT." + uid + ".dcm"}) << output;
      if (expected != std::optional<uint16_t>(0)) {
        EXPECT_TRUE(ReadFile(server.File(uid)) == earlier) << "the earlier copy changed\n" << output;
        EXPECT_EQ(CountOccurrences(output, "DSCP::FR::"), 1) << output;
      } else {
        // Written anew, in an encoding every reader takes.
        EXPECT_EQ(CountOccurrences(output, "DSCP::FR::"), 2) << output;
        EXPECT_TRUE(Loads(server.File(uid)));
        EXPECT_EQ(UnreadableByOthers({server.File(uid)}), std::vector<std::string>{});
      }
      ExpectNoForgedReceivedFileLine(output, server.out.Path());
      server.Stop();
      ++row;
    }
  }
  EXPECT_GT(row, 0);
}

// The same in the move client's receiver: the archive sends a good copy of an instance in one move,
// and a hostile data set for it in the next.
TEST(HostilePeers, AFailedMovedObjectKeepsTheEarlierCopyAndAnnouncesNothing) {
  const std::string root = "1.2.826.0.1.3680043.9.9999.16.21";
  const std::string instance = root + ".999";  // the instance of the archive's raw data set
  for (bool bitPreserving : {false, true}) {
    for (const HostileDataset& h : HostileDatasets(instance)) {
      SCOPED_TRACE(std::string(h.name) + (bitPreserving ? ", +B" : ", normal"));
      const std::optional<uint16_t> expected = bitPreserving ? h.bitPreservingStatus : h.normalStatus;
      TempDir dir;
      auto move = [&](const std::string& raw, std::vector<uint16_t>& statuses, int exitCode) {
        const int receivePort = PickFreePort();
        FakeMoveArchive::Options o;
        o.destinationPort = receivePort;
        o.objects = 1;
        o.uidRoot = root;
        o.rawDatasetOnSub = raw;
        FakeMoveArchive archive(o);
        std::vector<std::string> args = FakeMoveArgs(archive, {"-fe", ".dcm", "--port", std::to_string(receivePort)});
        if (bitPreserving) args.push_back("+B");
        RunResult r = Korvantis(args, dir.Path());
        EXPECT_TRUE(archive.WaitDone());
        FakeMoveArchive::Seen seen = archive.Result();
        EXPECT_EQ(r.exitCode, exitCode) << r.output;
        if (seen.moves.size() == 1) statuses = seen.moves[0].storeStatuses;
        return r.output;
      };
      std::vector<uint16_t> statuses;
      move(rawpeer::Dataset(Syntax::ExplicitLittle, kCT, instance), statuses, 0);
      ASSERT_EQ(statuses, (std::vector<uint16_t>{0, 0}));
      const std::string stored = dir.File("CT." + instance + ".dcm");
      const std::string earlier = ReadFile(stored);
      ASSERT_FALSE(earlier.empty());

      // The archive counts the object completed: a move that did not store it is incomplete.
      const std::string output = move(h.bytes, statuses, expected == std::optional<uint16_t>(0) ? 0 : 3);
      std::vector<uint16_t> answered = {0};
      if (expected) answered.push_back(*expected);
      EXPECT_EQ(statuses, answered) << output;
      EXPECT_EQ(FilesIn(dir.Path()).size(), 2u) << output;
      ExpectNoForgedReceivedFileLine(output, dir.Path());
      if (expected != std::optional<uint16_t>(0)) {
        EXPECT_TRUE(ReadFile(stored) == earlier) << "the earlier copy changed\n" << output;
        EXPECT_EQ(CountOccurrences(output, "DSCP::FR::"), 1) << output;
        EXPECT_EQ(CountOccurrences(output, "DSCP::FR::<./CT." + instance), 0) << output;
      } else {
        EXPECT_EQ(CountOccurrences(output, "DSCP::FR::"), 2) << output;
        EXPECT_EQ(UnreadableByOthers({stored}), std::vector<std::string>{});
      }
    }
  }
}

namespace {

// A bounded, seeded pass of random mutations over a valid store stream: after every input the
// server answers the next association; an input answered with a failure (or not at all) leaves
// the earlier copy as it was, byte for byte; every copy an input left in its place loads with the
// toolkit and with another reader; no broken or temporary file is left. (A few hundred inputs: well
// under a minute on an idle machine; QUILLON_MUTATION_INPUTS asks for another count. The figures are
// printed.)
void MutationPass(const std::vector<std::string>& options, const std::string& mode) {
  int inputs = 300;
  if (const char* asked = getenv("QUILLON_MUTATION_INPUTS")) inputs = std::max(1, atoi(asked));
  StoreServer server;
  ASSERT_TRUE(server.Start(options)) << server.Output();
  TempDir kept{"quillon-hostile-kept"};
  const std::string uid = "1.2.826.0.1.3680043.9.9999.16.9";
  const std::string good = rawpeer::Dataset(Syntax::ExplicitLittle, kCT, uid, 3);
  ASSERT_EQ(StoreRaw(server.port, Syntax::ExplicitLittle, uid, good), std::optional<uint16_t>(0)) << server.Output();

  // The copy under the instance's name, and whether it loads. Loading takes a child of its own (a
  // file the server should never have kept cannot take the test down), the costly part of an input
  // in an instrumented build: only a copy that changed is loaded, and saved for the other reader,
  // which reads them all at the end.
  std::string copy = ReadFile(server.File(uid));
  ASSERT_TRUE(Loads(server.File(uid)));

  std::mt19937 random(20161216);
  int tried = 0, crashes = 0, unanswered = 0, brokenKept = 0, replacedByFailure = 0, keptVersions = 0;
  int stored = 0, refused = 0, aborted = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < inputs; ++i) {
    std::string input = good;
    const int kind = static_cast<int>(random() % 4);
    const int count = 1 + static_cast<int>(random() % 8);
    for (int k = 0; k < count; ++k) {
      const size_t at = random() % input.size();
      switch (kind) {
        case 0:
          input[at] = static_cast<char>(random());
          break;  // byte changed
        case 1:
          input[at] = static_cast<char>(input[at] ^ (1 << (random() % 8)));
          break;  // bit flipped
        case 2:
          input.insert(at, 1, static_cast<char>(random()));
          break;  // byte inserted
        case 3:
          if (input.size() > 1) input.erase(at, 1);
          break;  // byte dropped
      }
    }
    ++tried;
    std::optional<uint16_t> status;
    {
      // Each input's own association is the next association after the one before.
      rawpeer::Session s;
      if (!s.Open(server.port, "HOSTILETEST", "KORVANTIS", {{1, kCT, {rawpeer::SyntaxUid(Syntax::ExplicitLittle)}}})) {
        ++unanswered;
        ADD_FAILURE() << "the association of input " << i << " is not answered";
      } else if ((status = s.Store(1, kCT, uid, input))) {
        s.Release();
      }
    }
    if (!server.process.Running()) {
      ++crashes;
      ADD_FAILURE() << "input " << i << " ended the server: " << server.Output();
      break;
    }
    (status == std::optional<uint16_t>(0) ? stored : status ? refused : aborted)++;
    // The file is in place before the answer goes out.
    const std::string now = ReadFile(server.File(uid));
    if (now == copy) continue;
    if (status != std::optional<uint16_t>(0)) {
      ++replacedByFailure;
      ADD_FAILURE() << "input " << i << " answered " << (status ? *status : -1) << " replaced the earlier copy";
    }
    if (!Loads(server.File(uid))) {
      ++brokenKept;
      ADD_FAILURE() << "input " << i << " left a copy the toolkit cannot load";
    }
    copy = now;
    WriteFile(kept.File("input-" + std::to_string(i) + ".dcm"), now);
    ++keptVersions;
  }
  if (!server.Answers()) {
    ++unanswered;
    ADD_FAILURE() << "after the last input the server does not answer";
  }
  for (const std::string& name : FilesIn(server.out.Path()))
    if (name.rfind(".korvantis-", 0) == 0 || !Loads(server.out.File(name))) ++brokenKept;
  const std::vector<std::string> unreadable = UnreadableByOthers({kept.Path(), server.File(uid)});
  for (const std::string& u : unreadable) ADD_FAILURE() << "kept, and another reader cannot open it: " << u;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "[ mutation ] " << mode << ": inputs tried " << tried << " (stored " << stored << ", refused " << refused
            << ", aborted " << aborted << "), crashes " << crashes << ", unanswered " << unanswered << ", copies kept "
            << keptVersions << ", kept broken for the toolkit " << brokenKept << ", kept unreadable by another reader "
            << unreadable.size() << ", earlier copies replaced by a failed store " << replacedByFailure << ", "
            << seconds << " s" << std::endl;
  EXPECT_EQ(crashes, 0);
  EXPECT_EQ(unanswered, 0);
  EXPECT_EQ(brokenKept, 0);
  EXPECT_EQ(unreadable.size(), 0u);
  EXPECT_EQ(replacedByFailure, 0);
  ExpectNoForgedReceivedFileLine(server.Output(), server.out.Path());
  server.Stop();
}

}  // namespace

// Bit-preserving, what arrives is kept as it came once it is known to be whole: a mutation the
// server takes for a whole data set must load.
TEST(HostilePeers, RandomMutationsOfAStoreStream) {
  MutationPass({}, "normal");
  MutationPass({"+B"}, "bit-preserving");
}
