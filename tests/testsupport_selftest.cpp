// The test harness's own tests: the run's peers answer and move where the env file says, generated
// data goes through real archives, and the process runner and port picker keep their promises.
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <csignal>
#include <cstdlib>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// findscu at the given level; returns its output (the answers are printed to stderr).
RunResult FindScu(int port, const std::string& calledAe, const std::vector<std::string>& keys) {
  // Builds a study-root query (-S) from TESTSCU to calledAe on the loopback host, then appends
  // each key as its own "-k" pair so findscu treats it as one query attribute.
  std::vector<std::string> argv = {"findscu", "-S",     "-aet",    "TESTSCU",
                                   "-aec",    calledAe, kLoopback, std::to_string(port)};
  for (const std::string& k : keys) {
    argv.push_back("-k");
    argv.push_back(k);
  }
  // The second field of RunOptions is the child's environment list, the same form as options.env
  // below, and the last field is the time limit, so a peer that never answers fails the test after
  // 30 seconds.
  return RunProcess(argv, RunOptions{{}, {"TCP_NODELAY=1"}, {}, Seconds(30)});
}

// Counts occurrences that do not overlap, because the search resumes after each whole match:
// Count("aaaa", "aa") is 2, not 3.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += what.size()) ++n;
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Process runner

TEST(RunProcess, ExitCodesAndSignals) {
  struct Case {
    const char* script;
    int exitCode;
  };
  // A script that kills its own shell should be reported the way shells report it, 128 plus the
  // signal number: TERM 15 gives 143, KILL 9 gives 137, SEGV 11 gives 139.
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"kill -TERM $$", 128 + 15},
      {"kill -KILL $$", 128 + 9},
      {"kill -SEGV $$", 128 + 11},
  };
  for (const Case& c : cases) {
    RunResult r = RunProcess({"sh", "-c", c.script});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.script;
    // These scripts finish by themselves, so none of them may be flagged as timed out.
    EXPECT_FALSE(r.timedOut) << c.script;
  }
}

TEST(RunProcess, OnePipeKeepsTheWritingOrder) {
  // By default stdout and stderr share one pipe, so the output must keep the order in which the
  // script wrote the lines, not group them by stream.
  RunResult r = RunProcess({"sh", "-c", "echo out1; echo err1 >&2; echo out2; echo err2 >&2"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "out1\nerr1\nout2\nerr2\n");

  // With splitStdout the streams are read apart and their relative order is no longer fixed, so
  // the combined output is checked only by its total size.
  RunOptions split;
  split.splitStdout = true;
  r = RunProcess({"sh", "-c", "echo out1; echo err1 >&2; echo out2"}, split);
  EXPECT_EQ(r.stdoutText, "out1\nout2\n");
  EXPECT_EQ(r.stderrText, "err1\n");
  EXPECT_EQ(r.output.size(), r.stdoutText.size() + r.stderrText.size());
}

TEST(RunProcess, StdinEnvironmentAndDirectory) {
  // More than a pipe holds, so the runner must write and read at the same time.
  std::string big(300000, 'x');
  RunOptions in;
  in.stdinText = big;
  // cat echoes its stdin back, so the output must equal the 300000 input bytes exactly.
  RunResult r = RunProcess({"cat"}, in);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, big);

  TempDir dir;
  RunOptions options;
  options.cwd = dir.Path();
  // An entry written as "NAME=value" sets a variable, and one with a leading "-" removes it. The
  // value with a space must reach the shell as a single word, and HOME must be absent, so
  // ${HOME-unset} prints "unset".
  options.env = {"QUILLON_SELFTEST=one two", "-HOME"};
  r = RunProcess({"sh", "-c", "pwd; echo \"[$QUILLON_SELFTEST]\"; echo \"[${HOME-unset}]\""}, options);
  // pwd printing the temporary directory shows that cwd was applied before the program started.
  EXPECT_EQ(r.output, dir.Path() + "\n[one two]\n[unset]\n");

  // Without stdin text the child reads end-of-file at once instead of hanging.
  r = RunProcess({"cat"}, RunOptions{{}, {}, {}, Seconds(10)});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.timedOut);
}

TEST(RunProcess, TimeoutKillsAndMissingProgramIsReported) {
  auto start = Clock::now();
  // sleep would run for 30 seconds, so finishing well under 5 seconds with exit code 137 (128 + 9)
  // shows the runner killed it with SIGKILL once the 0.3 second limit passed.
  RunResult r = RunProcess({"sleep", "30"}, RunOptions{{}, {}, {}, Seconds(0.3)});
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.exitCode, 128 + 9);
  EXPECT_LT(Seconds(Clock::now() - start).count(), 5.0);

  // A program that cannot be started is reported with 127, the shell's "not found" code, and the
  // error text must carry the system's reason.
  r = RunProcess({"/nonexistent/quillon-no-such-program"});
  EXPECT_EQ(r.exitCode, 127);
  EXPECT_NE(r.error.find("No such file"), std::string::npos) << r.error;

  // A working directory that does not exist also ends in 127, and the error must name the
  // directory so the cause can be seen.
  r = RunProcess({"true"}, RunOptions{"/nonexistent-dir", {}, {}, Seconds(5)});
  EXPECT_EQ(r.exitCode, 127);
  EXPECT_NE(r.error.find("/nonexistent-dir"), std::string::npos) << r.error;
}

TEST(RunProcess, GrandchildHoldingThePipeDoesNotBlock) {
  TempDir dir;
  auto start = Clock::now();
  // "$0" is the pid file path, because sh -c gives its first extra argument to $0. The background
  // sleep keeps the output pipe open, so the runner has to return when the direct child exits with
  // 4 instead of waiting 20 seconds for end-of-file.
  RunResult r = RunProcess({"sh", "-c", "echo started; sleep 20 & echo $! > \"$0\"; exit 4", dir.File("pid")},
                           RunOptions{{}, {}, {}, Seconds(30)});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.output, "started\n");
  EXPECT_LT(Seconds(Clock::now() - start).count(), 5.0);
  // The grandchild outlives the test, so its pid is read back from the file and the process is
  // killed here.
  const pid_t grandchild = std::atoi(ReadFile(dir.File("pid")).c_str());
  ASSERT_GT(grandchild, 0);
  ::kill(grandchild, SIGKILL);
}

TEST(BackgroundProcess, WaitForOutputStopAndExitCode) {
  TempDir dir;
  BackgroundProcess p;
  // exec replaces the shell with sleep, so Stop's SIGTERM reaches the sleeping process directly.
  // The "ready" line is written to stderr, so the log file must capture stderr.
  ASSERT_TRUE(p.Start({"sh", "-c", "echo ready >&2; exec sleep 30"}, dir.File("log")));
  EXPECT_TRUE(p.WaitForOutput("ready", Seconds(10)));
  EXPECT_TRUE(p.Running());
  // 143 is 128 + 15, which shows the process ended from SIGTERM.
  EXPECT_EQ(p.Stop(), 128 + 15);
  EXPECT_FALSE(p.Running());
  EXPECT_EQ(p.Stop(), 128 + 15);  // a second stop just reports

  // A child that ends without the text: WaitForOutput gives up at its end, not at the deadline.
  BackgroundProcess q;
  ASSERT_TRUE(q.Start({"sh", "-c", "echo other; exit 5"}, dir.File("log2")));
  auto start = Clock::now();
  // The child exits after printing other text, so WaitForOutput has to notice the exit and return
  // false long before its 20 second deadline.
  EXPECT_FALSE(q.WaitForOutput("ready", Seconds(20)));
  EXPECT_LT(Seconds(Clock::now() - start).count(), 10.0);
  // Wait still reports the real exit code after the process has already ended.
  EXPECT_EQ(q.Wait(Seconds(5)), 5);

  BackgroundProcess missing;
  // For a program that cannot be run, Start fails and Error holds the reason.
  EXPECT_FALSE(missing.Start({"/nonexistent/quillon-no-such-program"}, dir.File("log3")));
  EXPECT_FALSE(missing.Error().empty());
}

// ---------------------------------------------------------------------------------------------
// Ports, locks, JSON

TEST(PickFreePort, DistinctInRangeAndListenable) {
  std::set<int> ports;
  // Forty picks must all fall in 10000..32000, and a set insert that fails means the same port was
  // handed out twice.
  for (int i = 0; i < 40; ++i) {
    int port = PickFreePort();
    ASSERT_GE(port, 10000);
    ASSERT_LE(port, 32000);
    EXPECT_TRUE(ports.insert(port).second) << "port " << port << " given twice";
  }
  // When shared peers are running, no picked port may collide with a port from the env file.
  if (const PeersInfo* peers = SharedPeers()) {
    for (const char* key : {"ORTHANC_PORT", "ARCHIVE_PORT", "MOVEDEST_PORT", "KORVASAET_PORT"}) {
      EXPECT_EQ(ports.count(peers->Port(key)), 0u) << key;
    }
  }
  // Each one can really be listened on now.
  for (int port : ports) {
    // Binding and listening on loopback proves each port was really free. PortAcceptsConnections
    // must then see this listener before the socket is closed.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << port;
    EXPECT_EQ(::listen(fd, 1), 0) << port;
    EXPECT_TRUE(PortAcceptsConnections(port)) << port;
    ::close(fd);
  }
}

TEST(SharedPeers, LockAeIsExclusiveAcrossProcesses) {
  QUILLON_REQUIRE_PEERS(peers);
  // The lock is a file named after the AE inside LOCK_DIR, so a separate process can test it with
  // flock.
  const std::string file = peers.Get("LOCK_DIR") + "/SELFTEST.lock";
  {
    auto lock = peers.LockAe("SELFTEST");
    // While the lock object is in scope, a non-blocking flock from another process must fail with
    // 1. Once the scope ends the lock is released and the same command succeeds.
    EXPECT_EQ(RunProcess({"flock", "-n", file, "true"}).exitCode, 1);
  }
  EXPECT_EQ(RunProcess({"flock", "-n", file, "true"}).exitCode, 0);
}

TEST(Json, ParsesOrthancAnswersAndRejectsBrokenText) {
  auto j = Json::Parse(R"({"ID": "ab-1", "Count": 3, "List": ["x", "y\"z", "\u00e9"], "Ok": true, "N": null})");
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["ID"].Str(), "ab-1");
  EXPECT_EQ((*j)["Count"].Num(), 3);
  EXPECT_EQ((*j)["List"].Strings(), (std::vector<std::string>{"x", "y\"z", "\xc3\xa9"}));
  EXPECT_TRUE((*j)["Ok"].Bool());
  EXPECT_TRUE((*j)["N"].IsNull());
  // Lookups on a missing key give a null value that can be indexed again, so a chained lookup
  // yields null rather than failing.
  EXPECT_TRUE((*j)["Missing"]["Deeper"].IsNull());
  // Each input is rejected for a different reason: empty text, an unclosed object, a trailing
  // comma, a missing colon, text after the value, and an unterminated string.
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "[1] x", "\"open"}) {
    EXPECT_FALSE(Json::Parse(bad)) << bad;
  }
}

// ---------------------------------------------------------------------------------------------
// Generated data

TEST(WriteDicom, WritesWhatWasAskedInEachTransferSyntax) {
  struct Case {
    SopKind kind;
    Xfer xfer;
    E_TransferSyntax expected;
    int bits;
  };
  // Each case pairs the requested syntax with the DCMTK syntax the file must load as. The 16-bit
  // big-endian cases are the ones where byte swapping of pixel data matters.
  const Case cases[] = {
      {SopKind::CT, Xfer::ImplicitLittle, EXS_LittleEndianImplicit, 16},
      {SopKind::MR, Xfer::ExplicitLittle, EXS_LittleEndianExplicit, 16},
      {SopKind::SecondaryCapture, Xfer::ExplicitBig, EXS_BigEndianExplicit, 8},
      {SopKind::CT, Xfer::ExplicitBig, EXS_BigEndianExplicit, 16},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    TestObject spec;
    spec.kind = c.kind;
    spec.transferSyntax = c.xfer;
    spec.bitsAllocated = c.bits;
    spec.patientName = "DOE^JOHN PAUL";
    spec.patientId = "ID 42";
    // The empty sex must still be written as a zero-length element rather than left out, as
    // checked further down.
    spec.patientSex = "";
    // 6 rows by 5 columns is 30 pixels, which is 60 bytes at 16 bits and 30 bytes at 8 bits.
    spec.rows = 6;
    spec.columns = 5;
    spec.instanceNumber = 7;
    spec.extra = {{"BodyPartExamined", "HEAD"}};
    const std::string file = dir.File("f" + std::to_string(n++) + ".dcm");
    std::string error;
    ASSERT_TRUE(WriteDicom(spec, file, &error)) << error;

    DcmFileFormat ff;
    ASSERT_TRUE(ff.loadFile(file.c_str()).good());
    DcmDataset* ds = ff.getDataset();
    // getOriginalXfer gives the syntax the file was read in, so it shows what WriteDicom actually
    // wrote.
    EXPECT_EQ(ds->getOriginalXfer(), c.expected);
    OFString v;
    ds->findAndGetOFString(DCM_PatientName, v);
    EXPECT_EQ(v, "DOE^JOHN PAUL");
    ds->findAndGetOFString(DCM_PatientID, v);
    EXPECT_EQ(v, "ID 42");
    ds->findAndGetOFString(DCM_SOPClassUID, v);
    EXPECT_EQ(std::string(v.c_str()), SopClassUid(c.kind));
    ds->findAndGetOFString(DCM_BodyPartExamined, v);
    EXPECT_EQ(v, "HEAD");
    DcmElement* sex = nullptr;
    ASSERT_TRUE(ds->findAndGetElement(DCM_PatientSex, sex).good()) << "empty attribute must be present";
    EXPECT_EQ(sex->getLength(), 0u);
    DcmElement* pixels = nullptr;
    ASSERT_TRUE(ds->findAndGetElement(DCM_PixelData, pixels).good());
    EXPECT_EQ(pixels->getLength(), c.bits == 16 ? 60u : 30u);
    if (c.bits == 16) {
      const Uint16* data = nullptr;
      ASSERT_TRUE(ds->findAndGetUint16Array(DCM_PixelData, data).good());
      // Byte order survives: pixel (1,0) of instance 7 is 7 + 77.
      EXPECT_EQ(data[1], 7 + 77);
    }
  }
  // Of the values shown, only 8 and 16 bits allocated are accepted, so 12 must make WriteDicom
  // fail.
  TestObject bad;
  bad.bitsAllocated = 12;
  EXPECT_FALSE(WriteDicom(bad, dir.File("bad.dcm")));
  TestObject unknown;
  // An unknown keyword in extra makes WriteDicom fail, and the error text must name the keyword.
  unknown.extra = {{"NoSuchKeyword", "1"}};
  std::string error;
  EXPECT_FALSE(WriteDicom(unknown, dir.File("bad2.dcm"), &error));
  EXPECT_NE(error.find("NoSuchKeyword"), std::string::npos);
}

// Leaves bits allocated at its default, so 512 x 512 pixels at 2 bytes each gives 524288 bytes,
// which is 512 KiB.
TEST(WriteDicom, BenchmarkSizedImageIs512KB) {
  TempDir dir;
  TestObject spec;
  spec.rows = 512;
  spec.columns = 512;
  ASSERT_TRUE(WriteDicom(spec, dir.File("big.dcm")));
  DcmFileFormat ff;
  ASSERT_TRUE(ff.loadFile(dir.File("big.dcm").c_str()).good());
  DcmElement* pixels = nullptr;
  ASSERT_TRUE(ff.getDataset()->findAndGetElement(DCM_PixelData, pixels).good());
  EXPECT_EQ(pixels->getLength(), 512u * 512u * 2u);
}

TEST(Gendicom, WritesSeriesAndRefusesBadUsage) {
  TempDir dir;
  // With --count 3 the last argument is a directory that receives three files. They share the
  // given series UID, and their instance numbers start at 5.
  RunResult r = RunProcess({GENDICOM_BIN, "--kind", "mr", "--patient-name", "ROE^ANN MARIE", "--xfer", "implicit",
                            "--series-uid", "2.25.77", "--instance-number", "5", "--count", "3", dir.File("series")});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::vector<std::string> files = ListFiles(dir.File("series"));
  ASSERT_EQ(files.size(), 3u);
  std::set<std::string> uids;
  for (size_t i = 0; i < files.size(); ++i) {
    DcmFileFormat ff;
    ASSERT_TRUE(ff.loadFile(files[i].c_str()).good());
    DcmDataset* ds = ff.getDataset();
    EXPECT_EQ(ds->getOriginalXfer(), EXS_LittleEndianImplicit);
    OFString v;
    ds->findAndGetOFString(DCM_SeriesInstanceUID, v);
    EXPECT_EQ(v, "2.25.77");
    ds->findAndGetOFString(DCM_InstanceNumber, v);
    // The i-th file listed is expected to carry instance number 5 + i, so this relies on ListFiles
    // returning the files in creation order.
    EXPECT_EQ(v, std::to_string(5 + i).c_str());
    ds->findAndGetOFString(DCM_PatientName, v);
    EXPECT_EQ(v, "ROE^ANN MARIE");
    ds->findAndGetOFString(DCM_SOPInstanceUID, v);
    uids.insert(v.c_str());
  }
  // Three distinct SOP instance UIDs show that each file got its own UID even though they share a
  // series.
  EXPECT_EQ(uids.size(), 3u);

  // These are usage errors: no arguments, an unknown kind, a non-numeric row count, an unknown
  // option, --set without "=", and two output paths.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--kind", "xray", dir.File("a.dcm")},
      {"--rows", "many", dir.File("a.dcm")},
      {"--bogus", dir.File("a.dcm")},
      {"--set", "NoEquals", dir.File("a.dcm")},
      {dir.File("a.dcm"), dir.File("b.dcm")},
  };
  for (std::vector<std::string> args : bad) {
    args.insert(args.begin(), GENDICOM_BIN);
    r = RunProcess(args);
    EXPECT_EQ(r.exitCode, 2) << Describe(args) << "\n" << r.output;
    EXPECT_NE(r.output.find("usage:"), std::string::npos) << Describe(args);
  }
  // None of the refused calls may have written its output file.
  EXPECT_FALSE(FileExists(dir.File("a.dcm")));
  // A well-formed --set with an unknown keyword is not a usage error, so it fails with 1 instead
  // of 2.
  r = RunProcess({GENDICOM_BIN, "--set", "NoSuchKeyword=1", dir.File("c.dcm")});
  EXPECT_EQ(r.exitCode, 1) << r.output;
}

TEST(TestIds, UniqueAndValidForDicom) {
  TestIds a, b;
  EXPECT_NE(a.patientId, b.patientId);
  EXPECT_NE(a.uidRoot, b.uidRoot);
  EXPECT_LE(a.patientId.size(), 14u);  // fits a 16-character SH even with the study set's suffix
  // Uid appends the given suffix to the root, and the result must stay within the 64-character
  // limit of a DICOM UID.
  EXPECT_LE(a.Uid("99.99.99").size(), 64u);
  EXPECT_EQ(a.uidRoot.find_first_not_of("0123456789."), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The shared peers

TEST(SharedPeers, EachAnswersEcho) {
  QUILLON_REQUIRE_PEERS(peers);
  // Each peer must answer a verification request under its own AE title. Orthanc must also answer
  // over HTTP, and each listed AE must have a move destination port.
  EXPECT_TRUE(Echo(peers.OrthancPort(), peers.OrthancAet()));
  EXPECT_TRUE(Echo(peers.MovedestPort(), "MOVEDEST"));
  EXPECT_TRUE(Echo(peers.ArchivePort(), peers.ArchiveAet()));
  EXPECT_TRUE(OrthancClient(peers).Get("/system").ok());
  for (const char* ae : {"KORVANTIS", "KORVASAET", "TESTSCU"}) EXPECT_GT(peers.MoveDestinationPort(ae), 0) << ae;
}

TEST(SharedPeers, UploadedFileIsFoundByFindscu) {
  QUILLON_REQUIRE_PEERS(peers);
  TestIds ids;
  TempDir dir;
  TestObject spec;
  spec.patientId = ids.patientId;
  spec.patientName = ids.patientId + "^JANE MARY";
  spec.studyUid = ids.Uid("1");
  spec.seriesUid = ids.Uid("1.1");
  spec.instanceUid = ids.Uid("1.1.1");
  spec.studyDescription = "Upload check";
  ASSERT_TRUE(WriteDicom(spec, dir.File("one.dcm")));
  OrthancClient orthanc(peers);
  std::string error;
  ASSERT_FALSE(orthanc.Upload(dir.File("one.dcm"), &error).empty()) << error;
  // Orthanc's own index must list exactly one instance for the fresh patient ID before the DICOM
  // query is tried.
  EXPECT_EQ(orthanc.Find("Instance", {{"PatientID", ids.patientId}}).size(), 1u);

  RunResult r = FindScu(peers.OrthancPort(), peers.OrthancAet(),
                        {"QueryRetrieveLevel=STUDY", "PatientID=" + ids.patientId, "PatientName", "StudyInstanceUID",
                         "StudyDescription"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // findscu prints one "Find Response:" per match, so exactly one means the study was found once.
  // Its name and UID must appear in the answer.
  EXPECT_EQ(Count(r.output, "Find Response:"), 1u) << r.output;
  EXPECT_NE(r.output.find(ids.patientId + "^JANE MARY"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(spec.studyUid), std::string::npos) << r.output;

  // After the patient is deleted, the same study-level query must find nothing.
  EXPECT_EQ(orthanc.DeletePatient(ids.patientId), 1);
  r = FindScu(peers.OrthancPort(), peers.OrthancAet(),
              {"QueryRetrieveLevel=STUDY", "PatientID=" + ids.patientId, "StudyInstanceUID"});
  EXPECT_EQ(Count(r.output, "Find Response:"), 0u) << r.output;
}

TEST(SharedPeers, StudySetIsInBothArchivesAndMovesToMovedest) {
  QUILLON_REQUIRE_PEERS(peers);
  TestIds ids;
  TempDir dir;
  StudySet set;
  std::string error;
  // Generates a study set under this run's IDs, loads it, and expects 2 patients with 8 files in
  // all.
  ASSERT_TRUE(LoadStudySet(peers, ids, dir.Path(), &set, &error)) << error;
  ASSERT_EQ(set.patients.size(), 2u);
  EXPECT_EQ(set.Files().size(), 8u);

  struct Archive {
    int port;
    std::string aet;
  };
  for (const Archive& a :
       {Archive{peers.OrthancPort(), peers.OrthancAet()}, Archive{peers.ArchivePort(), peers.ArchiveAet()}}) {
    SCOPED_TRACE(a.aet);
    RunResult r = FindScu(a.port, a.aet,
                          {"QueryRetrieveLevel=SERIES", "StudyInstanceUID=" + set.patients[0].studies[0].uid,
                           "SeriesInstanceUID", "Modality"});
    // The first patient's first study is expected to hold two series in each archive.
    EXPECT_EQ(Count(r.output, "Find Response:"), 2u) << r.output;

    // Move the second patient's CT series to MOVEDEST; its files arrive under their UIDs.
    const StudySet::Series& series = set.patients[1].studies[0].series[0];
    // -aem tells the archive to send the matches to MOVEDEST, which has to be known to that
    // archive as a move destination.
    r = RunProcess({"movescu", "-S", "-aet", "TESTSCU", "-aec", a.aet, "-aem", "MOVEDEST", kLoopback,
                    std::to_string(a.port), "-k", "QueryRetrieveLevel=SERIES", "-k",
                    "StudyInstanceUID=" + set.patients[1].studies[0].uid, "-k", "SeriesInstanceUID=" + series.uid},
                   RunOptions{{}, {"TCP_NODELAY=1"}, {}, Seconds(60)});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const StudySet::Instance& in : series.instances) {
      const std::string file = peers.MovedestFile("CT", in.sopInstanceUid);
      EXPECT_TRUE(WaitUntil([&] { return FileExists(file); }, Seconds(10))) << file;
      // Each moved file is deleted so that, on the loop over the second archive, its presence
      // proves that archive's own move.
      RemoveTree(file);  // the next archive's move must bring it again
    }
  }
  OrthancClient(peers).DeletePatient(set.patients[0].id);
  OrthancClient(peers).DeletePatient(set.patients[1].id);
}

TEST(SharedPeers, OrthancStoresToADeclaredModality) {
  QUILLON_REQUIRE_PEERS(peers);
  // Starts a private storage receiver that Orthanc will be told to send to.
  auto scp = StartStoreScp("SELFSTORE");
  ASSERT_TRUE(scp->ok()) << scp->Error();
  TestIds ids;
  TempDir dir;
  TestObject spec;
  spec.patientId = ids.patientId;
  spec.instanceUid = ids.Uid("9");
  ASSERT_TRUE(WriteDicom(spec, dir.File("x.dcm")));
  OrthancClient orthanc(peers);
  std::string id = orthanc.Upload(dir.File("x.dcm"));
  ASSERT_FALSE(id.empty());
  // The modality name includes the unique patient ID, so concurrent runs on the shared Orthanc do
  // not clash.
  const std::string name = "self" + ids.patientId;
  ASSERT_TRUE(orthanc.PutModality({name, "SELFSTORE", scp->Port()}));
  HttpResult r = orthanc.StoreToModality(name, {id});
  EXPECT_TRUE(r.ok()) << r.status << " " << r.body << r.error;
  // The instance was written with the default kind and is expected under the CT prefix with its
  // instance UID.
  EXPECT_TRUE(WaitUntil([&] { return FileExists(scp->StoreDir() + "/CT." + spec.instanceUid); }, Seconds(10)));
  // Removes the modality and the patient so the shared Orthanc keeps no state from this test.
  orthanc.Delete("/modalities/" + name);
  orthanc.DeletePatient(ids.patientId);
}

// ---------------------------------------------------------------------------------------------
// Private peers

TEST(PrivatePeers, StrictOrthancRejectsUnknownCallersAndWrongCalledAe) {
  OrthancOptions options = OrthancOptions::Strict();
  // Only KNOWNSCU is declared. Its port is just a free one, because Echo and StoreFiles make only
  // the caller's AE title matter here.
  options.modalities = {{"known", "KNOWNSCU", PickFreePort()}};
  auto orthanc = StartOrthanc(options);
  ASSERT_TRUE(orthanc->ok()) << orthanc->Error();
  // Echo's arguments are port, called AE and calling AE. The declared caller succeeds, while an
  // unknown caller and a wrong called AE are both refused.
  EXPECT_TRUE(Echo(orthanc->Port(), "ORTHANC", "KNOWNSCU"));
  EXPECT_FALSE(Echo(orthanc->Port(), "ORTHANC", "STRANGER"));
  EXPECT_FALSE(Echo(orthanc->Port(), "WRONGAE", "KNOWNSCU"));

  TempDir dir;
  TestObject spec;
  ASSERT_TRUE(WriteDicom(spec, dir.File("s.dcm")));
  std::string log;
  // A store from an unknown caller must be refused too, so exactly one instance arrives, from the
  // declared caller.
  EXPECT_FALSE(StoreFiles({dir.File("s.dcm")}, orthanc->Port(), "ORTHANC", "STRANGER", &log));
  EXPECT_TRUE(StoreFiles({dir.File("s.dcm")}, orthanc->Port(), "ORTHANC", "KNOWNSCU", &log)) << log;
  EXPECT_EQ(OrthancClient(orthanc->Url()).CountInstances(), 1);
  EXPECT_TRUE(OrthancClient(orthanc->Url()).DeleteAll());
  EXPECT_EQ(OrthancClient(orthanc->Url()).CountInstances(), 0);
}

TEST(PrivatePeers, ListenOnLoopbackOnly) {
  // Outside a private network namespace this is what keeps test servers off the outside
  // interfaces (the bind preload); inside one it must hold all the more.
  auto scp = StartStoreScp("LOOPCHECK");
  ASSERT_TRUE(scp->ok()) << scp->Error();
  // ListeningAddresses lists the addresses bound on a port, and a test server must be bound to
  // loopback alone.
  EXPECT_EQ(ListeningAddresses(scp->Port()), std::vector<std::string>{"127.0.0.1"});
  if (const PeersInfo* peers = SharedPeers()) {
    for (const char* key : {"ORTHANC_PORT", "ORTHANC_HTTP_PORT", "MOVEDEST_PORT", "ARCHIVE_PORT"}) {
      EXPECT_EQ(ListeningAddresses(peers->Port(key)), std::vector<std::string>{"127.0.0.1"}) << key;
    }
  }
  // The reader sees a listener of our own, and its address. A wildcard one only inside the
  // run's private network namespace, where nothing outside can reach it.
  const bool inNamespace = std::getenv("QUILLON_IN_NETNS") != nullptr;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  const int port = PickFreePort();
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // A wildcard bind happens only inside the namespace. Outside it the socket is bound to loopback,
  // so the expected address differs with inNamespace.
  addr.sin_addr.s_addr = htonl(inNamespace ? INADDR_ANY : INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  EXPECT_EQ(ListeningAddresses(port), std::vector<std::string>{inNamespace ? "0.0.0.0" : "127.0.0.1"});
  ::close(fd);
  // Once the socket is closed, nothing may be listening on the port any more.
  EXPECT_TRUE(ListeningAddresses(port).empty());
}

TEST(PrivatePeers, QrScpMovesToItsHostTable) {
  auto dest = StartStoreScp("PRIVDEST");
  ASSERT_TRUE(dest->ok()) << dest->Error();
  // The QR SCP is given a host table that maps PRIVDEST to the storage receiver's port, which lets
  // it resolve the move destination.
  auto qr = StartQrScp("PRIVQR", {{"privdest", "PRIVDEST", dest->Port()}});
  ASSERT_TRUE(qr->ok()) << qr->Error();
  TestIds ids;
  TempDir dir;
  TestObject spec;
  spec.kind = SopKind::MR;
  spec.patientId = ids.patientId;
  spec.studyUid = ids.Uid("1");
  spec.instanceUid = ids.Uid("1.1.1");
  ASSERT_TRUE(WriteDicom(spec, dir.File("m.dcm")));
  std::string log;
  ASSERT_TRUE(StoreFiles({dir.File("m.dcm")}, qr->Port(), "PRIVQR", "TESTSCU", &log)) << log;
  // A study-level move to PRIVDEST, resolved through the host table, must deliver the MR instance
  // to the receiver under the MR prefix.
  RunResult r = RunProcess(
      {"movescu", "-S", "-aet", "TESTSCU", "-aec", "PRIVQR", "-aem", "PRIVDEST", kLoopback, std::to_string(qr->Port()),
       "-k", "QueryRetrieveLevel=STUDY", "-k", "StudyInstanceUID=" + spec.studyUid},
      RunOptions{{}, {"TCP_NODELAY=1"}, {}, Seconds(60)});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(WaitUntil([&] { return FileExists(dest->StoreDir() + "/MR." + spec.instanceUid); }, Seconds(10)));
  // The pid is taken before Stop. kill with signal 0 failing afterwards shows the process no
  // longer exists, not just that Running reports false.
  int pid = qr->Process().Pid();
  qr->Stop();
  EXPECT_FALSE(qr->Process().Running());
  EXPECT_NE(::kill(pid, 0), 0);
}
