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

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "stop_title.h"
#include "service/tests/find_fixture_peer.h"
#include "service/tests/move_fake_archive.h"
#include "service/tests/hand_encoding.h"
#include "service/tests/raw_peer.h"
#include "service/tests/store_server_fixture.h"
#include "tests/support/testsupport.h"

using namespace testsupport;
using rawpeer::Syntax;
using storetest::CountOccurrences;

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

// How pydicom, a reader that shares nothing with the toolkit, reads a file: every element of every
// item, and the SOP class and instance as it takes them from the top level of the data set ("<none>"
// when missing, "<VR xx>" when not encoded as a UID, values with their control bytes escaped).
struct OtherReading {
  std::string path;
  std::string error;  // empty when the file was read
  std::string sopClass, sopInstance;
};

// Every file of `paths` (files, or directories of files), in one run of the reader: it takes a
// while to start. A reader that did not run gives one reading with its error and no path.
std::vector<OtherReading> ReadByAnotherReader(const std::vector<std::string>& paths) {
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
      "def uid(ds, tag):\n"
      "    if tag not in ds: return '<none>'\n"
      "    e = ds[tag]\n"
      "    if e.VR != 'UI': return '<VR ' + str(e.VR) + '>'\n"
      "    v = e.value if e.VM == 1 else '\\\\'.join(str(x) for x in e.value)\n"
      "    return str(v).encode('unicode_escape').decode('ascii')\n"
      "paths = []\n"
      "for p in sys.argv[1:]:\n"
      "    if os.path.isdir(p): paths += sorted(os.path.join(p, n) for n in os.listdir(p))\n"
      "    else: paths.append(p)\n"
      "for p in paths:\n"
      "    try:\n"
      "        ds = pydicom.dcmread(p)\n"
      "        touch(ds)\n"
      "        print('READ\\t' + p + '\\t' + uid(ds, 0x00080016) + '\\t' + uid(ds, 0x00080018))\n"
      "    except Exception as e:\n"
      "        print('UNREADABLE\\t' + p + '\\t' + type(e).__name__ + ': ' + str(e)[:200].replace('\\n', ' '))\n"
      "print('CHECKED')\n"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  RunOptions o;
  o.timeout = Seconds(300);
  const RunResult r = RunProcess(argv, o);
  std::vector<OtherReading> readings;
  for (const std::string& line : Lines(r.output)) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    if (fields.size() == 4 && fields[0] == "READ") readings.push_back({fields[1], "", fields[2], fields[3]});
    if (fields.size() == 3 && fields[0] == "UNREADABLE") readings.push_back({fields[1], fields[2], "", ""});
  }
  if (r.exitCode != 0 || r.output.find("CHECKED") == std::string::npos)
    readings.push_back({"", "the reader did not run: " + r.output, "", ""});
  return readings;
}

using handencoding::Delimiter;
using handencoding::Explicit;

std::string UidValue(std::string uid) {
  if (uid.size() % 2) uid += '\0';
  return uid;
}

// Data sets (explicit little endian) that a store of instance `uid` of CT must not keep over a
// good copy as they came, with the status each mode answers (none: the data set cannot be parsed,
// and the association is aborted). Received into memory, a data set is written anew by the
// toolkit; bit-preserving, it is kept as it came, so it must be one that other readers read as the
// toolkit does. Every one names a study, so that the study folders can take it.
struct HostileDataset {
  const char* name;
  std::string bytes;
  std::optional<uint16_t> normalStatus, bitPreservingStatus;
  // What the message of a refusal for its encoding says is wrong (after "Data set holds ").
  const char* why = nullptr;
};

const char* kHostileStudy = "1.2.826.0.1.3680043.9.9999.16.77";

// The good copy the hostile ones come after.
std::string GoodDataset(const std::string& uid) {
  return Explicit(0x0008, 0x0016, "UI", UidValue(kCT)) + Explicit(0x0008, 0x0018, "UI", UidValue(uid)) +
         Explicit(0x0010, 0x0010, "PN", "GOOD^PATIENT") + Explicit(0x0010, 0x0020, "LO", "RAWPEER ") +
         Explicit(0x0020, 0x000d, "UI", UidValue(kHostileStudy));
}

std::vector<HostileDataset> HostileDatasets(const std::string& uid) {
  const std::string ct = Explicit(0x0008, 0x0016, "UI", UidValue(kCT));
  const std::string instance = Explicit(0x0008, 0x0018, "UI", UidValue(uid));
  const std::string other = Explicit(0x0008, 0x0018, "UI", UidValue(uid + ".7"));
  const std::string withBlank = uid.substr(0, 5) + " " + uid.substr(5);
  // Patient and study.
  const std::string patientName = Explicit(0x0010, 0x0010, "PN", "WRONG^PATIENT ");
  const std::string tail = patientName + Explicit(0x0010, 0x0020, "LO", "RAWPEER ") +
                           Explicit(0x0020, 0x000d, "UI", UidValue(kHostileStudy));
  const std::string sequenceOpen = Explicit(0x0008, 0x1115, "SQ", "", 0xffffffffu) + Delimiter(0xe000, 0xffffffffu) +
                                   Explicit(0x0008, 0x1150, "UI", UidValue(kCT));
  // A sequence of defined length whose item claims more than the sequence holds: the toolkit reads it
  // by letting the item take the elements after the sequence.
  const std::string referenced = Explicit(0x0008, 0x1150, "UI", UidValue(kCT));
  const std::string itemPastItsSequence =
      Explicit(0x0008, 0x1115, "SQ", "", static_cast<uint32_t>(8 + referenced.size())) +
      Delimiter(0xe000, static_cast<uint32_t>(referenced.size() + patientName.size())) + referenced;
  // (0008,0006), a sequence before both UIDs, whose item names the command's class and instance.
  const std::string earlierItem = Explicit(0x0008, 0x0006, "SQ", "", 0xffffffffu) + Delimiter(0xe000, 0xffffffffu) +
                                  ct + instance + Delimiter(0xe00d) + Delimiter(0xe0dd);
  const std::string rows = Explicit(0x0028, 0x0010, "US", std::string("\x02\x00", 2));
  const std::string pixels = Explicit(0x7fe0, 0x0010, "OW", std::string(8, '\x01'));
  // (0010,0020) in a representation of letters the standard does not define (a reserved field and
  // a four-byte length, for the toolkit and the walk alike).
  const std::string unknownRepresentation = Explicit(0x0010, 0x0020, "ZZ", "RAWPEER ");
  auto meta = [](const char* syntax) { return Explicit(0x0002, 0x0010, "UI", UidValue(syntax)); };
  return {
      {"no SOP class nor instance", tail, 0xC000, 0xC000},
      {"no SOP instance", ct + tail, 0xC000, 0xC000},
      {"another instance", ct + other + tail, 0xA900, 0xA900},
      {"another SOP class", Explicit(0x0008, 0x0016, "UI", UidValue("1.2.840.10008.5.1.4.1.1.4")) + instance + tail,
       0xA900, 0xA900},
      // Not hostile: blanks after a UID are read away, by every reader.
      {"the instance's UID padded with blanks", ct + Explicit(0x0008, 0x0018, "UI", UidValue(uid) + "  ") + tail,
       0x0000, 0x0000},
      // Only the data set's own UIDs count, not those of an item inside it.
      {"the command's UIDs only inside an earlier item", earlierItem + tail, 0xC000, 0xC000},
      {"the command's instance only inside an earlier item", earlierItem + ct + tail, 0xC000, 0xC000},
      {"another instance, the command's inside an earlier item", earlierItem + ct + other + tail, 0xA900, 0xA900},
      // A reader that honours the value's length reads the bytes after the NUL too.
      {"bytes after the UID's padding NUL",
       ct + Explicit(0x0008, 0x0018, "UI", uid + std::string(1, '\0') + "9") + tail, 0xA900, 0xA900},
      // Not hostile either: blanks before it are read away by every reader too.
      {"the instance's UID after blanks", ct + Explicit(0x0008, 0x0018, "UI", UidValue("  " + uid)) + tail, 0x0000,
       0x0000},
      // A blank inside is corrected away by the toolkit, not by every reader: written anew, the UID
      // is the command's; kept as it came, it is another.
      {"a blank inside the instance's UID", ct + Explicit(0x0008, 0x0018, "UI", UidValue(withBlank)) + tail, 0x0000,
       0xA900},
      // The same where values of odd length elsewhere leave the check to the toolkit's reading.
      {"a blank inside the instance's UID, values of odd length",
       ct + Explicit(0x0008, 0x0018, "UI", UidValue(withBlank)) + Explicit(0x0008, 0x0060, "CS", "CT ") +
           Explicit(0x0008, 0x0070, "LO", "ACME^") + tail,
       0x0000, 0xA900},
      // The file meta information's group inside the data set: other readers take it for the file's.
      {"group 0002 in the data set, big endian", meta("1.2.840.10008.1.2.2") + ct + instance + tail, 0xC000, 0xC000,
       "file meta information (group 0002)"},
      {"group 0002 in the data set, deflated", meta("1.2.840.10008.1.2.1.99") + ct + instance + tail, 0xC000, 0xC000,
       "file meta information (group 0002)"},
      // Written anew, the toolkit keeps the first of two and sorts; kept as it came, other readers
      // take the last one.
      {"a second SOP instance UID", ct + instance + other + tail, 0x0000, 0xC000, "elements out of ascending order"},
      {"a second SOP instance UID after the pixel data", ct + instance + tail + rows + pixels + other, 0x0000, 0xC000,
       "elements out of ascending order"},
      {"the SOP instance UID encoded as OB", ct + Explicit(0x0008, 0x0018, "OB", UidValue(uid)) + tail, 0xC000, 0xC000,
       "a SOP Class or SOP Instance UID not encoded as UI"},
      {"the SOP instance UID encoded as US", ct + Explicit(0x0008, 0x0018, "US", UidValue(uid)) + tail, 0xC000, 0xC000,
       "a SOP Class or SOP Instance UID not encoded as UI"},
      {"(0008,0000) of length 2", Explicit(0x0008, 0x0000, "UL", std::string("\x10\x00", 2)) + ct + instance + tail,
       0x0000, 0xC000, "a value of numbers whose length"},
      // (The element before it makes the data set's length even again, as the protocol wants.)
      {"Rows of length 3",
       ct + instance + tail + Explicit(0x0028, 0x0004, "CS", "MONOCHROME2") +
           Explicit(0x0028, 0x0010, "US", std::string("\x02\x00\x00", 3)),
       0x0000, 0xC000, "a value of numbers whose length"},
      // Kept as they came, these would be files other readers cannot open; received into memory
      // they are written anew in the standard's encoding (a representation unknown to the toolkit
      // as UN, a delimiter without its length).
      {"an unknown value representation",
       ct + instance + patientName + unknownRepresentation + Explicit(0x0020, 0x000d, "UI", UidValue(kHostileStudy)),
       0x0000, 0xC000, "a value representation outside the standard's"},
      {"an item delimiter with a length",
       ct + instance + sequenceOpen + Delimiter(0xe00d, 4) + Delimiter(0xe0dd) + tail, 0x0000, 0xC000,
       "a delimiter with a length"},
      {"an item left open by its sequence's end", ct + instance + sequenceOpen + Delimiter(0xe0dd) + tail, std::nullopt,
       0xC000, "a delimiter with a length or where it closes nothing"},
      {"an item longer than its sequence", ct + instance + itemPastItsSequence + tail, std::nullopt, 0xC000},
      // Nothing is wrong with the disk: the data set cannot be written in its own syntax.
      {"encapsulated pixel data in a native syntax",
       ct + instance + tail + Explicit(0x7fe0, 0x0010, "OB", "", 0xffffffffu) + Delimiter(0xe000, 0) +
           Delimiter(0xe000, 4) + "abcd" + Delimiter(0xe0dd),
       0xC000, 0xC000, "encapsulated pixel data under a native transfer syntax"},
  };
}

// The store server as a program, on a port and an output directory of its own.
struct StoreServer {
  TempDir out{"quillon-hostile-out"};
  TempDir logs{"quillon-hostile-log"};
  int port = 0;
  bool forks = false;  // a stop association would end only the child that serves it
  BackgroundProcess process;

  bool Start(std::vector<std::string> options) {
    port = PickFreePort();
    forks = std::find(options.begin(), options.end(), "--fork") != options.end();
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
    if (forks) {
      process.Stop();
      return;
    }
    RunOptions o;
    o.env = PeerEnvironment();
    RunProcess({"echoscu", "-aet", kStopAETitle, "-aec", kStopAETitle, "127.0.0.1", std::to_string(port)}, o);
    process.Wait(Seconds(10));
    process.Stop();
  }
};

// One C-STORE of the data set bytes in an association that proposes CT storage in `syntax`.
std::optional<uint16_t> StoreRaw(int port, Syntax syntax, const std::string& uid, const std::string& dataset,
                                 size_t fragment = 16000) {
  rawpeer::Session s;
  if (!s.Open(port, "HOSTILETEST", "KORVANTIS", {{1, kCT, {rawpeer::SyntaxUid(syntax)}}})) return std::nullopt;
  std::optional<uint16_t> status = s.Store(1, kCT, uid, dataset, fragment);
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
  // Deep nesting behind a representation that is no letters: the toolkit reads a two-byte length
  // for it (here 0) and parses the nesting that follows as elements; read with a reserved field and
  // a four-byte length, the nesting would pass as that element's value, parsed as it comes. (Where
  // the parts of the data set end decides how far the toolkit's parse gets: several part sizes.)
  for (bool bitPreserving : {false, true}) {
    const std::string uid = std::string("1.2.826.0.1.3680043.9.9999.16.11.") + (bitPreserving ? "2" : "1");
    rows.push_back(
        {std::string("deep nesting behind an unknown representation") + (bitPreserving ? ", +B" : ""), [=] {
           StoreServer server;
           ASSERT_TRUE(server.Start(bitPreserving ? std::vector<std::string>{"+B"} : std::vector<std::string>{}))
               << server.Output();
           const std::string good = rawpeer::Dataset(Syntax::ExplicitLittle, kCT, uid);
           ASSERT_EQ(StoreRaw(server.port, Syntax::ExplicitLittle, uid, good), std::optional<uint16_t>(0));
           const std::string earlier = ReadFile(server.File(uid));
           const std::string deep = rawpeer::Dataset(Syntax::ExplicitLittle, kCT, uid, kHostileDepth);
           // (0010,0010) "??" of length 0, then (0008,1115) and its nested items.
           const size_t nesting = deep.find(std::string("\x08\x00\x15\x11", 4));
           const std::string hostile =
               deep.substr(0, nesting) + std::string("\x10\x00\x10\x00??\0\0", 8) + deep.substr(nesting);
           for (size_t fragment : {1000, 1024, 4096, 16000}) {
             SCOPED_TRACE(fragment);
             EXPECT_EQ(StoreRaw(server.port, Syntax::ExplicitLittle, uid, hostile, fragment),
                       std::optional<uint16_t>(0xC000))
                 << server.Output();
             ASSERT_TRUE(server.process.Running()) << server.Output();
           }
           EXPECT_TRUE(server.Answers()) << server.Output();
           EXPECT_TRUE(ReadFile(server.File(uid)) == earlier) << "the earlier copy changed";
           ExpectNoForgedReceivedFileLine(server.Output(), server.out.Path());
           server.Stop();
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
  // (Three bytes: a PDU header the connection keeps until it is whole.)
  for (size_t sent : {size_t(3), size_t(10)})
    rows.push_back({"half an association request, " + std::to_string(sent) + " bytes", [sent] {
                      StoreServer server;
                      ASSERT_TRUE(server.Start({"-ta", "2"})) << server.Output();
                      rawpeer::Connection stalled;
                      ASSERT_TRUE(stalled.Connect(server.port));
                      const std::string request = rawpeer::AssociateRequest("HOSTILETEST", "KORVANTIS", {});
                      ASSERT_TRUE(stalled.Send(request.substr(0, sent)));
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

namespace {

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The copies of an instance under a receiver's folder (any file whose name holds its UID), and
// every temporary file left there.
std::map<std::string, std::string> CopiesOf(const std::string& dir, const std::string& uid) {
  std::map<std::string, std::string> copies;
  for (const std::string& path : ListFiles(dir))
    if (BaseName(path).find(uid) != std::string::npos) copies[path] = ReadFile(path);
  return copies;
}

std::vector<std::string> TemporaryFilesIn(const std::string& dir) {
  std::vector<std::string> left;
  for (const std::string& path : ListFiles(dir))
    if (BaseName(path).rfind(".korvantis-", 0) == 0) left.push_back(path);
  return left;
}

// The paths the received-file lines of `output` name that hold `uid`, made absolute against `dir`.
std::vector<std::string> AnnouncedCopiesOf(const std::string& output, const std::string& uid, const std::string& dir) {
  std::vector<std::string> paths;
  for (const std::string& line : Lines(output)) {
    if (line.rfind("DSCP::FR::<", 0) != 0 || line.find(uid) == std::string::npos) continue;
    std::string path = line.substr(11, line.size() - 12);
    if (path.rfind("./", 0) == 0) path = dir + path.substr(1);
    paths.push_back(path);
  }
  return paths;
}

// The copies kept at the end of each case, gathered for one run of the other reader, which must
// read every one of them as the command's instance of CT.
class KeptCopies {
 public:
  void Add(const std::string& label, const std::string& path, const std::string& uid) {
    const std::string name = "copy-" + std::to_string(expected_.size()) + ".dcm";
    EXPECT_TRUE(WriteFile(dir_.File(name), ReadFile(path))) << label;
    expected_[dir_.File(name)] = {label, uid};
  }
  void ExpectReadAsTheirInstances() {
    std::map<std::string, bool> seen;
    for (const OtherReading& r : ReadByAnotherReader({dir_.Path()})) {
      auto it = expected_.find(r.path);
      if (it == expected_.end()) {
        ADD_FAILURE() << "the other reader: " << r.path << " " << r.error;
        continue;
      }
      seen[r.path] = true;
      EXPECT_EQ(r.error, "") << it->second.first;
      EXPECT_EQ(r.sopClass, kCT) << it->second.first;
      EXPECT_EQ(r.sopInstance, it->second.second) << it->second.first << ": read as another instance";
    }
    for (const auto& e : expected_) EXPECT_TRUE(seen[e.first]) << e.second.first << ": not read";
  }

 private:
  TempDir dir_{"quillon-hostile-copies"};
  std::map<std::string, std::pair<std::string, std::string>> expected_;  // path: label, instance
};

struct ServerMode {
  const char* name;
  std::vector<std::string> options;
  bool bitPreserving;
};

void PrintTo(const ServerMode& mode, std::ostream* out) { *out << mode.name; }

class HostileStores : public ::testing::TestWithParam<ServerMode> {};

}  // namespace

// A store that fails, or that sends what must not be kept as it came, over a good earlier copy of
// the instance, in each of the store server's modes: the peer gets the case's status; after a
// failure the earlier copy stays byte for byte, no received-file line announces the failed object,
// and no file of it is left anywhere; after a success the copy the line names is the new one. The
// other reader reads every copy kept as the command's instance.
TEST_P(HostileStores, KeepTheEarlierCopyAndAnnounceNothing) {
  const ServerMode& mode = GetParam();
  KeptCopies kept;
  const std::string uid = "1.2.826.0.1.3680043.9.9999.16.20.1";
  for (const HostileDataset& h : HostileDatasets(uid)) {
    SCOPED_TRACE(std::string(h.name) + ", " + mode.name);
    const std::optional<uint16_t> expected = mode.bitPreserving ? h.bitPreservingStatus : h.normalStatus;
    StoreServer server;
    ASSERT_TRUE(server.Start(mode.options)) << server.Output();
    ASSERT_EQ(StoreRaw(server.port, Syntax::ExplicitLittle, uid, GoodDataset(uid)), std::optional<uint16_t>(0))
        << server.Output();
    const std::map<std::string, std::string> earlier = CopiesOf(server.out.Path(), uid);
    ASSERT_EQ(earlier.size(), 1u) << server.Output();
    ASSERT_EQ(AnnouncedCopiesOf(server.Output(), uid, server.out.Path()),
              std::vector<std::string>{earlier.begin()->first});

    // The store's line, if any, is out before the release is answered.
    EXPECT_EQ(StoreRaw(server.port, Syntax::ExplicitLittle, uid, h.bytes), expected) << server.Output();
    EXPECT_TRUE(server.Answers()) << server.Output();
    const std::string output = server.Output();
    const std::vector<std::string> announced = AnnouncedCopiesOf(output, uid, server.out.Path());
    EXPECT_EQ(TemporaryFilesIn(server.out.Path()), std::vector<std::string>{}) << output;
    if (h.why && expected == std::optional<uint16_t>(0xC000)) {
      EXPECT_THAT(output, ::testing::HasSubstr(std::string("storescp: Data set holds ") + h.why));
    }
    if (expected != std::optional<uint16_t>(0)) {
      EXPECT_TRUE(CopiesOf(server.out.Path(), uid) == earlier) << "the earlier copy changed\n" << output;
      EXPECT_EQ(announced.size(), 1u) << output;
      kept.Add(h.name, earlier.begin()->first, uid);
    } else {
      ASSERT_EQ(announced.size(), 2u) << output;
      EXPECT_TRUE(FileExists(announced[1])) << output;
      EXPECT_TRUE(Loads(announced[1]));
      kept.Add(h.name, announced[1], uid);
    }
    ExpectNoForgedReceivedFileLine(output, server.out.Path());
    server.Stop();
  }
  kept.ExpectReadAsTheirInstances();
}

INSTANTIATE_TEST_SUITE_P(Modes, HostileStores,
                         ::testing::Values(ServerMode{"normal", {}, false}, ServerMode{"fork", {"--fork"}, false},
                                           ServerMode{"sorted", {"-sd"}, false},
                                           ServerMode{"studies", {"-ss", "STUDY"}, false},
                                           ServerMode{"bitpreserving", {"+B"}, true}),
                         [](const ::testing::TestParamInfo<ServerMode>& info) { return std::string(info.param.name); });

namespace {

class HostileMovedObjects : public ::testing::TestWithParam<ServerMode> {};

}  // namespace

// The same in the move client's receiver: the archive sends a good copy of an instance in one move,
// and a hostile data set for it in the next.
TEST_P(HostileMovedObjects, KeepTheEarlierCopyAndAnnounceNothing) {
  const ServerMode& mode = GetParam();
  const std::string root = "1.2.826.0.1.3680043.9.9999.16.21";
  const std::string instance = root + ".999";  // the instance of the archive's raw data set
  KeptCopies kept;
  for (const HostileDataset& h : HostileDatasets(instance)) {
    SCOPED_TRACE(std::string(h.name) + ", " + mode.name);
    const std::optional<uint16_t> expected = mode.bitPreserving ? h.bitPreservingStatus : h.normalStatus;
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
      args.insert(args.end(), mode.options.begin(), mode.options.end());
      RunResult r = Korvantis(args, dir.Path());
      EXPECT_TRUE(archive.WaitDone());
      FakeMoveArchive::Seen seen = archive.Result();
      EXPECT_EQ(r.exitCode, exitCode) << r.output;
      if (seen.moves.size() == 1) statuses = seen.moves[0].storeStatuses;
      return r.output;
    };
    std::vector<uint16_t> statuses;
    const std::string first = move(GoodDataset(instance), statuses, 0);
    ASSERT_EQ(statuses, (std::vector<uint16_t>{0, 0}));
    const std::map<std::string, std::string> earlier = CopiesOf(dir.Path(), instance);
    ASSERT_EQ(earlier.size(), 1u) << first;
    ASSERT_EQ(AnnouncedCopiesOf(first, instance, dir.Path()), std::vector<std::string>{earlier.begin()->first})
        << first;

    // The archive counts the object completed: a move that did not store it is incomplete.
    const std::string output = move(h.bytes, statuses, expected == std::optional<uint16_t>(0) ? 0 : 3);
    std::vector<uint16_t> answered = {0};
    if (expected) answered.push_back(*expected);
    EXPECT_EQ(statuses, answered) << output;
    EXPECT_EQ(TemporaryFilesIn(dir.Path()), std::vector<std::string>{}) << output;
    ExpectNoForgedReceivedFileLine(output, dir.Path());
    const std::vector<std::string> announced = AnnouncedCopiesOf(output, instance, dir.Path());
    if (h.why && expected == std::optional<uint16_t>(0xC000)) {
      EXPECT_THAT(output, ::testing::HasSubstr(std::string("storescp: Data set holds ") + h.why));
    }
    if (expected != std::optional<uint16_t>(0)) {
      EXPECT_TRUE(CopiesOf(dir.Path(), instance) == earlier) << "the earlier copy changed\n" << output;
      EXPECT_EQ(announced, std::vector<std::string>{}) << output;
      kept.Add(h.name, earlier.begin()->first, instance);
    } else {
      ASSERT_EQ(announced.size(), 1u) << output;
      EXPECT_TRUE(Loads(announced[0]));
      kept.Add(h.name, announced[0], instance);
    }
  }
  kept.ExpectReadAsTheirInstances();
}

INSTANTIATE_TEST_SUITE_P(Modes, HostileMovedObjects,
                         ::testing::Values(ServerMode{"normal", {}, false}, ServerMode{"sorted", {"-sd"}, false},
                                           ServerMode{"bitpreserving", {"+B"}, true}),
                         [](const ::testing::TestParamInfo<ServerMode>& info) { return std::string(info.param.name); });

namespace {

// A bounded, seeded pass of random mutations over a valid store stream: after every input the
// server answers the next association; an input answered with a failure (or not at all) leaves
// the earlier copy as it was, byte for byte; every copy an input left in its place loads with the
// toolkit, and another reader opens it and reads it as the instance the command named; no broken or
// temporary file is left. (A few hundred inputs: well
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
  int unreadable = 0, readAsAnother = 0;
  for (const OtherReading& r : ReadByAnotherReader({kept.Path(), server.File(uid)})) {
    if (!r.error.empty()) {
      ++unreadable;
      ADD_FAILURE() << "kept, and another reader cannot open it: " << r.path << " " << r.error;
    } else if (r.sopClass != kCT || r.sopInstance != uid) {
      ++readAsAnother;
      ADD_FAILURE() << "kept, and another reader reads it as another instance: " << r.path << " " << r.sopClass << " "
                    << r.sopInstance;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "[ mutation ] " << mode << ": inputs tried " << tried << " (stored " << stored << ", refused " << refused
            << ", aborted " << aborted << "), crashes " << crashes << ", unanswered " << unanswered << ", copies kept "
            << keptVersions << ", kept broken for the toolkit " << brokenKept << ", kept unreadable by another reader "
            << unreadable << ", read by it as another instance " << readAsAnother
            << ", earlier copies replaced by a failed store " << replacedByFailure << ", " << seconds << " s"
            << std::endl;
  EXPECT_EQ(crashes, 0);
  EXPECT_EQ(unanswered, 0);
  EXPECT_EQ(brokenKept, 0);
  EXPECT_EQ(unreadable, 0);
  EXPECT_EQ(readAsAnother, 0);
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

namespace {

// The arrangements of PDV items in P-DATA-TF PDUs that the protocol allows (a PDU may carry several
// items, of one message or of several) and some it does not, each with the outcome every receiver
// owes it: the messages before the end are served (stored whole, or reported), and an
// arrangement that breaks the protocol ends the association with the reason, never with a crash,
// a lost or a forged file.
struct Message {
  std::string command, dataset;
};

// `bytes` in `pieces` fragments of growing lengths (the toolkit's walk over a PDU went astray
// where its items differ in length), each of an even length as the protocol wants.
std::vector<std::string> Cut(const std::string& bytes, int pieces) {
  std::vector<std::string> out;
  const size_t total = static_cast<size_t>(pieces * (pieces + 1) / 2);
  size_t from = 0;
  for (int i = 1; i <= pieces; ++i) {
    const size_t to =
        i == pieces ? bytes.size() : bytes.size() * static_cast<size_t>(i * (i + 1) / 2) / total & ~size_t(1);
    out.push_back(bytes.substr(from, to - from));
    from = to;
  }
  return out;
}

// The items of a command set (or a data set) in `pieces` fragments, the last one flagged.
std::string Items(uint8_t context, bool command, const std::string& bytes, int pieces) {
  std::string out;
  const std::vector<std::string> parts = Cut(bytes, pieces);
  for (size_t i = 0; i < parts.size(); ++i)
    out +=
        rawpeer::PdvItem(context, static_cast<uint8_t>((command ? 1 : 0) | (i + 1 == parts.size() ? 2 : 0)), parts[i]);
  return out;
}
std::string CommandItems(uint8_t context, const Message& m, int pieces) {
  return Items(context, true, m.command, pieces);
}
std::string DataItems(uint8_t context, const Message& m, int pieces) {
  return Items(context, false, m.dataset, pieces);
}

struct Arrangement {
  const char* name;
  int messages;  // the messages it sends
  std::function<std::string(uint8_t context, const std::vector<Message>&)> pdus;
  int served;           // how many of them are served
  const char* refusal;  // the reason the association ends (nullptr: it goes on)
};

std::vector<Arrangement> Arrangements() {
  using M = const std::vector<Message>&;
  auto pdu = [](const std::string& items) { return rawpeer::DataPduOf(items); };
  return {
      {"a command in two items and its data set in three, one PDU", 1,
       [=](uint8_t c, M m) { return pdu(CommandItems(c, m[0], 2) + DataItems(c, m[0], 3)); }, 1, nullptr},
      {"a command in three items in one PDU, its data set in two in another", 1,
       [=](uint8_t c, M m) { return pdu(CommandItems(c, m[0], 3)) + pdu(DataItems(c, m[0], 2)); }, 1, nullptr},
      {"two whole messages in one PDU", 2,
       [=](uint8_t c, M m) {
         return pdu(CommandItems(c, m[0], 1) + DataItems(c, m[0], 1) + CommandItems(c, m[1], 1) +
                    DataItems(c, m[1], 1));
       },
       2, nullptr},
      {"two messages in many items in one PDU", 2,
       [=](uint8_t c, M m) {
         return pdu(CommandItems(c, m[0], 2) + DataItems(c, m[0], 3) + CommandItems(c, m[1], 3) +
                    DataItems(c, m[1], 4));
       },
       2, nullptr},
      {"a whole message and the start of the next in one PDU", 2,
       [=](uint8_t c, M m) {
         const std::vector<std::string> next = Cut(m[1].command, 3);
         return pdu(CommandItems(c, m[0], 1) + DataItems(c, m[0], 2) + rawpeer::PdvItem(c, 1, next[0]) +
                    rawpeer::PdvItem(c, 1, next[1])) +
                pdu(rawpeer::PdvItem(c, 3, next[2]) + DataItems(c, m[1], 2));
       },
       2, nullptr},
      {"empty items inside a command and a data set", 1,
       [=](uint8_t c, M m) {
         const std::vector<std::string> command = Cut(m[0].command, 2), data = Cut(m[0].dataset, 2);
         return pdu(rawpeer::PdvItem(c, 1, command[0]) + rawpeer::PdvItem(c, 1, "") +
                    rawpeer::PdvItem(c, 3, command[1]) + rawpeer::PdvItem(c, 0, "") + rawpeer::PdvItem(c, 0, data[0]) +
                    rawpeer::PdvItem(c, 0, "")) +
                pdu(rawpeer::PdvItem(c, 2, data[1]));
       },
       1, nullptr},
      {"an item that overruns its PDU", 1,
       [=](uint8_t c, M m) {
         std::string command = CommandItems(c, m[0], 1);
         command[3] = static_cast<char>(command[3] + 8);  // its length, 8 more than its PDU holds
         return pdu(command) + pdu(DataItems(c, m[0], 1));
       },
       0, "a PDV item of length "},
      {"an item of length 1", 1,
       [=](uint8_t c, M m) {
         return pdu(std::string("\0\0\0\1", 4) + static_cast<char>(c) + CommandItems(c, m[0], 1) +
                    DataItems(c, m[0], 1));
       },
       0, "a PDV item of length 1,"},
      {"an item of length 0", 1,
       [=](uint8_t c, M m) {
         return pdu(std::string("\0\0\0\0", 4) + CommandItems(c, m[0], 1) + DataItems(c, m[0], 1));
       },
       0, "a PDV item of length 0,"},
      {"bytes at a PDU's end too few for an item", 1,
       [=](uint8_t c, M m) {
         return pdu(CommandItems(c, m[0], 1) + std::string("\0\0\0", 3)) + pdu(DataItems(c, m[0], 1));
       },
       0, "3 bytes at its end are too few for a PDV item"},
      {"a P-DATA-TF PDU without any item", 1,
       [=](uint8_t c, M m) { return pdu("") + pdu(CommandItems(c, m[0], 1) + DataItems(c, m[0], 1)); }, 0,
       "it holds no PDV item"},
      {"a data set item before any command", 1,
       [=](uint8_t c, M m) { return pdu(DataItems(c, m[0], 2) + CommandItems(c, m[0], 1) + DataItems(c, m[0], 1)); }, 0,
       "a data set fragment before its command set"},
      {"reserved bits in a message control header", 1,
       [=](uint8_t c, M m) { return pdu(rawpeer::PdvItem(c, 0x07, m[0].command) + DataItems(c, m[0], 1)); }, 0,
       "message control header 0x07 with reserved bits set"},
      {"a data set item inside a command set", 1,
       [=](uint8_t c, M m) {
         const std::vector<std::string> command = Cut(m[0].command, 2);
         return pdu(rawpeer::PdvItem(c, 1, command[0]) + DataItems(c, m[0], 1) + rawpeer::PdvItem(c, 3, command[1]));
       },
       0, "a data set fragment inside a command set"},
      {"a command item inside a data set", 1,
       [=](uint8_t c, M m) {
         const std::vector<std::string> data = Cut(m[0].dataset, 2);
         return pdu(CommandItems(c, m[0], 1) + rawpeer::PdvItem(c, 0, data[0]) + CommandItems(c, m[0], 1) +
                    rawpeer::PdvItem(c, 2, data[1]));
       },
       0, "a command fragment inside a data set"},
      {"an item of another presentation context inside a message", 1,
       [=](uint8_t c, M m) {
         const std::vector<std::string> command = Cut(m[0].command, 2);
         return pdu(rawpeer::PdvItem(c, 1, command[0]) + rawpeer::PdvItem(static_cast<uint8_t>(c + 2), 3, command[1]) +
                    DataItems(c, m[0], 1));
       },
       0, "a fragment of presentation context "},
      {"a whole message, then an item that overruns the PDU", 2,
       [=](uint8_t c, M m) {
         std::string bad = CommandItems(c, m[1], 1);
         bad[2] = 1;  // 64 KB more than there is
         return pdu(CommandItems(c, m[0], 2) + DataItems(c, m[0], 2) + bad);
       },
       1, "a PDV item of length "},
  };
}

const char* kRefusalPrefix = "KORVANTIS: P-DATA-TF PDU refused: ";

// The instance of the store server's (or the move receiver's) message `i` of arrangement `row`.
std::string ArrangedInstance(const std::string& root, size_t row, int i) {
  return root + "." + std::to_string(row + 1) + "." + std::to_string(i + 1);
}

std::vector<Message> ArrangedStores(const std::string& root, size_t row, int count, uint16_t messageId) {
  std::vector<Message> stores;
  for (int i = 0; i < count; ++i) {
    const std::string uid = ArrangedInstance(root, row, i);
    stores.push_back({rawpeer::StoreCommand(static_cast<uint16_t>(messageId + i), kCT, uid),
                      rawpeer::Dataset(Syntax::ExplicitLittle, kCT, uid)});
  }
  return stores;
}

// Whether the file holds the instance whole: the toolkit loads it, with the instance's UID and
// the patient ID the raw peer sends.
bool HoldsInstance(const std::string& path, const std::string& uid) {
  if (!Loads(path)) return false;
  DcmFileFormat file;
  OFString instance, patient;
  return file.loadFile(path.c_str()).good() &&
         file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, instance).good() && instance == uid.c_str() &&
         file.getDataset()->findAndGetOFString(DCM_PatientID, patient).good() && patient == "RAWPEER";
}

}  // namespace

// The store server in each of its ways of receiving: every arrangement in an association of its
// own, one server for them all.
TEST(HostilePeers, EveryArrangementOfPdvItemsInTheStoreServer) {
  const std::vector<Arrangement> arrangements = Arrangements();
  const std::vector<std::pair<std::string, std::vector<std::string>>> modes = {
      {"normal", {}}, {"+B", {"+B"}}, {"--fork", {"--fork"}}};
  for (size_t m = 0; m < modes.size(); ++m) {
    SCOPED_TRACE(modes[m].first);
    StoreServer server;
    ASSERT_TRUE(server.Start(modes[m].second)) << server.Output();
    const std::string root = "1.2.826.0.1.3680043.9.9999.35." + std::to_string(m + 1);
    std::vector<std::string> expectedFiles;
    int refusals = 0;
    for (size_t row = 0; row < arrangements.size(); ++row) {
      const Arrangement& a = arrangements[row];
      SCOPED_TRACE(a.name);
      rawpeer::Session s;
      ASSERT_TRUE(
          s.Open(server.port, "HOSTILETEST", "KORVANTIS", {{1, kCT, {rawpeer::SyntaxUid(Syntax::ExplicitLittle)}}}))
          << server.Output();
      ASSERT_TRUE(s.connection.Send(a.pdus(1, ArrangedStores(root, row, a.messages, 1))));
      for (int i = 0; i < a.served; ++i) {
        std::string response;
        if (!s.connection.ReadCommand(response, Seconds(30))) {
          ADD_FAILURE() << "store " << i << " not answered\n" << server.Output();
          break;
        }
        EXPECT_EQ(rawpeer::CommandValue(response, 0x0900), std::optional<uint16_t>(0)) << server.Output();
        expectedFiles.push_back("CT." + ArrangedInstance(root, row, i) + ".dcm");
      }
      if (a.refusal) {
        ++refusals;
        std::string response;
        EXPECT_FALSE(s.connection.ReadCommand(response, Seconds(30))) << "answered\n" << server.Output();
        EXPECT_TRUE(s.connection.WaitClosed(Seconds(30))) << server.Output();
        EXPECT_TRUE(server.process.WaitForOutput(std::string(kRefusalPrefix) + a.refusal, Seconds(10)))
            << server.Output();
        EXPECT_EQ(CountOccurrences(server.Output(), kRefusalPrefix), refusals) << server.Output();
      } else {
        EXPECT_TRUE(s.Release()) << server.Output();
      }
      ASSERT_TRUE(server.process.Running()) << server.Output();
      EXPECT_THAT(server.Output(), ::testing::Not(::testing::HasSubstr("Sanitizer"))) << server.Output();
    }
    // Served after every arrangement, the last one too; with --fork, the children are done once
    // their files and lines are there.
    EXPECT_TRUE(server.Answers()) << server.Output();
    EXPECT_TRUE(WaitUntil([&] { return CountOccurrences(server.Output(), "DSCP::FR::") >= int(expectedFiles.size()); },
                          Seconds(30)));
    std::vector<std::string> files = FilesIn(server.out.Path());
    std::sort(files.begin(), files.end());
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(files, expectedFiles) << server.Output();
    for (size_t row = 0; row < arrangements.size(); ++row)
      for (int i = 0; i < arrangements[row].served; ++i)
        EXPECT_TRUE(HoldsInstance(server.File(ArrangedInstance(root, row, i)), ArrangedInstance(root, row, i)))
            << arrangements[row].name << ", store " << i;
    EXPECT_EQ(CountOccurrences(server.Output(), "DSCP::FR::"), int(expectedFiles.size())) << server.Output();
    ExpectNoForgedReceivedFileLine(server.Output(), server.out.Path());
    server.Stop();
  }
}

// Seeded random arrangements a peer may send: one to four stores an association, every command
// set and data set in one to five items, the items put into PDUs at random; all are stored.
TEST(HostilePeers, RandomArrangementsOfPdvItemsAreAllStored) {
  StoreServer server;
  ASSERT_TRUE(server.Start({})) << server.Output();
  std::mt19937 random(35);
  const std::string root = "1.2.826.0.1.3680043.9.9999.35.9";
  int stored = 0;
  for (size_t association = 0; association < 20; ++association) {
    SCOPED_TRACE("association " + std::to_string(association));
    const int count = 1 + static_cast<int>(random() % 4);
    std::vector<std::string> items;
    for (const Message& m : ArrangedStores(root, association, count, 1)) {
      items.push_back(CommandItems(1, m, 1 + static_cast<int>(random() % 5)));
      items.push_back(DataItems(1, m, 1 + static_cast<int>(random() % 5)));
    }
    // Each message's items one by one, then PDUs of one to six items.
    std::vector<std::string> single;
    for (const std::string& group : items)
      for (size_t pos = 0; pos < group.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(group.data() + pos);
        const size_t length = 4 + (size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3]);
        single.push_back(group.substr(pos, length));
        pos += length;
      }
    std::string stream;
    for (size_t i = 0; i < single.size();) {
      std::string body;
      for (size_t n = 1 + random() % 6; n > 0 && i < single.size(); --n) body += single[i++];
      stream += rawpeer::DataPduOf(body);
    }
    rawpeer::Session s;
    ASSERT_TRUE(
        s.Open(server.port, "HOSTILETEST", "KORVANTIS", {{1, kCT, {rawpeer::SyntaxUid(Syntax::ExplicitLittle)}}}));
    ASSERT_TRUE(s.connection.Send(stream));
    for (int i = 0; i < count; ++i) {
      std::string response;
      ASSERT_TRUE(s.connection.ReadCommand(response, Seconds(30))) << server.Output();
      EXPECT_EQ(rawpeer::CommandValue(response, 0x0900), std::optional<uint16_t>(0));
      const std::string uid = ArrangedInstance(root, association, i);
      EXPECT_TRUE(HoldsInstance(server.File(uid), uid));
      ++stored;
    }
    EXPECT_TRUE(s.Release()) << server.Output();
  }
  EXPECT_EQ(FilesIn(server.out.Path()).size(), size_t(stored));
  EXPECT_THAT(server.Output(), ::testing::Not(::testing::HasSubstr(kRefusalPrefix)));
  server.Stop();
}

// The move client's receiver: the archive sends each arrangement on the sub-association.
TEST(HostilePeers, EveryArrangementOfPdvItemsInTheMoveReceiver) {
  const std::vector<Arrangement> arrangements = Arrangements();
  const std::string root = "1.2.826.0.1.3680043.9.9999.35.20";
  for (size_t row = 0; row < arrangements.size(); ++row) {
    const Arrangement& a = arrangements[row];
    SCOPED_TRACE(a.name);
    TempDir dir;
    const int receivePort = PickFreePort();
    FakeMoveArchive::Options o;
    o.destinationPort = receivePort;
    o.objects = 0;
    o.rawBytesOnSub = [&](uint8_t context, uint16_t messageId) {
      return a.pdus(context, ArrangedStores(root, row, a.messages, messageId));
    };
    o.rawBytesAnswers = a.messages;
    FakeMoveArchive archive(o);
    RunResult r =
        Korvantis(FakeMoveArgs(archive, {"-v", "-fe", ".dcm", "--port", std::to_string(receivePort)}), dir.Path());
    ASSERT_TRUE(archive.WaitDone());
    FakeMoveArchive::Seen seen = archive.Result();
    // A refused arrangement costs the sub-association it came on: the move did not bring everything.
    EXPECT_EQ(r.exitCode, a.refusal ? 3 : 0) << r.output;
    ASSERT_EQ(seen.moves.size(), 1u) << seen.error << r.output;
    EXPECT_EQ(seen.moves[0].storeStatuses, std::vector<uint16_t>(size_t(a.served), 0)) << r.output;
    std::vector<std::string> expected, files = FilesIn(dir.Path());
    for (int i = 0; i < a.served; ++i) {
      const std::string uid = ArrangedInstance(root, row, i);
      expected.push_back("CT." + uid + ".dcm");
      EXPECT_TRUE(HoldsInstance(dir.File(expected.back()), uid)) << r.output;
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, expected) << r.output;
    EXPECT_EQ(CountOccurrences(r.output, "DSCP::FR::"), a.served) << r.output;
    if (a.refusal)
      EXPECT_THAT(r.output, ::testing::HasSubstr(std::string(kRefusalPrefix) + a.refusal));
    else
      EXPECT_THAT(r.output, ::testing::Not(::testing::HasSubstr(kRefusalPrefix)));
    EXPECT_THAT(r.output, ::testing::Not(::testing::HasSubstr("Sanitizer")));
    ExpectNoForgedReceivedFileLine(r.output, dir.Path());
  }
}

// The find client: the archive sends each arrangement as pending responses (their identifiers as
// data sets), then its final response.
TEST(HostilePeers, EveryArrangementOfPdvItemsInTheFindClient) {
  for (const Arrangement& a : Arrangements()) {
    SCOPED_TRACE(a.name);
    FindScript script;
    script.rawPendingBytes = [&](uint8_t context, uint16_t messageId) {
      std::vector<Message> responses;
      for (int i = 0; i < a.messages; ++i)
        responses.push_back({rawpeer::FindResponseCommand(messageId, kFindModel, 0xFF00, true),
                             rawpeer::Dataset(Syntax::ExplicitLittle, kFindModel, "1.2.3." + std::to_string(i + 1))});
      return a.pdus(context, responses);
    };
    RunResult r = FindAgainst(script);
    for (int i = 1; i <= a.served; ++i)
      EXPECT_THAT(r.output, ::testing::HasSubstr("RESPONSE: " + std::to_string(i) + " (Pending)\r\n"));
    EXPECT_THAT(r.output, ::testing::Not(::testing::HasSubstr("RESPONSE: " + std::to_string(a.served + 1) + " ")));
    if (a.refusal) {
      EXPECT_EQ(r.exitCode, 3) << r.output;
      EXPECT_THAT(r.output, ::testing::HasSubstr(std::string(kRefusalPrefix) + a.refusal));
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.output;
      EXPECT_THAT(r.output, ::testing::Not(::testing::HasSubstr(kRefusalPrefix)));
    }
    EXPECT_THAT(r.output, ::testing::Not(::testing::HasSubstr("Sanitizer")));
  }
}
