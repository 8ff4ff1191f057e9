// Storage of received objects: names, safety of peer values, sorting, time names, bit-preserving
// writes and the failures of one exchange. Real DCMTK storescu peers against the server's parts
// assembled in this process.
#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include "identity.h"
#include "service/tests/store_server_fixture.h"

using namespace testsupport;
using storetest::CapturedOutput;
using storetest::CountOccurrences;
using storetest::InProcessServer;

namespace {

// Every test starts from these settings, flat names with the ".dcm" extension in the given
// directory, and changes only the storage fields it tests.
StoreServerSettings ServerIn(const std::string& dir) {
  StoreServerSettings s;
  s.storage.outputDirectory = dir;
  s.storage.extension = ".dcm";
  return s;
}

// The defaults (study date 20240102, patient PID001, explicit little endian) are the values the
// sorted paths below expect. The path is returned even if writing failed, which is reported
// through EXPECT, so a bad source file shows up as a failed test rather than an aborted one.
std::string MakeCt(const TempDir& src, const std::string& name, const std::string& uid,
                   const std::string& studyDate = "20240102", const std::string& patientId = "PID001",
                   Xfer xfer = Xfer::ExplicitLittle) {
  TestObject spec;
  spec.instanceUid = uid;
  spec.studyDate = studyDate;
  spec.patientId = patientId;
  spec.transferSyntax = xfer;
  std::string path = src.File(name);
  std::string error;
  EXPECT_TRUE(WriteDicom(spec, path, &error)) << error;
  return path;
}

// The files follow the address, so storescu sends them in the order given; the time-name tests
// depend on that order to match files to names.
std::vector<std::string> StoreScu(const std::vector<std::string>& files) {
  std::vector<std::string> argv = {"storescu", "-aet", "TESTSCU", "-aec", "KORVANTIS", "127.0.0.1", "PORT"};
  argv.insert(argv.end(), files.begin(), files.end());
  return argv;
}

// stat follows symbolic links, so a link to a directory also counts; a missing path gives false.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// The table expects empty values, "." and "..", any value that begins with a dot, and any value
// holding a path separator, quote, colon, wildcard, pipe, angle bracket, control character or DEL
// to be refused, while an inner space ("A B") is allowed.
TEST(StoreServerNaming, PeerValuesNeverLeaveTheDirectoryNorHide) {
  struct Case {
    const char* value;
    bool usable;
  } cases[] = {
      {"PID001", true}, {"20240102", true}, {"A B", true},    {"", false},     {".", false},
      {"..", false},    {".hidden", false}, {"a/b", false},   {"a\\b", false}, {"x\"y", false},
      {"a:b", false},   {"a*b", false},     {"a?b", false},   {"a|b", false},  {"<a>", false},
      {"a\tb", false},  {"a\x01", false},   {"a\x7f", false}, {"..a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(UsableNameValue(c.value), c.usable) << "value '" << c.value << "'";

  // These expectations show each character other than a digit or a dot becoming one underscore, so
  // the length is kept: "1.2/../x" (eight characters) gives "1.2_..__". The ".." survives, but
  // with no separator left it cannot climb out of a directory.
  EXPECT_EQ(UidForFileName("1.2.840.10008.5"), "1.2.840.10008.5");
  EXPECT_EQ(UidForFileName("1.2/../x"), "1.2_..__");
  EXPECT_EQ(UidForFileName("1.2\\3 4"), "1.2_3_4");

  // A missing date becomes XXXXXXXX and an unusable patient value becomes NOID, while an empty
  // modality is kept as an empty path component.
  EXPECT_EQ(SortedDirectory("/d", "CT", "20240102", "PID001"), "/d/CT/20240102/PID001");
  EXPECT_EQ(SortedDirectory("/d", "CT", "", "../../etc"), "/d/CT/XXXXXXXX/NOID");
  EXPECT_EQ(SortedDirectory("/d", "", "2024", "P"), "/d//2024/P");
  // The CT image storage class gives the prefix "CT". A class the server does not know gives the
  // text "(null)".
  EXPECT_EQ(NamePrefixOf("1.2.840.10008.5.1.4.1.1.2"), "CT");
  EXPECT_EQ(NamePrefixOf("1.2.3.4.5.6.7"), "(null)");
}

// The result is an errno value: EEXIST when the target exists, with both files left as they were,
// and 0 after a move.
TEST(StoreServerNaming, MoveNeverReplacesAnExistingFile) {
  TempDir dir;
  WriteFile(dir.File("a"), "new");
  WriteFile(dir.File("b"), "old");
  EXPECT_EQ(MoveWithoutReplacing(dir.File("a"), dir.File("b")), EEXIST);
  EXPECT_EQ(ReadFile(dir.File("b")), "old");
  EXPECT_TRUE(FileExists(dir.File("a")));
  EXPECT_EQ(MoveWithoutReplacing(dir.File("a"), dir.File("c")), 0);
  EXPECT_EQ(ReadFile(dir.File("c")), "new");
}

// The two objects use different transfer syntaxes, and each must be stored as CT.<uid>.dcm with
// its data set unchanged.
TEST(StoreServerStorage, DefaultNamesKeepContentAndAnnounceEachFileOnce) {
  TempDir src, out, logs;
  const std::string a = MakeCt(src, "a.dcm", "1.2.826.0.1.3680043.2.1.1");
  const std::string b = MakeCt(src, "b.dcm", "1.2.826.0.1.3680043.2.1.2", "20240102", "PID001", Xfer::ImplicitLittle);
  InProcessServer server(ServerIn(out.Path()));
  CapturedOutput captured(logs.File("server.log"));
  // The capture is restored before its text is read, so that text holds everything the server
  // logged during the exchange.
  RunResult peer = server.Serve(StoreScu({a, b}), 1, logs.File("peer.log"));
  captured.Restore();
  const std::string text = captured.Text();
  ASSERT_EQ(peer.exitCode, 0) << peer.output;

  for (const auto& [file, uid] : {std::pair{a, std::string("1.2.826.0.1.3680043.2.1.1")},
                                  std::pair{b, std::string("1.2.826.0.1.3680043.2.1.2")}}) {
    const std::string stored = out.File("CT." + uid + ".dcm");
    ASSERT_TRUE(FileExists(stored)) << text;
    EXPECT_EQ(storetest::CanonicalDataset(stored), storetest::CanonicalDataset(file));
    // Each stored file is announced by exactly one line, DSCP::FR::<full path>, ending in CR LF.
    // The total count below rules out any further announcement, such as one for a temporary file.
    EXPECT_EQ(CountOccurrences(text, "DSCP::FR::<" + stored + ">\r\n"), 1) << text;
    EXPECT_EQ(storetest::MetaText(stored, DCM_ImplementationClassUID), kImplementationClassUID);
    EXPECT_EQ(storetest::MetaText(stored, DCM_ImplementationVersionName), kImplementationVersionName);
  }
  EXPECT_EQ(CountOccurrences(text, "DSCP::FR::"), 2) << text;
  // Nothing else in the directory: no temporary file is left behind.
  EXPECT_EQ(ListFiles(out.Path()).size(), 2u);
}

// The source is explicit little endian, the syntax the stored meta is expected to name, so the
// data set bytes can be compared with the sent file one for one.
TEST(StoreServerStorage, BitPreservingKeepsTheDataSetBytesAndWritesItsOwnMeta) {
  TempDir src, out, logs;
  const std::string a = MakeCt(src, "a.dcm", "1.2.826.0.1.3680043.2.2.1");
  StoreServerSettings s = ServerIn(out.Path());
  s.storage.bitPreserving = true;
  InProcessServer server(s);
  CapturedOutput captured(logs.File("server.log"));
  RunResult peer = server.Serve(StoreScu({a}), 1, logs.File("peer.log"));
  captured.Restore();
  ASSERT_EQ(peer.exitCode, 0) << peer.output;

  const std::string stored = out.File("CT.1.2.826.0.1.3680043.2.2.1.dcm");
  ASSERT_TRUE(FileExists(stored)) << captured.Text();
  const std::string sent = storetest::BytesAfterMeta(a);
  // An empty result would make the comparison below pass without proving anything.
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(storetest::BytesAfterMeta(stored) == sent) << "data set bytes differ";
  EXPECT_EQ(storetest::MetaText(stored, DCM_ImplementationClassUID), kImplementationClassUID);
  // Bit-preserving storage carries its own version name in the meta, and the source title is the
  // calling title storescu used.
  EXPECT_EQ(storetest::MetaText(stored, DCM_ImplementationVersionName), kBitPreservingVersionName);
  EXPECT_EQ(storetest::MetaText(stored, DCM_SourceApplicationEntityTitle), "TESTSCU");
  EXPECT_EQ(storetest::MetaText(stored, DCM_TransferSyntaxUID), UID_LittleEndianExplicitTransferSyntax);
  EXPECT_EQ(storetest::MetaText(stored, DCM_MediaStorageSOPInstanceUID), "1.2.826.0.1.3680043.2.2.1");
  EXPECT_EQ(CountOccurrences(captured.Text(), "DSCP::FR::<" + stored + ">\r\n"), 1);
}

// Each case traces one rule. An empty date or "2024:01" (it has a colon) gives XXXXXXXX. "a/b",
// "..", a quote, a leading dot or a backslash in the patient value gives NOID.
TEST(StoreServerStorage, SortingByModalityDateAndPatient) {
  TempDir src, out, logs;
  struct Case {
    const char* uid;
    const char* date;
    const char* patientId;
    const char* expected;  // relative to the output directory
  } cases[] = {
      {"1.2.3.10.1", "20240102", "PID001", "CT/20240102/PID001/1.2.3.10.1.dcm"},
      {"1.2.3.10.2", "", "PID002", "CT/XXXXXXXX/PID002/1.2.3.10.2.dcm"},
      {"1.2.3.10.3", "20240103", "a/b", "CT/20240103/NOID/1.2.3.10.3.dcm"},
      {"1.2.3.10.4", "20240103", "..", "CT/20240103/NOID/1.2.3.10.4.dcm"},
      {"1.2.3.10.5", "20240103", "x\"y", "CT/20240103/NOID/1.2.3.10.5.dcm"},
      {"1.2.3.10.6", "20240103", ".hidden", "CT/20240103/NOID/1.2.3.10.6.dcm"},
      {"1.2.3.10.7", "20240103", "A\\B", "CT/20240103/NOID/1.2.3.10.7.dcm"},
      {"1.2.3.10.8", "2024:01", "P8", "CT/XXXXXXXX/P8/1.2.3.10.8.dcm"},
  };
  std::vector<std::string> files;
  for (const Case& c : cases) files.push_back(MakeCt(src, std::string(c.uid) + ".src", c.uid, c.date, c.patientId));

  StoreServerSettings s = ServerIn(out.Path());
  s.storage.sortIntoSubdirectories = true;
  InProcessServer server(s);
  // A file that already sits in the output directory before any object arrives.
  WriteFile(out.File("marker"), "x");
  CapturedOutput captured(logs.File("server.log"));
  RunResult peer = server.Serve(StoreScu(files), 1, logs.File("peer.log"));
  captured.Restore();
  const std::string text = captured.Text();
  ASSERT_EQ(peer.exitCode, 0) << peer.output;

  for (const Case& c : cases) {
    const std::string path = out.Path() + "/" + c.expected;
    EXPECT_TRUE(FileExists(path)) << c.expected << "\n" << text;
    EXPECT_EQ(CountOccurrences(text, "DSCP::FR::<" + path + ">"), 1) << c.expected;
  }
  // The content of the sorted copy is checked on the first case only; the other cases check path
  // and announcement.
  EXPECT_EQ(storetest::CanonicalDataset(out.Path() + "/" + cases[0].expected),
            storetest::CanonicalDataset(files.front()));
  // Nothing was made outside the output directory's sorted tree.
  for (const std::string& f : ListFiles(out.Path())) EXPECT_EQ(f.rfind(out.Path() + "/", 0), 0u) << f;
  // If the slash in "a/b" had been taken as a separator, this directory would exist under the date
  // directory.
  EXPECT_FALSE(IsDirectory(out.Path() + "/CT/20240103/a"));
}

// The same instance sent again (its demographics corrected) replaces its sorted copy in one step,
// and the line names the sorted path; nothing stays at the flat name. Objects that only share a
// time stamp are different objects: the second one stays flat.
TEST(StoreServerStorage, AResentInstanceReplacesItsSortedCopy) {
  TempDir src;
  // Both write paths run in a fresh output directory, sharing only the source files.
  for (bool bitPreserving : {false, true}) {
    SCOPED_TRACE(bitPreserving ? "bit-preserving" : "normal");
    TempDir out, logs;
    TestObject first;
    first.instanceUid = "1.2.3.15.1";
    first.studyDate = "20240102";
    first.patientId = "PID015";
    first.patientName = "WRONG^NAME";
    TestObject corrected = first;
    corrected.patientName = "RIGHT^NAME";
    const std::string a = src.File("first.dcm"), b = src.File("corrected.dcm");
    ASSERT_TRUE(WriteDicom(first, a));
    ASSERT_TRUE(WriteDicom(corrected, b));

    StoreServerSettings s = ServerIn(out.Path());
    s.storage.sortIntoSubdirectories = true;
    s.storage.bitPreserving = bitPreserving;
    InProcessServer server(s);
    CapturedOutput captured(logs.File("server.log"));
    ASSERT_EQ(server.Serve(StoreScu({a}), 1, logs.File("peer1.log")).exitCode, 0);
    ASSERT_EQ(server.Serve(StoreScu({b}), 1, logs.File("peer2.log")).exitCode, 0);
    captured.Restore();
    const std::string text = captured.Text();

    // As expected here, bit-preserving storage does not take the date and patient from the object,
    // so it sorts under XXXXXXXX/NOID.
    const std::string sorted =
        out.Path() + (bitPreserving ? "/CT/XXXXXXXX/NOID/1.2.3.15.1.dcm" : "/CT/20240102/PID015/1.2.3.15.1.dcm");
    // The tree holds exactly one file: the corrected object replaced the first one at its sorted
    // path, and nothing was left at a flat name.
    EXPECT_EQ(ListFiles(out.Path()), std::vector<std::string>{sorted}) << text;
    EXPECT_EQ(storetest::CanonicalDataset(sorted), storetest::CanonicalDataset(b));
    // Both exchanges announce the sorted path, so the second announcement names the replaced copy,
    // not a temporary or flat file.
    EXPECT_EQ(CountOccurrences(text, "DSCP::FR::<" + sorted + ">\r\n"), 2) << text;
    EXPECT_EQ(CountOccurrences(text, "DSCP::FR::"), 2) << text;
  }

  // Time names: two objects of one millisecond have the same sorted name.
  TempDir out, logs;
  const std::string x = MakeCt(src, "x.dcm", "1.2.3.15.2"), y = MakeCt(src, "y.dcm", "1.2.3.15.3");
  StoreServerSettings s = ServerIn(out.Path());
  s.storage.sortIntoSubdirectories = true;
  s.storage.naming = FileNaming::Time;
  // The fixed time, 2024-01-02 03:04:05 and 6 ms, becomes the name 20240102030405006. The second
  // object gets the same sorted name, so it is kept flat as 20240102030405006_0000.CT.dcm rather
  // than replacing the first.
  InProcessServer server(s, [] { return LocalTime{2024, 1, 2, 3, 4, 5, 6}; });
  CapturedOutput captured(logs.File("server.log"));
  ASSERT_EQ(server.Serve(StoreScu({x, y}), 1, logs.File("peer.log")).exitCode, 0);
  captured.Restore();
  const std::string sorted = out.Path() + "/CT/20240102/PID001/20240102030405006.dcm";
  const std::string flat = out.File("20240102030405006_0000.CT.dcm");
  EXPECT_EQ(ListFiles(out.Path()), (std::vector<std::string>{flat, sorted})) << captured.Text();
  EXPECT_EQ(storetest::CanonicalDataset(sorted), storetest::CanonicalDataset(x));
  EXPECT_EQ(storetest::CanonicalDataset(flat), storetest::CanonicalDataset(y));
}

// Only a file of the instance's own is replaced at its sorted path: a symbolic link or a directory
// standing there (made by someone else) stays as it is, and the object keeps its flat name.
TEST(StoreServerStorage, AResentInstanceNeverReplacesALinkOrADirectoryAtItsSortedPath) {
  TempDir src, outside;
  const std::string victim = outside.File("victim");
  WriteFile(victim, "not yours");
  struct Case {
    const char* what;
    const char* uid;
    // plant puts something at the exact sorted path before the object arrives. check then confirms
    // it is untouched.
    std::function<void(const std::string& sortedPath)> plant;
    std::function<void(const std::string& sortedPath)> check;
  } cases[] = {
      {"a symbolic link", "1.2.3.16.1",
       [&](const std::string& at) { ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0); },
       [&](const std::string& at) {
         struct stat st {};
         ASSERT_EQ(lstat(at.c_str(), &st), 0);
         EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
         // Nothing was written through the link into the file outside the output directory.
         EXPECT_EQ(ReadFile(victim), "not yours");
       }},
      {"a directory", "1.2.3.16.2",
       [&](const std::string& at) {
         ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
         WriteFile(at + "/inside", "kept");
       },
       [&](const std::string& at) {
         EXPECT_TRUE(IsDirectory(at));
         EXPECT_EQ(ReadFile(at + "/inside"), "kept");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir out, logs;
    const std::string file = MakeCt(src, std::string(c.uid) + ".src", c.uid);
    // The sorted directory is made first so plant can put its entry at the exact path the server
    // would use.
    const std::string sortedDir = out.Path() + "/CT/20240102/PID001";
    ASSERT_TRUE(MakeDirs(sortedDir));
    const std::string sorted = sortedDir + "/" + c.uid + ".dcm";
    c.plant(sorted);

    StoreServerSettings s = ServerIn(out.Path());
    s.storage.sortIntoSubdirectories = true;
    InProcessServer server(s);
    CapturedOutput captured(logs.File("server.log"));
    ASSERT_EQ(server.Serve(StoreScu({file}), 1, logs.File("peer.log")).exitCode, 0);
    captured.Restore();
    const std::string text = captured.Text();

    c.check(sorted);
    // Since the sorted path is occupied, the object is expected under its flat name CT.<uid>.dcm,
    // announced once and nowhere else.
    const std::string flat = out.File(std::string("CT.") + c.uid + ".dcm");
    EXPECT_EQ(storetest::CanonicalDataset(flat), storetest::CanonicalDataset(file)) << text;
    EXPECT_EQ(CountOccurrences(text, "DSCP::FR::<" + flat + ">\r\n"), 1) << text;
    EXPECT_EQ(CountOccurrences(text, "DSCP::FR::"), 1) << text;
  }
}

TEST(StoreServerStorage, TimeNamesCountCollisionsAndNeverReplaceAFile) {
  TempDir src, out, logs;
  std::vector<std::string> files;
  for (int i = 1; i <= 4; ++i)
    files.push_back(MakeCt(src, std::to_string(i) + ".dcm", "1.2.3.20." + std::to_string(i)));
  LocalTime first{2024, 1, 2, 3, 4, 5, 6};
  LocalTime second{2024, 1, 2, 3, 4, 5, 7};
  // The clock is copied by value, so the count is shared through a pointer, and every copy sees
  // calls made through the others. The first three calls return 6 ms and later calls 7 ms; the
  // expectations assume one call per object.
  auto calls = std::make_shared<int>(0);
  ::Clock clock = [=] { return (*calls)++ < 3 ? first : second; };
  // An older file under the name the fourth object would get.
  WriteFile(out.File("20240102030405007.CT.dcm"), "older");

  StoreServerSettings s = ServerIn(out.Path());
  s.storage.naming = FileNaming::Time;
  InProcessServer server(s, clock);
  CapturedOutput captured(logs.File("server.log"));
  RunResult peer = server.Serve(StoreScu(files), 1, logs.File("peer.log"));
  captured.Restore();
  ASSERT_EQ(peer.exitCode, 0) << peer.output;

  // Object 1 takes the plain name. Objects 2 and 3 collide with it and get _0000 and _0001. Object
  // 4, at 7 ms, finds the older file at its plain name and gets 20240102030405007_0000.
  const char* expected[] = {"20240102030405006.CT.dcm", "20240102030405006_0000.CT.dcm",
                            "20240102030405006_0001.CT.dcm", "20240102030405007_0000.CT.dcm"};
  for (int i = 0; i < 4; ++i) {
    const std::string path = out.File(expected[i]);
    ASSERT_TRUE(FileExists(path)) << expected[i] << "\n" << captured.Text();
    EXPECT_EQ(storetest::CanonicalDataset(path), storetest::CanonicalDataset(files[i])) << expected[i];
    EXPECT_EQ(CountOccurrences(captured.Text(), "DSCP::FR::<" + path + ">"), 1);
  }
  EXPECT_EQ(ReadFile(out.File("20240102030405007.CT.dcm")), "older");
}

// A directory holding the target name makes the write fail. The peer gets an OutOfResources
// refusal, and the next association is still served.
TEST(StoreServerStorage, UnwritableTargetAnswersOutOfResourcesAndServerGoesOn) {
  TempDir src, out, logs;
  const std::string a = MakeCt(src, "a.dcm", "1.2.3.30.1");
  const std::string b = MakeCt(src, "b.dcm", "1.2.3.30.2");
  ASSERT_TRUE(MakeDirs(out.File("CT.1.2.3.30.1.dcm")));  // the name is taken by a directory
  InProcessServer server(ServerIn(out.Path()));
  CapturedOutput captured(logs.File("server.log"));
  // -v makes storescu print the refusal status the first check looks for.
  RunResult first =
      server.Serve({"storescu", "-v", "-aec", "KORVANTIS", "127.0.0.1", "PORT", a}, 1, logs.File("peer1.log"));
  RunResult second = server.Serve(StoreScu({b}), 1, logs.File("peer2.log"));
  captured.Restore();
  const std::string text = captured.Text();

  EXPECT_NE(first.output.find("Refused: OutOfResources"), std::string::npos) << first.output;
  EXPECT_NE(text.find("storescp: Cannot write image file: " + out.File("CT.1.2.3.30.1.dcm") + "\r\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(IsDirectory(out.File("CT.1.2.3.30.1.dcm")));
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_TRUE(FileExists(out.File("CT.1.2.3.30.2.dcm")));
  // Only the good file (the blocking directory is no file): no temporary file left.
  EXPECT_EQ(ListFiles(out.Path()).size(), 1u);
}

// Inside the braces the good server stores the object and is destroyed, with its capture, before
// the aborting server is built.
TEST(StoreServerStorage, FailedExchangeKeepsTheEarlierCopy) {
  TempDir src, logs;
  const std::string a = MakeCt(src, "a.dcm", "1.2.3.40.1");
  for (bool bitPreserving : {false, true}) {
    TempDir out;
    const std::string stored = out.File("CT.1.2.3.40.1.dcm");
    {
      InProcessServer good(ServerIn(out.Path()));
      CapturedOutput captured(logs.File("good.log"));
      ASSERT_EQ(good.Serve(StoreScu({a}), 1, logs.File("peer.log")).exitCode, 0);
    }
    const std::string before = ReadFile(stored);
    ASSERT_FALSE(before.empty());

    StoreServerSettings s = ServerIn(out.Path());
    // With abortAfter the exchange fails: the peer exits non-zero, a failure is logged, and
    // nothing is announced. The earlier copy must be byte for byte unchanged, with no second file
    // beside it.
    s.storage.abortAfter = true;
    s.storage.bitPreserving = bitPreserving;
    InProcessServer aborting(s);
    CapturedOutput captured(logs.File("abort.log"));
    RunResult peer = aborting.Serve(StoreScu({a}), 1, logs.File("peer2.log"));
    captured.Restore();
    const std::string text = captured.Text();
    EXPECT_NE(peer.exitCode, 0) << (bitPreserving ? "bit-preserving" : "normal");
    EXPECT_NE(text.find("storescp: Store SCP Failed:"), std::string::npos) << text;
    EXPECT_EQ(CountOccurrences(text, "DSCP::FR::"), 0) << text;
    EXPECT_EQ(ReadFile(stored), before) << (bitPreserving ? "bit-preserving" : "normal");
    EXPECT_EQ(ListFiles(out.Path()).size(), 1u);
  }
}

namespace {

// A store client that aborts its association once the first piece of the data set is on the wire.
struct AbortingClient {
  int port;
  std::string file;
  OFCondition result;

  // DIMSE_storeUser calls this while it sends the data set. The first call in the Progressing
  // state aborts the association under the send, so the server receives only part of the object.
  static void OnProgress(void* self, T_DIMSE_StoreProgress* progress, T_DIMSE_C_StoreRQ*) {
    auto* client = static_cast<AbortingClient*>(self);
    if (progress->state == DIMSE_StoreProgressing && client->assoc) {
      ASC_abortAssociation(client->assoc);
    }
  }

  // The test fills this struct in declaration order (port, file, result, assoc), so moving this
  // field changes what those braces set.
  T_ASC_Association* assoc = nullptr;

  void Run() {
    T_ASC_Network* net = nullptr;
    ASC_initializeNetwork(NET_REQUESTOR, 0, 30, &net);
    T_ASC_Parameters* params = nullptr;
    // Presentation context 1 is offered for CT storage in explicit little endian only, and the
    // same id 1 is passed to DIMSE_storeUser below.
    ASC_createAssociationParameters(&params, 16384);
    ASC_setAPTitles(params, "ABORTER", "KORVANTIS", NULL);
    std::string peer = "127.0.0.1:" + std::to_string(port);
    ASC_setPresentationAddresses(params, "localhost", peer.c_str());
    const char* xfer[] = {UID_LittleEndianExplicitTransferSyntax};
    ASC_addPresentationContext(params, 1, UID_CTImageStorage, xfer, 1);
    // If the association is refused, nothing is sent and result keeps the failure. The association
    // and network are released either way.
    result = ASC_requestAssociation(net, params, &assoc);
    if (result.good()) {
      DcmFileFormat ff;
      ff.loadFile(file.c_str());
      T_DIMSE_C_StoreRQ req;
      // The request is zeroed so every field not set here is empty or zero.
      memset(&req, 0, sizeof req);
      req.MessageID = 1;
      OFStandard::strlcpy(req.AffectedSOPClassUID, UID_CTImageStorage, sizeof req.AffectedSOPClassUID);
      OFString uid;
      ff.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
      OFStandard::strlcpy(req.AffectedSOPInstanceUID, uid.c_str(), sizeof req.AffectedSOPInstanceUID);
      req.DataSetType = DIMSE_DATASET_PRESENT;
      req.Priority = DIMSE_PRIORITY_MEDIUM;
      T_DIMSE_C_StoreRSP rsp;
      DcmDataset* detail = nullptr;
      // This is a blocking send with this object as the progress callback's context. Its result is
      // kept, but the test judges only the server's side.
      result =
          DIMSE_storeUser(assoc, 1, &req, NULL, ff.getDataset(), OnProgress, this, DIMSE_BLOCKING, 0, &rsp, &detail);
      // Any status detail the response brought is owned here and freed.
      delete detail;
    }
    ASC_destroyAssociation(&assoc);
    ASC_dropNetwork(&net);
  }
};

}  // namespace

TEST(StoreServerStorage, PeerAbortMidObjectLeavesNoFileAndServerGoesOn) {
  TempDir src, logs;
  TestObject big;
  big.instanceUid = "1.2.3.50.1";
  big.rows = 1024;
  big.columns = 1024;  // 2 MB: many pieces on the wire
  ASSERT_TRUE(WriteDicom(big, src.File("big.dcm")));
  const std::string small = MakeCt(src, "small.dcm", "1.2.3.50.2");

  for (bool bitPreserving : {false, true}) {
    SCOPED_TRACE(bitPreserving ? "bit-preserving" : "normal");
    TempDir out;
    StoreServerSettings s = ServerIn(out.Path());
    s.storage.bitPreserving = bitPreserving;
    // Verbose output is on; the checks below look for "Association Aborted" in the server log.
    s.storage.verbose = true;
    InProcessServer server(s);
    CapturedOutput captured(logs.File("server.log"));
    AbortingClient client{server.port(), src.File("big.dcm"), EC_Normal, nullptr};
    // The client runs on its own thread while ServeOne handles its one association on this thread.
    // join waits for the client to release its resources.
    std::thread peer([&] { client.Run(); });
    server.ServeOne();
    peer.join();
    RunResult next = server.Serve(StoreScu({small}), 1, logs.File("peer2.log"));
    captured.Restore();
    const std::string text = captured.Text();
    EXPECT_NE(text.find("storescp: Store SCP Failed:"), std::string::npos) << text;
    EXPECT_NE(text.find("Association Aborted"), std::string::npos) << text;
    // The partial object leaves no file. The count below also rules out a leftover temporary file;
    // only the small object, sent afterwards, is stored.
    EXPECT_FALSE(FileExists(out.File("CT.1.2.3.50.1.dcm")));
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_TRUE(FileExists(out.File("CT.1.2.3.50.2.dcm"))) << text;
    EXPECT_EQ(ListFiles(out.Path()).size(), 1u);
  }
}

TEST(StoreServerStorage, OutputDirectoryThatGoesAwayIsReportedAndServingGoesOn) {
  TempDir src, base, logs;
  const std::string a = MakeCt(src, "a.dcm", "1.2.3.60.1");
  const std::string b = MakeCt(src, "b.dcm", "1.2.3.60.2");
  const std::string out = base.File("out");
  ASSERT_TRUE(MakeDirs(out));
  InProcessServer server(ServerIn(out));
  // The directory is removed after the server is built, so whatever checks the server makes at
  // construction have already passed.
  ASSERT_EQ(rmdir(out.c_str()), 0);  // as when a removable disk or a share goes away
  CapturedOutput captured(logs.File("server.log"));
  RunResult first =
      server.Serve({"storescu", "-v", "-aec", "KORVANTIS", "127.0.0.1", "PORT", a}, 1, logs.File("peer1.log"));
  // The directory is made again before the second association, which must then store normally.
  ASSERT_TRUE(MakeDirs(out));
  RunResult second = server.Serve(StoreScu({b}), 1, logs.File("peer2.log"));
  captured.Restore();
  const std::string text = captured.Text();
  EXPECT_NE(first.output.find("Refused: OutOfResources"), std::string::npos) << first.output;
  EXPECT_NE(text.find("storescp: Cannot write image file: " + out + "/CT.1.2.3.60.1.dcm\r\n"), std::string::npos)
      << text;
  EXPECT_EQ(second.exitCode, 0) << second.output;
  // Only the second object is stored; the refused first one left nothing behind.
  EXPECT_EQ(ListFiles(out), std::vector<std::string>{out + "/CT.1.2.3.60.2.dcm"});
}
