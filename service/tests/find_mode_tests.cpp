// The find mode end to end: korvantis as a child process against Orthanc and DCMTK's dcmqrscp
// loaded with generated studies, and against the tests' own query provider. The archives' answers
// are compared byte for byte with blocks written out here from the generated data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "find_fixture_peer.h"
#include "tests/support/testsupport.h"

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::kLoopback;
using testsupport::RunResult;

namespace {

// Puts KORVANTIS_BIN in front as argv[0] and runs the program with a 60-second limit; an empty cwd
// is passed on unchanged in the options.
RunResult Korvantis(std::vector<std::string> args, const std::string& cwd = {}) {
  args.insert(args.begin(), KORVANTIS_BIN);
  testsupport::RunOptions options;
  options.timeout = testsupport::Seconds(60);
  options.cwd = cwd;
  return testsupport::RunProcess(args, options);
}

// The control's order: mode, options, peer, port; query files follow the port.
RunResult Find(int port, const std::string& calledAe, std::vector<std::string> options,
               const std::vector<std::string>& files = {}) {
  // For example, Find(104, "ARCH", {"--study"}, {"q.dcm"}) runs DFINDSCU --study -aec ARCH with
  // the loopback host, 104 and q.dcm.
  std::vector<std::string> args = {"DFINDSCU"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-aec", calledAe, kLoopback, std::to_string(port)});
  args.insert(args.end(), files.begin(), files.end());
  return Korvantis(args);
}

// The keys the control sends at each level, return keys included.
std::vector<std::string> StudyQuery(const std::string& patientId, const std::string& name = "") {
  // Callers pass a patient ID pattern ending in "*"; an empty name gives a bare return key for
  // 0010,0010, and any other name a matching key. Every key without "=" asks only for that
  // attribute back.
  return {"--study",
          "-k",
          "0008,0052=STUDY",
          "-k",
          "0010,0020=" + patientId,
          "-k",
          name.empty() ? "0010,0010" : "0010,0010=" + name,
          "-k",
          "0008,0020",
          "-k",
          "0008,0061",
          "-k",
          "0008,0030",
          "-k",
          "0010,0040",
          "-k",
          "0010,0030",
          "-k",
          "0020,000D",
          "-k",
          "0020,0010"};
}
// Matches series by study UID alone; the other keys ask only for values back.
std::vector<std::string> SeriesQuery(const std::string& studyUid) {
  return {"--study",
          "-k",
          "0008,0052=SERIES",
          "-k",
          "0020,000D=" + studyUid,
          "-k",
          "0008,0060",
          "-k",
          "0020,000E",
          "-k",
          "0020,0011",
          "-k",
          "0008,103E",
          "-k",
          "0008,0021",
          "-k",
          "0008,0031"};
}
// Matches images by study and series UID; the other keys ask only for values back.
std::vector<std::string> ImageQuery(const std::string& studyUid, const std::string& seriesUid) {
  return {"--study",
          "-k",
          "0008,0052=IMAGE",
          "-k",
          "0020,000D=" + studyUid,
          "-k",
          "0020,000E=" + seriesUid,
          "-k",
          "0008,0060",
          "-k",
          "0020,0011",
          "-k",
          "0020,0013",
          "-k",
          "0008,0018"};
}

// Representation and dictionary name of the attributes the queries meet.
struct Attribute {
  const char* vr;
  const char* name;
};
// Keys are written in lowercase hex exactly as the expected maps spell them; because every key has
// the same fixed-width shape, std::map's string order is also tag order, e.g. "(0008,0061)" sorts
// before "(0008,103e)". at() throws for a tag that is not listed, so any new expected attribute
// needs an entry here.
const std::map<std::string, Attribute> kAttributes = {
    {"(0008,0005)", {"CS", "SpecificCharacterSet"}},
    {"(0008,0018)", {"UI", "SOPInstanceUID"}},
    {"(0008,0020)", {"DA", "StudyDate"}},
    {"(0008,0021)", {"DA", "SeriesDate"}},
    {"(0008,0030)", {"TM", "StudyTime"}},
    {"(0008,0031)", {"TM", "SeriesTime"}},
    {"(0008,0052)", {"CS", "QueryRetrieveLevel"}},
    {"(0008,0054)", {"AE", "RetrieveAETitle"}},
    {"(0008,0060)", {"CS", "Modality"}},
    {"(0008,0061)", {"CS", "ModalitiesInStudy"}},
    {"(0008,103e)", {"LO", "SeriesDescription"}},
    {"(0010,0010)", {"PN", "PatientsName"}},
    {"(0010,0020)", {"LO", "PatientID"}},
    {"(0010,0030)", {"DA", "PatientsBirthDate"}},
    {"(0010,0040)", {"CS", "PatientsSex"}},
    {"(0020,000d)", {"UI", "StudyInstanceUID"}},
    {"(0020,000e)", {"UI", "SeriesInstanceUID"}},
    {"(0020,0010)", {"SH", "StudyID"}},
    {"(0020,0011)", {"IS", "SeriesNumber"}},
    {"(0020,0013)", {"IS", "InstanceNumber"}},
};

// One element line as the output format defines it, written out independently of the printer.
std::string ElementLine(const std::string& tag, const std::string& value) {
  // Worked example: tag "(0010,0020)" with value "P2" gives the field "[P2]" (4 characters) padded
  // with 36 blanks to 40, length 2, VM 1, so the line ends " #   2, 1 PatientID" followed by CR
  // LF. An empty value prints "(no value available)" with length 0 and VM 0.
  const Attribute& a = kAttributes.at(tag);
  const std::string field = value.empty() ? "(no value available)" : "[" + value + "]";
  std::string line = tag + " " + a.vr + " " + field;
  if (field.size() < 40) line.append(40 - field.size(), ' ');
  // An odd byte count is rounded up, e.g. "DOE" is shown with length 4.
  const size_t length = value.size() + value.size() % 2;  // padded to even length on the wire
  // Each backslash separates one more value, so "CT\MR" has VM 2.
  const size_t vm = value.empty() ? 0 : 1 + std::count(value.begin(), value.end(), '\\');
  char tail[64];
  snprintf(tail, sizeof tail, " # %3zu,%2zu ", length, vm);
  return line + tail + a.name + "\r\n";
}

// The dump of one match: the archive's attributes (in tag order, which the map gives).
std::string DumpBody(const std::map<std::string, std::string>& values) {
  // Every expected block states this transfer syntax, whichever syntax the exchange used.
  std::string body = "\r\n# Dicom-Data-Set\r\n# Used TransferSyntax: LittleEndianExplicit\r\n";
  for (const auto& [tag, value] : values) body += ElementLine(tag, value);
  return body + "--------\r\n";
}

// Splits the output into response blocks, checks their numbering and that nothing else was
// printed, and returns the blocks without their header lines, sorted (archives answer in any order).
std::vector<std::string> ResponseBodies(const std::string& output) {
  // Headers must count up from 1 and say exactly "(Pending)", so a warning header or any line
  // after the last block, such as a final status line, fails the expectation and stops the
  // parsing. Each body keeps its 10-character "--------\r\n" terminator.
  std::vector<std::string> bodies;
  size_t pos = 0;
  int n = 0;
  while (pos < output.size()) {
    const std::string header = "RESPONSE: " + std::to_string(++n) + " (Pending)\r\n";
    EXPECT_EQ(output.compare(pos, header.size(), header), 0) << "at " << pos << " of\n" << output;
    // EXPECT_EQ does not stop the loop, so the same comparison is made again to leave before
    // reading past a bad header.
    if (output.compare(pos, header.size(), header) != 0) break;
    pos += header.size();
    const size_t end = output.find("--------\r\n", pos);
    EXPECT_NE(end, std::string::npos) << output;
    if (end == std::string::npos) break;
    bodies.push_back(output.substr(pos, end + 10 - pos));
    pos = end + 10;
  }
  // Sorting makes the comparison independent of the archive's answer order; the expected side has
  // to go through Sorted as well.
  std::sort(bodies.begin(), bodies.end());
  return bodies;
}

// Takes the vector by value, so the caller's vector stays in its own order.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Each test calls Load first; SharedPeersTest provides the archives through peers().
class FindAgainstArchives : public testsupport::SharedPeersTest {
 protected:
  // The study set of two patients, and a third patient whose sex is present but empty.
  void Load() {
    std::string error;
    // LoadStudySet fills set_ with the two patients; patient C is then written, stored into both
    // archives, and appended to set_ by hand so that the expected blocks cover it too.
    ASSERT_TRUE(testsupport::LoadStudySet(peers(), ids_, dir_.Path(), &set_, &error)) << error;
    testsupport::TestObject spec;
    // C's ID starts with ids_.patientId, so the study query's pattern patientId + "*" matches all
    // three patients.
    spec.patientId = ids_.patientId + "C";
    spec.patientName = spec.patientId + "^DELTA EPSILON";
    // An empty sex makes the expected (0010,0040) line read "(no value available)"; c below never
    // sets a sex, so its expected value is empty as well.
    spec.patientSex = "";
    spec.birthDate = "19991231";
    spec.studyUid = ids_.Uid("3");
    spec.seriesUid = ids_.Uid("3.1");
    spec.instanceUid = ids_.Uid("3.1.1");
    spec.studyDate = "20220314";
    spec.studyTime = "235959";
    const std::string file = dir_.File("patientC.dcm");
    ASSERT_TRUE(testsupport::WriteDicom(spec, file, &error)) << error;
    ASSERT_TRUE(testsupport::StoreFiles({file}, peers().OrthancPort(), peers().OrthancAet()));
    ASSERT_TRUE(testsupport::StoreIntoArchive(peers(), {file}));
    testsupport::StudySet::Patient c;
    c.id = spec.patientId;
    c.name = spec.patientName;
    c.birthDate = spec.birthDate;
    testsupport::StudySet::Study study;
    study.uid = spec.studyUid;
    study.date = spec.studyDate;
    study.time = spec.studyTime;
    // One CT series numbered 1, holding the single written instance, numbered 1.
    study.series.push_back({spec.seriesUid,
                            "CT",
                            spec.seriesDescription,
                            1,
                            {{file, spec.instanceUid, testsupport::SopClassUid(spec.kind), 1}}});
    c.studies.push_back(study);
    set_.patients.push_back(c);
  }

  // ids_ gives the patient ID prefix and the UIDs through Uid(); dir_ holds the files written;
  // set_ is what the expected blocks are built from.
  testsupport::TestIds ids_;
  testsupport::TempDir dir_;
  testsupport::StudySet set_;
};

// What each archive answers besides the keys it supports: Orthanc adds the character set and
// supports every key the control sends; dcmqrscp answers its own key set only.
struct Archive {
  // what names the archive in failure traces; orthanc selects the extra attributes expected from
  // that archive.
  const char* what;
  bool orthanc;
  int port;
  std::string aet;
};

}  // namespace

TEST_F(FindAgainstArchives, TheControlsQueriesPrintOneExactBlockPerMatch) {
  Load();
  const std::vector<Archive> archives = {
      {"Orthanc", true, peers().OrthancPort(), peers().OrthancAet()},
      {"dcmqrscp", false, peers().ArchivePort(), peers().ArchiveAet()},
  };
  for (const Archive& archive : archives) {
    SCOPED_TRACE(archive.what);

    // Study level: every study of this test's patients.
    std::vector<std::string> expected;
    for (const auto& p : set_.patients) {
      for (const auto& st : p.studies) {
        // Both archives return their own AE title as the retrieve AE title and the study ID "1"
        // for every study.
        std::map<std::string, std::string> v = {{"(0008,0020)", st.date},     {"(0008,0030)", st.time},
                                                {"(0008,0052)", "STUDY"},     {"(0008,0054)", archive.aet},
                                                {"(0010,0010)", p.name},      {"(0010,0020)", p.id},
                                                {"(0010,0030)", p.birthDate}, {"(0010,0040)", p.sex},
                                                {"(0020,000d)", st.uid},      {"(0020,0010)", "1"}};
        if (archive.orthanc) {
          v["(0008,0005)"] = "ISO_IR 100";
          std::string modalities;
          // Modalities are joined with backslashes in series order, e.g. a CT series and then an
          // MR series give "CT\MR" with VM 2.
          for (const auto& se : st.series) modalities += (modalities.empty() ? "" : "\\") + se.modality;
          v["(0008,0061)"] = modalities;
        }
        expected.push_back(DumpBody(v));
      }
    }
    RunResult study = Find(archive.port, archive.aet, StudyQuery(ids_.patientId + "*"));
    EXPECT_EQ(study.exitCode, 0) << study.output;
    // Comparing whole sorted lists also checks how many blocks came and that nothing else was
    // printed.
    EXPECT_EQ(ResponseBodies(study.output), Sorted(expected)) << study.output;

    // A name with a blank, matched exactly: one study.
    const auto& a = set_.patients[0];
    // The same pattern plus an exact name, so only the first patient's single study may come back.
    RunResult byName = Find(archive.port, archive.aet, StudyQuery(ids_.patientId + "*", a.name));
    EXPECT_EQ(byName.exitCode, 0) << byName.output;
    ASSERT_EQ(ResponseBodies(byName.output).size(), 1u) << byName.output;
    EXPECT_THAT(byName.output, HasSubstr("[" + a.name + "]"));

    // Series level: the two series of the first study.
    const auto& st = a.studies[0];
    expected.clear();
    for (const auto& se : st.series) {
      // Series date and time are expected to equal the study's, and SeriesDescription is expected
      // only from the archive with orthanc set.
      std::map<std::string, std::string> v = {{"(0008,0052)", "SERIES"},    {"(0008,0054)", archive.aet},
                                              {"(0008,0060)", se.modality}, {"(0020,000d)", st.uid},
                                              {"(0020,000e)", se.uid},      {"(0020,0011)", std::to_string(se.number)}};
      if (archive.orthanc) {
        v["(0008,0005)"] = "ISO_IR 100";
        v["(0008,0021)"] = st.date;
        v["(0008,0031)"] = st.time;
        v["(0008,103e)"] = se.description;
      }
      expected.push_back(DumpBody(v));
    }
    RunResult series = Find(archive.port, archive.aet, SeriesQuery(st.uid));
    EXPECT_EQ(series.exitCode, 0) << series.output;
    EXPECT_EQ(ResponseBodies(series.output), Sorted(expected)) << series.output;

    // Image level: the three images of the first series.
    const auto& se = st.series[0];
    expected.clear();
    // One block per instance of the first series, each with the series' modality and number.
    for (const auto& in : se.instances) {
      std::map<std::string, std::string> v = {{"(0008,0018)", in.sopInstanceUid},
                                              {"(0008,0052)", "IMAGE"},
                                              {"(0008,0054)", archive.aet},
                                              {"(0008,0060)", se.modality},
                                              {"(0020,000d)", st.uid},
                                              {"(0020,000e)", se.uid},
                                              {"(0020,0011)", std::to_string(se.number)},
                                              {"(0020,0013)", std::to_string(in.number)}};
      if (archive.orthanc) v["(0008,0005)"] = "ISO_IR 100";
      expected.push_back(DumpBody(v));
    }
    RunResult images = Find(archive.port, archive.aet, ImageQuery(st.uid, se.uid));
    EXPECT_EQ(images.exitCode, 0) << images.output;
    EXPECT_EQ(ResponseBodies(images.output), Sorted(expected)) << images.output;
  }
}

TEST_F(FindAgainstArchives, KeysByNameFirstKeyWinsAndQueryFileOverride) {
  Load();
  const int port = peers().OrthancPort();
  const std::string aet = peers().OrthancAet();
  const auto& a = set_.patients[0];

  // A dictionary name and its tag address the same element.
  RunResult byTag = Find(
      port, aet,
      {"--study", "-k", "0008,0052=STUDY", "-k", "0010,0010=" + a.name, "-k", "0010,0020=" + ids_.patientId + "*"});
  RunResult byName = Find(port, aet,
                          {"--study", "-k", "QueryRetrieveLevel=STUDY", "-k", "PatientsName=" + a.name, "-k",
                           "PatientID=" + ids_.patientId + "*"});
  EXPECT_EQ(byTag.exitCode, 0);
  EXPECT_EQ(ResponseBodies(byTag.output).size(), 1u) << byTag.output;
  EXPECT_EQ(byName.output, byTag.output);

  // The first of two keys for one tag counts.
  const auto& st = a.studies[0];
  // Two keys for (0008,0060): one block showing CT proves the first key was used and the second
  // dropped.
  RunResult ct = Find(
      port, aet,
      {"--study", "-k", "0008,0052=SERIES", "-k", "0020,000d=" + st.uid, "-k", "0008,0060=CT", "-k", "0008,0060=MR"});
  EXPECT_EQ(ct.exitCode, 0);
  ASSERT_EQ(ResponseBodies(ct.output).size(), 1u) << ct.output;
  EXPECT_THAT(ct.output, HasSubstr("(0008,0060) CS [CT]"));

  // A query file whose patient ID the key replaces; its other attributes stay in the query.
  DcmFileFormat query;
  query.getDataset()->putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
  query.getDataset()->putAndInsertString(DCM_PatientID, "NOBODY-HAS-THIS-ID");
  // An empty StudyDate in the file is a return key, so the block has to show the second patient's
  // study date.
  query.getDataset()->putAndInsertString(DCM_StudyDate, "");
  const std::string file = dir_.File("query.dcm");
  ASSERT_TRUE(query.saveFile(file.c_str(), EXS_LittleEndianExplicit).good());
  // The -k key replaces the file's patient ID, which matches nobody, so one block with the second
  // patient's ID proves the key won.
  RunResult fromFile = Find(port, aet, {"--study", "-k", "0010,0020=" + set_.patients[1].id}, {file});
  EXPECT_EQ(fromFile.exitCode, 0) << fromFile.output;
  ASSERT_EQ(ResponseBodies(fromFile.output).size(), 1u) << fromFile.output;
  EXPECT_THAT(fromFile.output, HasSubstr(ElementLine("(0010,0020)", set_.patients[1].id)));
  EXPECT_THAT(fromFile.output, HasSubstr(ElementLine("(0008,0020)", set_.patients[1].studies[0].date)));
}

TEST_F(FindAgainstArchives, UnacceptedModelAndRefusedAssociationEndWithOne) {
  // The worklist model (the default) is not served by Orthanc.
  RunResult worklist = Find(peers().OrthancPort(), peers().OrthancAet(), {"-k", "0010,0010"});
  EXPECT_EQ(worklist.exitCode, 1);
  EXPECT_EQ(worklist.output, "KORVANTIS: No Acceptable Presentation Contexts\r\n");

  // A separate strict archive is started so that calling AE STRANGER is rejected permanently.
  auto strict = testsupport::StartOrthanc(testsupport::OrthancOptions::Strict());
  ASSERT_TRUE(strict->ok()) << strict->Error();
  RunResult refused = Find(strict->Port(), strict->AeTitle(), {"--study", "-aet", "STRANGER", "-k", "0010,0010"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.output,
            "KORVANTIS: Association Rejected:\r\n"
            "Result: Rejected Permanent, Source: Service User\r\n"
            "Reason: Calling AE Title Not Recognized\r\n");
}

// Against the tests' own provider: statuses, cancel and broken exchanges through the whole program.
// A query the peer answered in full ends with 0; one whose final status is not a success, or whose
// exchange broke off, ends with 3: the responses printed before are then only part of the answer.
// An association that could not be set up ends with 1.
TEST(FindModeAgainstFixture, EveryQueryThatDidNotCompleteEndsWithThree) {
  struct Case {
    const char* what;
    FindScript script;
    std::vector<std::string> options;
    int exitCode;
    std::string mustShow;
  };
  // Builds n identifiers P1 to Pn carrying only a patient ID.
  auto pendings = [](int n) {
    std::vector<std::shared_ptr<DcmDataset>> v;
    for (int i = 1; i <= n; ++i) v.push_back(MakeIdentifier({{DCM_PatientID, "P" + std::to_string(i)}}));
    return v;
  };
  std::vector<Case> cases;
  {
    FindScript s;
    s.pending = pendings(2);
    cases.push_back({"success", s, {}, 0, "RESPONSE: 2 (Pending)\r\n" + DumpBody({{"(0010,0020)", "P2"}})});
  }
  {
    FindScript s;
    // An empty mustShow matches any output, so this case checks only the exit code.
    cases.push_back({"success without a match", s, {}, 0, ""});
  }
  {
    FindScript s;
    s.pending = pendings(2);
    // A warning pending status changes the header text; the blocks themselves are not parsed here.
    s.pendingStatus = 0xFF01;
    cases.push_back({"warning pendings", s, {}, 0, "RESPONSE: 2 (Pending: WarningUnsupportedOptionalKeys)\r\n"});
  }
  {
    FindScript s;
    s.pending = pendings(4);
    // The peer sends P1 and P2 and then waits for the cancel that --cancel 2 triggers; the cancel
    // status line must follow the second block, and the run ends with 3.
    s.waitForCancelAfter = 2;
    cases.push_back({"cancel after 2",
                     s,
                     {"--cancel", "2"},
                     3,
                     "RESPONSE: 2 (Pending)\r\n" + DumpBody({{"(0010,0020)", "P2"}}) +
                         "Response: Cancel: MatchingTerminatedDueToCancelRequest\r\n"});
  }
  {
    FindScript s;
    s.pending = pendings(1);
    s.finalStatus = 0xA700;
    // Each failing final status must be printed after the last block under the text that mustShow
    // expects.
    cases.push_back({"refused", s, {}, 3, "--------\r\nResponse: Refused: OutOfResources\r\n"});
  }
  {
    FindScript s;
    s.pending = pendings(1);
    s.finalStatus = 0xA900;
    cases.push_back(
        {"identifier refused", s, {}, 3, "--------\r\nResponse: Failed: IdentifierDoesNotMatchSOPClass\r\n"});
  }
  {
    FindScript s;
    s.pending = pendings(1);
    s.finalStatus = 0xC123;
    cases.push_back({"failed", s, {}, 3, "--------\r\nResponse: Failed: UnableToProcess\r\n"});
  }
  {
    FindScript s;
    s.pending = pendings(3);
    // The peer sends P1 and then aborts, so the failure message must follow the first block.
    s.abortAfter = 1;
    cases.push_back({"peer aborts", s, {}, 3, "--------\r\nKORVANTIS: Find Failed, query keys:\r\n"});
  }
  {
    FindScript s;
    s.pending = pendings(3);
    // Like the abort case, but the connection is dropped without an A-ABORT.
    s.closeAfter = 1;
    cases.push_back({"peer closes the connection", s, {}, 3, "--------\r\nKORVANTIS: Find Failed, query keys:\r\n"});
  }
  {
    FindScript s;
    // The peer never answers; with -td 1 the run must end on the DIMSE timeout message.
    s.silentAfterRequest = true;
    cases.push_back({"no answer",
                     s,
                     {"-td", "1"},
                     3,
                     "0006:0207 DIMSE No data available (timeout in non-blocking mode)\r\nKORVANTIS: SCU Failed:\r\n"});
  }
  for (const Case& c : cases) {
    // A fresh peer for each case, built from a copy of the case's script, listens on its own port.
    FindFixturePeer peer(c.script);
    std::vector<std::string> options = {"--study", "-k", "0010,0020"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    RunResult r = Find(peer.port(), "ANY", options);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.output;
    EXPECT_THAT(r.output, HasSubstr(c.mustShow)) << c.what;
  }

  // A peer with reject set refuses before any context is looked at, with the reason checked below.
  FindScript reject;
  reject.reject = true;
  FindFixturePeer refusing(reject);
  RunResult refused = Find(refusing.port(), "ANY", {"--study", "-k", "0010,0020"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.output, HasSubstr("KORVANTIS: Association Rejected:\r\n"));
  EXPECT_THAT(refused.output, HasSubstr("Reason: Called AE Title Not Recognized\r\n"));
}

// The answers already here are printed before the program waits for more: a reader sees every
// response that arrived while the peer keeps the rest back.
TEST(FindModeAgainstFixture, ResponsesArePrintedBeforeThePeerIsWaitedFor) {
  std::mutex mutex;
  std::condition_variable changed;
  // holding is set by the peer thread when it stops after two pendings; released is set by the
  // test after it has looked at the output. Both are guarded by mutex.
  bool holding = false, released = false;
  FindScript script;
  for (int i = 1; i <= 3; ++i) script.pending.push_back(MakeIdentifier({{DCM_PatientID, "P" + std::to_string(i)}}));
  script.holdAfter = 2;
  // Runs on the peer's thread before P3 is sent; the 30-second bound lets the peer go on if the
  // test never releases it.
  script.holdUntil = [&]() {
    std::unique_lock<std::mutex> lock(mutex);
    holding = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(30), [&]() { return released; });
  };
  FindFixturePeer peer(script);
  testsupport::TempDir dir;
  testsupport::BackgroundProcess korvantis;
  ASSERT_TRUE(korvantis.Start(
      {KORVANTIS_BIN, "DFINDSCU", "--study", "-k", "0010,0020", "-aec", "ANY", kLoopback, std::to_string(peer.port())},
      dir.Path() + "/out.log"))
      << korvantis.Error();
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Waits until the peer is holding, so the output checked next can only contain what arrived
    // before the hold.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&]() { return holding; }));
  }
  const bool shown = korvantis.WaitForOutput("RESPONSE: 2 (Pending)\r\n" + DumpBody({{"(0010,0020)", "P2"}}),
                                             testsupport::Seconds(20));
  // The output is copied before the release, so "RESPONSE: 3" cannot be in it unless the program
  // printed it early.
  const std::string whileHeld = korvantis.Output();
  {
    // The release comes before the expectations, so the peer finishes and the process can exit
    // even when a check fails.
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  EXPECT_TRUE(shown) << whileHeld;
  EXPECT_THAT(whileHeld, Not(HasSubstr("RESPONSE: 3")));
  EXPECT_EQ(korvantis.Wait(testsupport::Seconds(30)), std::optional<int>(0)) << korvantis.Output();
  EXPECT_THAT(korvantis.Output(), HasSubstr("RESPONSE: 3 (Pending)\r\n" + DumpBody({{"(0010,0020)", "P3"}})));
}

TEST(FindModeAgainstFixture, ModelGroupLastOneCountsAndTheVerboseQueryShowsWholeValues) {
  struct Case {
    std::vector<std::string> models;
    const char* uid;
  };
  // With several model options the last one decides; with none the worklist model is used.
  const std::vector<Case> cases = {
      {{}, UID_FINDModalityWorklistInformationModel},
      {{"--study", "--worklist"}, UID_FINDModalityWorklistInformationModel},
      {{"--worklist", "--study"}, UID_FINDStudyRootQueryRetrieveInformationModel},
      {{"-P"}, UID_FINDPatientRootQueryRetrieveInformationModel},
      {{"--psonly"}, UID_RETIRED_FINDPatientStudyOnlyQueryRetrieveInformationModel},
  };
  for (const Case& c : cases) {
    // An empty script sends no pendings and the default final status 0x0000.
    FindFixturePeer peer(FindScript{});
    std::vector<std::string> options = c.models;
    // The value A=B keeps its "=", and the verbose request dump must show it whole.
    options.insert(options.end(), {"-v", "-k", "PatientsName=A=B"});
    RunResult r = Find(peer.port(), "ANY", options);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(peer.WaitForAssociations(1));
    const auto seen = peer.Associations();
    ASSERT_EQ(seen[0].requests.size(), 1u) << r.output;
    EXPECT_EQ(seen[0].requests[0].sopClass, c.uid);
    EXPECT_THAT(r.output, HasSubstr("Find SCU RQ: MsgID 1\r\nREQUEST:\r\n\r\n# Dicom-Data-Set\r\n"
                                    "# Used TransferSyntax: UnknownTransferSyntax\r\n"
                                    "(0010,0010) PN [A=B] "));
    EXPECT_THAT(r.output, HasSubstr("C-Find RSP: MsgID: 1 [Status=Success]\r\n"));
  }
}

namespace {

// A value of the query the peer received, as bytes; "<absent>" when it has none.
std::string Received(const FindFixturePeer::Request& request, const DcmTagKey& tag) {
  OFString value;
  // The string is built with the returned length, so every byte of the value is kept for
  // comparison.
  if (request.query->findAndGetOFStringArray(tag, value, OFFalse).bad()) return "<absent>";
  return std::string(value.c_str(), value.length());
}

}  // namespace

// Keys are UTF-8: a query with a key outside ASCII says so with "ISO_IR 192" (a query file's own
// values go over to it); an ASCII query goes out as it always did. Answers print in UTF-8
// whatever set they came in.
TEST(FindModeAgainstFixture, KeysOutsideAsciiGoOutAsUtf8AndAnswersPrintInUtf8) {
  testsupport::TempDir dir;
  DcmFileFormat latin1;
  latin1.getDataset()->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
  latin1.getDataset()->putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
  latin1.getDataset()->putAndInsertString(DCM_StudyDescription, "K\xd6PF");
  const std::string file = dir.File("latin1.dcm");
  ASSERT_TRUE(latin1.saveFile(file.c_str(), EXS_LittleEndianExplicit).good());

  // A query file in Japanese (JIS X 0208: 胸部), which the toolkit's converter cannot read.
  DcmFileFormat japanese;
  japanese.getDataset()->putAndInsertString(DCM_SpecificCharacterSet, "\\ISO 2022 IR 87");
  japanese.getDataset()->putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
  japanese.getDataset()->putAndInsertString(DCM_StudyDescription, "\x1b$B6;It\x1b(B");
  const std::string japaneseFile = dir.File("japanese.dcm");
  ASSERT_TRUE(japanese.saveFile(japaneseFile.c_str(), EXS_LittleEndianExplicit).good());

  const std::string mueller = "M\xc3\x9cLLER*";
  const std::string ivan = "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd*";
  // characterSet, name and description are the values the peer must receive, "<absent>" when the
  // element is missing.
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    std::vector<std::string> files;
    std::string characterSet, name, description;
  };
  const std::vector<Case> cases = {
      {"ASCII key: nothing declared", {"-k", "0010,0010=DOE*"}, {}, "<absent>", "DOE*", "<absent>"},
      {"UTF-8 key by tag", {"-k", "0010,0010=" + mueller}, {}, "ISO_IR 192", mueller, "<absent>"},
      {"UTF-8 key, the toolkit's name", {"-k", "PatientName=" + mueller}, {}, "ISO_IR 192", mueller, "<absent>"},
      {"UTF-8 key, our name", {"-k", "PatientsName=" + mueller}, {}, "ISO_IR 192", mueller, "<absent>"},
      {"a Latin-1 query file with a UTF-8 key",
       {"-k", "0010,0010=" + mueller},
       {file},
       "ISO_IR 192",
       mueller,
       "K\xc3\x96PF"},
      {"a Latin-1 query file with ASCII keys: sent as it is",
       {"-k", "0010,0010=DOE*"},
       {file},
       "ISO_IR 100",
       "DOE*",
       "K\xd6PF"},
      {"a Japanese query file with a UTF-8 key: converted",
       {"-k", "PatientName=" + ivan},
       {japaneseFile},
       "ISO_IR 192",
       ivan,
       "\xe8\x83\xb8\xe9\x83\xa8"},
      {"a Japanese query file with ASCII keys: sent as it is",
       {"-k", "0010,0010=DOE*"},
       {japaneseFile},
       "\\ISO 2022 IR 87",
       "DOE*",
       "\x1b$B6;It\x1b(B"},
      // A return key for the set asks for it back; it is no choice of set.
      {"an empty (0008,0005) key with a UTF-8 key",
       {"-k", "PatientName=" + ivan, "-k", "0008,0005"},
       {},
       "ISO_IR 192",
       ivan,
       "<absent>"},
      {"an empty (0008,0005) key with a Latin-1 query file",
       {"-k", "0008,0005", "-k", "0010,0010=DOE*"},
       {file},
       "ISO_IR 100",
       "DOE*",
       "K\xd6PF"},
      {"the user's own set stays",
       {"-k", "0008,0005=ISO_IR 100", "-k", "0010,0010=M\xdcLLER*"},
       {},
       "ISO_IR 100",
       "M\xdcLLER*",
       "<absent>"},
  };
  // The same pending answer serves every case; each peer gets a copy of the script, and the
  // identifier dataset is shared between them.
  FindScript script;
  script.pending.push_back(
      MakeIdentifier({{DCM_SpecificCharacterSet, "ISO_IR 100"}, {DCM_PatientName, "M\xdcLLER^J\xd6RG"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FindFixturePeer peer(script);
    std::vector<std::string> options = {"--study"};
    options.insert(options.end(), c.keys.begin(), c.keys.end());
    RunResult r = Find(peer.port(), "ANY", options, c.files);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Whatever query went out, the answer's patient name must print as the same UTF-8 line.
    EXPECT_THAT(r.output, HasSubstr("(0010,0010) PN [M\xc3\x9cLLER^J\xc3\x96RG]                            #  12, 1 "
                                    "PatientsName\r\n"));
    ASSERT_TRUE(peer.WaitForAssociations(1));
    const auto seen = peer.Associations();
    ASSERT_EQ(seen[0].requests.size(), 1u) << r.output;
    const auto& request = seen[0].requests[0];
    EXPECT_EQ(Received(request, DCM_SpecificCharacterSet), c.characterSet);
    EXPECT_EQ(Received(request, DCM_PatientName), c.name);
    EXPECT_EQ(Received(request, DCM_StudyDescription), c.description);
  }
}

// A query file whose values cannot go over to UTF-8 for a key outside ASCII is not sent under a set
// its bytes are not in: the run says which value, sends nothing (nor the files after it) and ends
// with 1.
TEST(FindModeAgainstFixture, AQueryFileThatCannotGoOverToUtf8IsNotSent) {
  testsupport::TempDir dir;
  struct Case {
    const char* what;
    const char* characterSet;
    std::string description;
  };
  // Each case writes a query file that the program must refuse to send, placed before a file that
  // would be accepted.
  const std::vector<Case> cases = {
      {"a set nobody knows", "ISO_IR 999", "K\xd6PF"},
      {"a Japanese value cut in half", "\\ISO 2022 IR 87", "\x1b$B6;I"},
  };
  DcmFileFormat good;
  good.getDataset()->putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
  const std::string goodFile = dir.File("good.dcm");
  ASSERT_TRUE(good.saveFile(goodFile.c_str(), EXS_LittleEndianExplicit).good());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DcmFileFormat bad;
    bad.getDataset()->putAndInsertString(DCM_SpecificCharacterSet, c.characterSet);
    bad.getDataset()->putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
    bad.getDataset()->putAndInsertString(DCM_StudyDescription, c.description.c_str());
    // The same path is written again for each case, replacing the previous case's file.
    const std::string badFile = dir.File("bad.dcm");
    ASSERT_TRUE(bad.saveFile(badFile.c_str(), EXS_LittleEndianExplicit).good());

    FindFixturePeer peer(FindScript{});
    // A key outside ASCII makes the program convert the query file, which both cases' files cannot
    // survive.
    RunResult r = Find(peer.port(), "ANY", {"--study", "-k", "PatientName=\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd*"},
                       {badFile, goodFile});
    EXPECT_EQ(r.exitCode, 3) << r.output;  // like an unreadable query file: the exchange did not complete
    EXPECT_THAT(r.output,
                HasSubstr("KORVANTIS: Cannot send query file: " + badFile +
                          ": the value of (0008,1030) cannot be converted to UTF-8 from the character set \"" +
                          c.characterSet + "\" for the keys outside ASCII\r\n"));
    // An association is still recorded, yet no request reached the peer, neither from the bad file
    // nor from goodFile after it.
    ASSERT_TRUE(peer.WaitForAssociations(1));
    const auto seen = peer.Associations();
    EXPECT_TRUE(seen[0].requests.empty()) << r.output;
  }
}

TEST(FindModeCommandLine, BadInputEndsBeforeTheNetwork) {
  // Nothing listens on the port: every case must fail before trying to connect.
  const std::string port = std::to_string(testsupport::PickFreePort());
  struct Case {
    std::vector<std::string> options;
    std::string lastLine;
  };
  const std::vector<Case> cases = {
      {{"--study"}, "error: either query file or override keys (or both) must be specified\r\n"},
      {{"-k", "0009,1001"}, "error: unknown tag: (0009,1001)\r\n"},
      {{"-k", "0028,0010=abc"}, "error: cannot put tag value: (0028,0010)=\"abc\"\r\n"},
      {{"-k", "NoSuchKeyword"}, "error: bad key format or dictionary name not found in dictionary: NoSuchKeyword\r\n"},
      {{"-k", "0010,0010", "/nonexistent/query.dcm"}, "error: cannot access file: /nonexistent/query.dcm\r\n"},
      {{"-k", "0010,0010", "--cancel", "-1"}, "error: Invalid value for option --cancel (underflow: -1)\r\n"},
  };
  for (const Case& c : cases) {
    // Host and port come right after the mode word here, and the options after them.
    std::vector<std::string> args = {"DFINDSCU", kLoopback, port};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = Korvantis(args);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    ASSERT_GE(r.output.size(), c.lastLine.size()) << r.output;
    // Only the output's last line is compared, so anything printed before the error does not
    // matter.
    EXPECT_EQ(r.output.substr(r.output.size() - c.lastLine.size()), c.lastLine) << r.output;
    // The absence of this text shows that no connection was attempted.
    EXPECT_THAT(r.output, Not(HasSubstr("Association Request Failed")));
  }
}
