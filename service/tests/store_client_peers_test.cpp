// The store mode against real peers on loopback: DCMTK's storescp and Orthanc receive generated
// CT, MR and secondary-capture files unchanged; storescp's log shows what was proposed; invented
// identities are read back from the files the peer wrote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmdata/dctk.h"

#include "stop_title.h"
#include "tests/support/testsupport.h"

using ::testing::HasSubstr;
using testsupport::kLoopback;
using testsupport::RunResult;
using testsupport::SopKind;
using testsupport::Xfer;

namespace {

// Runs the program's store mode against the given port on loopback, calling the peer by calledAe;
// the caller's arguments follow the fixed prefix, for example {"-v", "a.dcm"} becomes
// {KORVANTIS_BIN, "DSTORESCU", kLoopback, "<port>", "-aec", calledAe, "-v", "a.dcm"}. A run is
// given at most 120 seconds.
RunResult Store(int port, const std::string& calledAe, std::vector<std::string> args) {
  args.insert(args.begin(), {KORVANTIS_BIN, "DSTORESCU", kLoopback, std::to_string(port), "-aec", calledAe});
  testsupport::RunOptions options;
  options.timeout = testsupport::Seconds(120);
  return testsupport::RunProcess(args, options);
}

// Loads the data dictionary from a fixed path only when none is loaded yet, under the dictionary's
// write lock. Every helper below that reads a file calls it first.
void LoadDictionary() {
  if (!dcmDataDict.isDictionaryLoaded()) {
    dcmDataDict.wrlock().loadDictionary("/usr/share/libdcmtk17/dicom.dic");
    dcmDataDict.wrunlock();
  }
}

// The data set of a file, written out in one fixed encoding, so that two files hold the same
// data set exactly when these bytes are equal (whatever syntax each was stored in).
std::string CanonicalDataSet(const std::string& path, const testsupport::TempDir& scratch) {
  LoadDictionary();
  DcmFileFormat file;
  // The error text carries the path, so two unreadable files never compare equal, because the
  // received path and the generated path differ.
  if (file.loadFile(path.c_str()).bad()) return "unreadable: " + path;
  DcmDataset* ds = file.getDataset();
  // Reads every value that the load left in the file, such as the 2 MB pixel data of the large
  // file, so that the save below writes all of it.
  ds->loadAllDataIntoMemory();
  // Every call writes the same scratch file and reads it straight back, so one comparison's two
  // calls must run one after the other.
  const std::string out = scratch.File("canonical.bin");
  // Explicit little endian, explicit lengths and no group lengths make the bytes depend only on
  // the data set's content, not on the syntax or length encoding it arrived in.
  if (ds->saveFile(out.c_str(), EXS_LittleEndianExplicit, EET_ExplicitLength, EGL_withoutGL).bad())
    return "unwritable: " + path;
  return testsupport::ReadFile(out);
}

// Gives the attribute's value as text, or an empty string when the file does not load or lacks the
// tag. A multi-valued attribute comes back as all of its values joined by backslashes.
std::string Attribute(const std::string& path, const DcmTagKey& tag) {
  LoadDictionary();
  DcmFileFormat file;
  OFString value;
  if (file.loadFile(path.c_str()).good()) file.getDataset()->findAndGetOFStringArray(tag, value);
  return value.c_str();
}

// The received file of an instance in a storescp directory ("<modality>.<uid>").
std::string ReceivedFile(const std::string& dir, const std::string& sopInstanceUid) {
  // Returns the first listed file whose name ends in "." plus the UID, for example "CT.1.2.3" for
  // the UID "1.2.3". It returns an empty string when no file matches.
  for (const auto& f : testsupport::ListFiles(dir))
    if (f.size() > sopInstanceUid.size() &&
        f.compare(f.size() - sopInstanceUid.size() - 1, std::string::npos, "." + sopInstanceUid) == 0)
      return f;
  return {};
}

// One presentation context as the log shows it, with its transfer syntaxes kept in log order.
struct ProposedContext {
  int id;
  std::string abstractSyntax;
  std::vector<std::string> transferSyntaxes;
};

// The contexts of the last A-ASSOCIATE-RQ in a storescp -d log (the first is the readiness echo).
std::vector<ProposedContext> ProposedInLog(const std::string& log) {
  std::vector<ProposedContext> out;
  std::istringstream in(log);
  std::string line;
  bool inRequest = false, inSyntaxes = false;
  const std::regex contextLine(R"(^D:   Context ID:\s+(\d+) \(Proposed\))");
  const std::regex abstractLine(R"(^D:     Abstract Syntax:\s+(\S+))");
  std::smatch m;
  while (std::getline(in, line)) {
    // A new request drops the contexts gathered so far, so that only the last request in the log
    // is returned.
    if (line.find("BEGIN A-ASSOCIATE-RQ") != std::string::npos) {
      out.clear();
      inRequest = true;
    } else if (line.find("END A-ASSOCIATE-RQ") != std::string::npos)
      inRequest = inSyntaxes = false;
    else if (!inRequest)
      continue;
    else if (std::regex_search(line, m, contextLine)) {
      // A new context line ends the previous context's syntax list.
      out.push_back({std::stoi(m[1]), "", {}});
      inSyntaxes = false;
    } else if (!out.empty() && std::regex_search(line, m, abstractLine)) {
      out.back().abstractSyntax = m[1];
    } else if (line.find("Proposed Transfer Syntax(es):") != std::string::npos) {
      inSyntaxes = true;
    } else if (inSyntaxes && line.rfind("D:       ", 0) == 0) {
      out.back().transferSyntaxes.push_back(line.substr(9));
    } else {
      // Any other line inside the request ends a syntax list that is still open.
      inSyntaxes = false;
    }
  }
  return out;
}

// A generated file and its SOP instance UID, by which the peer's copy is found.
struct Generated {
  std::string path, sopInstanceUid;
};

// Writes four files that share one patient and one study: CT in explicit little endian, MR in
// implicit little endian, secondary capture in explicit big endian, and a 1024 by 1024 CT. n is
// raised before use, so the first file gets series Uid("1.1") and instance Uid("1.1.1"), and the
// fourth gets Uid("1.4") and Uid("1.4.1").
std::vector<Generated> MakeFiles(const testsupport::TestIds& ids, const testsupport::TempDir& dir) {
  struct Kind {
    SopKind kind;
    Xfer xfer;
    const char* name;
    int side;
  };
  std::vector<Generated> out;
  int n = 0;
  // The last one's pixel data (2 MB) is a value too large to be read with the rest of its file.
  for (const Kind& k :
       {Kind{SopKind::CT, Xfer::ExplicitLittle, "ct.dcm", 64}, Kind{SopKind::MR, Xfer::ImplicitLittle, "mr.dcm", 64},
        Kind{SopKind::SecondaryCapture, Xfer::ExplicitBig, "sc.dcm", 64},
        Kind{SopKind::CT, Xfer::ExplicitLittle, "large.dcm", 1024}}) {
    testsupport::TestObject spec;
    spec.kind = k.kind;
    spec.transferSyntax = k.xfer;
    spec.patientId = ids.patientId;
    spec.patientName = ids.patientId + "^STORE CLIENT";
    spec.studyUid = ids.Uid("1");
    spec.seriesUid = ids.Uid("1." + std::to_string(++n));
    spec.instanceUid = ids.Uid("1." + std::to_string(n) + ".1");
    spec.rows = spec.columns = k.side;
    const std::string path = dir.File(k.name);
    std::string error;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(testsupport::WriteDicom(spec, path, &error)) << error;
    out.push_back({path, spec.instanceUid});
  }
  return out;
}

}  // namespace

TEST(StoreClientPeers, GeneratedFilesArriveUnchangedInStorescp) {
  // "-d" makes storescp log each association request in the form that ProposedInLog parses.
  auto scp = testsupport::StartStoreScp("STORESCP", {"-d"});
  ASSERT_TRUE(scp->ok()) << scp->Error();
  testsupport::TestIds ids;
  testsupport::TempDir dir("store-peers");
  std::vector<Generated> files = MakeFiles(ids, dir);
  // All four files go over one association in a single run.
  RunResult r = Store(scp->Port(), "STORESCP", {files[0].path, files[1].path, files[2].path, files[3].path});
  ASSERT_EQ(r.exitCode, 0) << r.output;

  for (const Generated& g : files) {
    SCOPED_TRACE(g.path);
    const std::string received = ReceivedFile(scp->StoreDir(), g.sopInstanceUid);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(CanonicalDataSet(received, dir), CanonicalDataSet(g.path, dir));
    // The patient ID arrives as generated, so the store mode changed no identity here.
    EXPECT_EQ(Attribute(received, DCM_PatientID), ids.patientId);
  }

  // What storescp saw: our identity and the 126 default contexts.
  const std::string log = scp->Process().Output();
  EXPECT_THAT(log, HasSubstr("Their Implementation Class UID:    1.2.276.0.7230010.3.0.4.0.1"));
  EXPECT_THAT(log, HasSubstr("Their Implementation Version Name: ZAVROKCN_DTK_401"));
  std::vector<ProposedContext> proposed = ProposedInLog(log);
  // 126 contexts with odd IDs 1, 3, … 251: (251 + 1) / 2 = 126, which matches proposed[125].id
  // below.
  ASSERT_EQ(proposed.size(), 126u);
  EXPECT_EQ(proposed[0].id, 1);
  EXPECT_EQ(proposed[0].abstractSyntax, "=AmbulatoryECGWaveformStorage");
  EXPECT_EQ(proposed[0].transferSyntaxes, (std::vector<std::string>{"=LittleEndianExplicit"}));
  EXPECT_EQ(proposed[1].transferSyntaxes, (std::vector<std::string>{"=BigEndianExplicit", "=LittleEndianImplicit"}));
  EXPECT_EQ(proposed[125].id, 251);
  // The toolkit's name of 1.2.840.10008.5.1.4.1.1.88.67.
  EXPECT_EQ(proposed[125].abstractSyntax, "=XRayRadiationDoseSRStorage");
}

TEST(StoreClientPeers, LosslessFirstProposalAsTheControlSendsIt) {
  auto scp = testsupport::StartStoreScp("STORESCP", {"-d"});
  ASSERT_TRUE(scp->ok()) << scp->Error();
  testsupport::TestIds ids;
  testsupport::TempDir dir("store-peers");
  std::vector<Generated> files = MakeFiles(ids, dir);
  // With "-xs" the first context offers one JPEG lossless syntax, and the canonical comparison
  // shows that the CT data set still arrives unchanged.
  RunResult r = Store(scp->Port(), "STORESCP", {"-xs", files[0].path});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string received = ReceivedFile(scp->StoreDir(), files[0].sopInstanceUid);
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(CanonicalDataSet(received, dir), CanonicalDataSet(files[0].path, dir));
  std::vector<ProposedContext> proposed = ProposedInLog(scp->Process().Output());
  ASSERT_EQ(proposed.size(), 126u);
  ASSERT_EQ(proposed[0].transferSyntaxes.size(), 1u);
  EXPECT_THAT(proposed[0].transferSyntaxes[0], HasSubstr("JPEGLossless"));
  EXPECT_EQ(proposed[1].transferSyntaxes,
            (std::vector<std::string>{"=LittleEndianExplicit", "=BigEndianExplicit", "=LittleEndianImplicit"}));
}

TEST(StoreClientPeers, GeneratedFilesArriveUnchangedInOrthanc) {
  // The macro supplies the peers object, which names Orthanc's port and AE title for this test.
  QUILLON_REQUIRE_PEERS(peers);
  testsupport::TestIds ids;
  testsupport::TempDir dir("store-peers");
  std::vector<Generated> files = MakeFiles(ids, dir);
  testsupport::OrthancClient orthanc(peers);
  RunResult r = Store(peers.OrthancPort(), peers.OrthancAet(),
                      {"-v", files[0].path, files[1].path, files[2].path, files[3].path});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The verbose output must show that the association was released, not aborted.
  EXPECT_THAT(r.output, HasSubstr("Releasing Association"));
  for (const Generated& g : files) {
    SCOPED_TRACE(g.path);
    // Exactly one Orthanc instance must carry each generated instance UID.
    std::vector<std::string> found = orthanc.Find("Instance", {{"SOPInstanceUID", g.sopInstanceUid}});
    ASSERT_EQ(found.size(), 1u);
    testsupport::HttpResult file = orthanc.Get("/instances/" + found[0] + "/file");
    ASSERT_TRUE(file.ok()) << file.error;
    // Each download overwrites the same local file before it is compared.
    const std::string copy = dir.File("from-orthanc.dcm");
    testsupport::WriteFile(copy, file.body);
    EXPECT_EQ(CanonicalDataSet(copy, dir), CanonicalDataSet(g.path, dir));
  }
  // Removes every instance this run stored, all of which share the generated patient ID.
  orthanc.DeletePatient(ids.patientId);
}

TEST(StoreClientPeers, InventedIdentitiesChangeAtTheirCounts) {
  // No "-d" here, since only the written files are read.
  auto scp = testsupport::StartStoreScp("STORESCP");
  ASSERT_TRUE(scp->ok()) << scp->Error();
  testsupport::TestIds ids;
  testsupport::TempDir dir("store-invent");
  std::vector<Generated> made = MakeFiles(ids, dir);

  // Per object, in sending order: the expected series number, instance number, and the endings of
  // the study ID and patient ID and name.
  struct Case {
    std::vector<std::string> options;
    int objects;
    std::vector<std::string> seriesNumbers, imageNumbers, studyIdEnds, patientEnds;
    std::vector<int> studyGroups;  // objects with the same number share a study UID
  };
  // In the second case the patient endings change at object 5 and the study groups at objects 3, 5
  // and 7. Objects 3 and 7 both expect the study ID ending "1" but lie in groups 1 and 3, so their
  // study UIDs must still differ.
  const std::vector<Case> cases = {
      // Invention alone with the defaults: one series, image numbers counting up.
      {{"+II"}, 3, {"0", "0", "0"}, {"0", "1", "2"}, {"0", "0", "0"}, {"0", "0", "0"}, {0, 0, 0}},
      // One image per series, two series per study, two studies per patient; no +II needed.
      {{"+IR", "1", "+IS", "2", "+IP", "2"},
       7,
       {"0", "1", "2", "1", "2", "1", "2"},
       {"0", "0", "0", "0", "0", "0", "0"},
       {"0", "0", "1", "1", "2", "2", "1"},
       {"0", "0", "0", "0", "1", "1", "1"},
       {0, 0, 1, 1, 2, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testsupport::Describe(c.options));
    std::vector<std::string> args = c.options;
    args.push_back("-v");
    // CT, MR, SC in turn: invention does not depend on the class.
    for (int i = 0; i < c.objects; ++i) args.push_back(made[i % 3].path);
    RunResult r = Store(scp->Port(), "STORESCP", args);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    // The verbose lines tell which instance UID the n-th object got; the rest is read back.
    std::vector<std::string> uids;
    // Each verbose line "  SOPInstanceUID=<uid>\r" gives the UID of the next object in order, and
    // the count of lines must equal the count of objects.
    const std::regex uidLine(R"(  SOPInstanceUID=(\S+)\r)");
    for (std::sregex_iterator it(r.output.begin(), r.output.end(), uidLine), end; it != end; ++it)
      uids.push_back((*it)[1]);
    ASSERT_EQ(uids.size(), static_cast<size_t>(c.objects)) << r.output;

    std::vector<std::string> studyUids;
    std::string seconds;
    for (int i = 0; i < c.objects; ++i) {
      SCOPED_TRACE("object " + std::to_string(i + 1));
      // The instance UID must start with the fixed prefix, then the expected instance number and a
      // dot; for the second object of the first case that number is "1".
      EXPECT_EQ(uids[i].rfind("1.2.276.0.7230010.3.1.4." + c.imageNumbers[i] + ".", 0), 0u) << uids[i];
      const std::string f = ReceivedFile(scp->StoreDir(), uids[i]);
      ASSERT_FALSE(f.empty());
      EXPECT_EQ(Attribute(f, DCM_SeriesNumber), c.seriesNumbers[i]);
      EXPECT_EQ(Attribute(f, DCM_InstanceNumber), c.imageNumbers[i]);
      const std::string studyId = Attribute(f, DCM_StudyID);
      const std::string patientId = Attribute(f, DCM_PatientID);
      const std::string patientName = Attribute(f, DCM_PatientName);
      std::smatch m;
      // The study ID is "SID_", ten digits, then the expected ending.
      ASSERT_TRUE(std::regex_match(studyId, m, std::regex("SID_([0-9]{10})" + c.studyIdEnds[i]))) << studyId;
      EXPECT_TRUE(std::regex_match(patientId, std::regex("PID_[0-9]{10}" + c.patientEnds[i]))) << patientId;
      EXPECT_TRUE(std::regex_match(patientName, std::regex("DICOM\\^TEST_PN_[0-9]{10}" + c.patientEnds[i])))
          << patientName;
      // Study and series instance UIDs begin with their own prefixes, followed by the study ID
      // ending and the series number respectively.
      EXPECT_EQ(Attribute(f, DCM_StudyInstanceUID).rfind("1.2.276.0.7230010.3.1.2." + c.studyIdEnds[i] + ".", 0), 0u);
      EXPECT_EQ(Attribute(f, DCM_SeriesInstanceUID).rfind("1.2.276.0.7230010.3.1.3." + c.seriesNumbers[i] + ".", 0),
                0u);
      studyUids.push_back(Attribute(f, DCM_StudyInstanceUID));
    }
    // For every pair of objects, their study UIDs must be equal exactly when their study group
    // numbers are equal, which checks both sharing and distinctness.
    for (int i = 0; i < c.objects; ++i)
      for (int j = 0; j < i; ++j)
        EXPECT_EQ(studyUids[i] == studyUids[j], c.studyGroups[i] == c.studyGroups[j])
            << "objects " << j + 1 << " and " << i + 1;
  }
}

TEST(StoreClientPeers, KorvantisIntoKorvantisStoreServer) {
  testsupport::TestIds ids;
  testsupport::TempDir dir("store-into-server");
  testsupport::TempDir received("store-server-out");
  std::vector<Generated> files = MakeFiles(ids, dir);

  const int port = testsupport::PickFreePort();
  testsupport::BackgroundProcess server;
  // Starts the program's own store server on a free port, with AE title KSCP, writing into the
  // "received" directory and logging to server.log.
  ASSERT_TRUE(server.Start({KORVANTIS_BIN, "DSTORESCP", kLoopback, std::to_string(port), "-aet", "KSCP",
                            "--output-directory", received.Path()},
                           dir.File("server.log")))
      << server.Error();
  // Sending waits until the port accepts connections, for up to ten seconds.
  ASSERT_TRUE(
      testsupport::WaitUntil([&] { return testsupport::PortAcceptsConnections(port); }, testsupport::Seconds(10)))
      << server.Output();

  RunResult r = Store(port, "KSCP", {files[0].path, files[1].path, files[2].path, files[3].path});
  // EXPECT, so that a failed run still reaches the checks and the stop association below.
  EXPECT_EQ(r.exitCode, 0) << r.output;

  for (const Generated& g : files) {
    SCOPED_TRACE(g.path);
    const std::string stored = ReceivedFile(received.Path(), g.sopInstanceUid);
    ASSERT_FALSE(stored.empty()) << server.Output();
    // The server reports each file it wrote as "DSCP::FR::<path>" and CRLF, with the same path
    // that was found in the directory.
    EXPECT_TRUE(server.WaitForOutput("DSCP::FR::<" + stored + ">\r\n", testsupport::Seconds(10))) << server.Output();
    EXPECT_EQ(CanonicalDataSet(stored, dir), CanonicalDataSet(g.path, dir));
  }

  // The stop association ends the server.
  RunResult stop = testsupport::RunProcess(
      {KORVANTIS_BIN, "DECHOSCU", kLoopback, std::to_string(port), "-aet", kStopAETitle, "-aec", kStopAETitle});
  EXPECT_EQ(stop.exitCode, 0) << stop.output;
  EXPECT_TRUE(server.Wait(testsupport::Seconds(10)).has_value()) << server.Output();
}
