// The queries with a recorder embedded in place of the service program: exact argument vectors and
// working directories (with the retrieves' in the one table of settings), the lists filled from
// prepared output, the program file, the failure paths.
#include "control/tests/queries/RecorderHost.h"

#include "platform/win/messagebox.h"

#include <functional>
#include <sys/stat.h>

namespace qquery {
namespace {

// The tests read each run through LastRun and Tail and prepare the program's output with Plays.
class RecorderTest : public RecorderHost {};

// Builds the study-level find line: program name, --study, the level key, the caller's four match
// keys, then five return keys with no value, so four match keys give 22 elements.
Args StudyKeys(const Args& argumentKeys) {
  Args a = {"DFINDSCU", "--study", "-k", "0008,0052=STUDY"};
  a.insert(a.end(), argumentKeys.begin(), argumentKeys.end());
  for (const char* t : {"0008,0030", "0010,0040", "0010,0030", "0020,000D", "0020,0010"}) {
    a.push_back("-k");
    a.push_back(t);
  }
  return a;
}

// All four match keys carry no value here, which is what a query with blank or lone-wildcard
// arguments must produce.
const Args kNineReturnKeys = StudyKeys({"-k", "0010,0020", "-k", "0010,0010", "-k", "0008,0020", "-k", "0008,0061"});

TEST_F(RecorderTest, EachQueryRunsTheExtractedProgramWithItsExactArguments) {
  auto q = NewQuillon();
  ASSERT_TRUE(q);
  const Args defaults = {"-aec", "KORVASAET", "-aet", "KORVASAET", "\"127.0.0.1\"", "\"104\""};

  // A lone "*" and blank-only arguments both give a key with no value, so the line equals the nine
  // empty keys.
  EXPECT_EQ(PatientQuery(q.get(), "", "*", " ", " * "), VARIANT_TRUE);
  Recorded r = LastRun();
  ASSERT_TRUE(r.ran);
  // The program runs with the private folder as its working directory, and argv[0] is the
  // extracted file.
  EXPECT_EQ(r.cwd, PrivateFolder()) << "queries run in the temporary folder";
  EXPECT_EQ(r.argv.at(0), ProgramPath());
  EXPECT_EQ(Tail(r), Plus(kNineReturnKeys, defaults));

  // Outer blanks and tabs are trimmed, while the inner blank in "PID 7" and the wildcard in "Smi*"
  // stay.
  EXPECT_EQ(PatientQuery(q.get(), " PID 7 ", "\tSmi*  ", "20240101-20241231", "CT"), VARIANT_TRUE);
  EXPECT_EQ(Tail(LastRun()), Plus(StudyKeys({"-k", "0010,0020=PID 7", "-k", "0010,0010=Smi*", "-k",
                                             "0008,0020=20240101-20241231", "-k", "0008,0061=CT"}),
                                  defaults));

  // The series level takes the study UID as its match key, and an empty modality leaves 0008,0060
  // without a value.
  EXPECT_EQ(SeriesQuery(q.get(), "1.2.3", ""), VARIANT_TRUE);
  EXPECT_EQ(Tail(LastRun()),
            Plus({"DFINDSCU", "--study", "-k", "0008,0052=SERIES", "-k", "0020,000D=1.2.3", "-k", "0008,0060", "-k",
                  "0020,000E", "-k", "0020,0011", "-k", "0008,103E", "-k", "0008,0021", "-k", "0008,0031"},
                 defaults));

  // The image level matches on study, series and modality, followed by three return keys.
  EXPECT_EQ(ImageQuery(q.get(), "1.2.3", "1.2.3.4", "MR"), VARIANT_TRUE);
  EXPECT_EQ(Tail(LastRun()),
            Plus({"DFINDSCU", "--study", "-k", "0008,0052=IMAGE", "-k", "0020,000D=1.2.3", "-k", "0020,000E=1.2.3.4",
                  "-k", "0008,0060=MR", "-k", "0020,0011", "-k", "0020,0013", "-k", "0008,0018"},
                 defaults));
}

// Each setting of the queries and of the retrieves shapes the command line of the run, at and beyond
// its bounds: one table for both operations.
TEST_F(RecorderTest, SettingsShapeTheCommandLineAtAndBeyondTheirBounds) {
  // Picks the operation a row runs: a patient query or a single-image retrieve.
  enum class Run { Query, Retrieve };
  struct Case {
    const char* what;
    std::function<void(IQuillon*)> set;
    Args tail;  // after the keys: the nine of the query, the three of the retrieve
    Run run = Run::Query;
  };
  const Case cases[] = {
      {"AE titles empty",
       [](IQuillon* q) {
         // Empty titles drop -aec and -aet entirely.
         q->put_FindSCUCalledAETitle(B("").get());
         q->put_FindSCUCallingAETitle(B("").get());
       },
       {"\"127.0.0.1\"", "\"104\""}},
      {"AE titles set, with a blank",
       [](IQuillon* q) {
         // A title with a blank stays one element.
         q->put_FindSCUCalledAETitle(B("ARCH IVE").get());
         q->put_FindSCUCallingAETitle(B("ME").get());
       },
       {"-aec", "ARCH IVE", "-aet", "ME", "\"127.0.0.1\"", "\"104\""}},
      {"only the calling title",
       [](IQuillon* q) {
         q->put_FindSCUCalledAETitle(B("").get());
         q->put_FindSCUCallingAETitle(B("ME").get());
       },
       {"-aet", "ME", "\"127.0.0.1\"", "\"104\""}},
      {"timeouts and PDU at their upper bounds",
       [](IQuillon* q) {
         // 999 is the upper bound that still passes.
         q->put_FindSCUTimeout(999);
         q->put_FindSCUACSETimeout(999);
         q->put_FindSCUDIMSETimeout(999);
         q->put_FindSCUPDUSize(131072);
       },
       {"-aec", "KORVASAET", "-aet", "KORVASAET", "-to", "999", "-ta", "999", "-td", "999", "-pdu", "131072",
        "\"127.0.0.1\"", "\"104\""}},
      {"at their lower bounds",
       [](IQuillon* q) {
         // 1 and 4096 are the lower bounds that still pass.
         q->put_FindSCUTimeout(1);
         q->put_FindSCUACSETimeout(1);
         q->put_FindSCUDIMSETimeout(1);
         q->put_FindSCUPDUSize(4096);
       },
       {"-aec", "KORVASAET", "-aet", "KORVASAET", "-to", "1", "-ta", "1", "-td", "1", "-pdu", "4096", "\"127.0.0.1\"",
        "\"104\""}},
      {"beyond them: the setters' fallbacks are the program's defaults",
       [](IQuillon* q) {
         // 1000, -1 and 4095 fall outside the bounds and pass nothing. By contrast, the retrieve's
         // negative DIMSE timeout below is passed.
         q->put_FindSCUTimeout(1000);
         q->put_FindSCUACSETimeout(1000);
         q->put_FindSCUDIMSETimeout(-1);
         q->put_FindSCUPDUSize(4095);
       },
       {"-aec", "KORVASAET", "-aet", "KORVASAET", "\"127.0.0.1\"", "\"104\""}},
      {"the defaults 30 and 16384 are not passed",
       [](IQuillon* q) {
         // Values equal to the program's own defaults, 30 and 16384, are left off the line.
         q->put_FindSCUACSETimeout(30);
         q->put_FindSCUPDUSize(16384);
       },
       {"-aec", "KORVASAET", "-aet", "KORVASAET", "\"127.0.0.1\"", "\"104\""}},
      {"peer and port are literal parameters, the port unchecked",
       [](IQuillon* q) {
         // An option-like peer passes whole inside quotes, and port 70000 is passed unchecked.
         q->put_FindSCUIP(B("-X @f *").get());
         q->put_FindSCUPort(70000);
       },
       {"-aec", "KORVASAET", "-aet", "KORVASAET", "\"-X @f *\"", "\"70000\""}},
      {"all three AE titles empty: no -aec, -aet or -aem",
       [](IQuillon* q) {
         // A blank-only destination title counts as empty, so no -aem appears.
         q->put_MoveSCUCalledAETitle(B("").get());
         q->put_MoveSCUCallingAETitle(B("").get());
         q->put_MoveSCUMoveDstAETitle(B("  ").get());
       },
       {"-fe", ".dcm", "--port", "104", "\"127.0.0.1\"", "\"104\""},
       Run::Retrieve},
      {"AE titles with blanks stay one argument; the destination loses its outer blanks",
       [](IQuillon* q) {
         // "-v" stays the value of -aet, and the destination loses its outer blanks and tab to
         // become "MY DEST".
         q->put_MoveSCUCalledAETitle(B("ARCH IVE").get());
         q->put_MoveSCUCallingAETitle(B("-v").get());
         q->put_MoveSCUMoveDstAETitle(B("  MY DEST \t").get());
       },
       {"-aec", "ARCH IVE", "-aet", "-v", "-aem", "MY DEST", "-fe", ".dcm", "--port", "104", "\"127.0.0.1\"",
        "\"104\""},
       Run::Retrieve},
      {"titles beginning with \"@\" are option values like any other",
       [](IQuillon* q) {
         // Titles starting with '@' pass as ordinary option values.
         q->put_MoveSCUCalledAETitle(B("@keys").get());
         q->put_MoveSCUMoveDstAETitle(B("@dest").get());
       },
       {"-aec", "@keys", "-aet", "KORVASAET", "-aem", "@dest", "-fe", ".dcm", "--port", "104", "\"127.0.0.1\"",
        "\"104\""},
       Run::Retrieve},
      {"only the called title",
       [](IQuillon* q) {
         // Only -aec remains, and -aet and -aem disappear.
         q->put_MoveSCUCallingAETitle(B("").get());
         q->put_MoveSCUMoveDstAETitle(B("").get());
       },
       {"-aec", "KORVASAET", "-fe", ".dcm", "--port", "104", "\"127.0.0.1\"", "\"104\""},
       Run::Retrieve},
      {"limits at their upper bounds",
       [](IQuillon* q) {
         // The retrieve limits follow the three titles, and the fixed -fe, --port, peer and port
         // tail comes last.
         q->put_MoveSCUTimeout(999);
         q->put_MoveSCUACSETimeout(999);
         q->put_MoveSCUDIMSETimeout(999);
         q->put_MoveSCUPDUSize(131072);
       },
       Plus({"-aec", "KORVASAET", "-aet", "KORVASAET", "-aem", "KORVASAET", "-to", "999", "-ta", "999", "-td", "999",
             "-pdu", "131072"},
            {"-fe", ".dcm", "--port", "104", "\"127.0.0.1\"", "\"104\""}),
       Run::Retrieve},
      {"limits at their lower bounds",
       [](IQuillon* q) {
         q->put_MoveSCUTimeout(1);
         q->put_MoveSCUACSETimeout(1);
         q->put_MoveSCUDIMSETimeout(1);
         q->put_MoveSCUPDUSize(4096);
       },
       Plus({"-aec", "KORVASAET", "-aet", "KORVASAET", "-aem", "KORVASAET", "-to", "1", "-ta", "1", "-td", "1", "-pdu",
             "4096"},
            {"-fe", ".dcm", "--port", "104", "\"127.0.0.1\"", "\"104\""}),
       Run::Retrieve},
      {"beyond them, or at the program's defaults 30 and 16384: nothing passed",
       [](IQuillon* q) {
         // A mix of out-of-range values and program defaults passes none of the four options.
         q->put_MoveSCUTimeout(1000);
         q->put_MoveSCUACSETimeout(30);
         q->put_MoveSCUDIMSETimeout(1000);
         q->put_MoveSCUPDUSize(131073);
       },
       kDefaultTail, Run::Retrieve},
      {"a negative DIMSE timeout is stored and passed, for the program to refuse",
       [](IQuillon* q) { q->put_MoveSCUDIMSETimeout(-5); },
       {"-aec", "KORVASAET", "-aet", "KORVASAET", "-aem", "KORVASAET", "-td", "-5", "-fe", ".dcm", "--port", "104",
        "\"127.0.0.1\"", "\"104\""},
       Run::Retrieve},
      {"sub-directories of the store server's setting",
       [](IQuillon* q) { q->put_StoreSCPSaveFileInSubDir(VARIANT_TRUE); },
       {"-aec", "KORVASAET", "-aet", "KORVASAET", "-aem", "KORVASAET", "-sd", "-fe", ".dcm", "--port", "104",
        "\"127.0.0.1\"", "\"104\""},
       Run::Retrieve},
      {"receive port, peer and port unchecked; peer and port literal parameters",
       [](IQuillon* q) {
         // Receive port 70000 goes after --port unchecked, and peer port 0 passes as "\"0\"".
         q->put_MoveSCUReceivePort(70000);
         q->put_MoveSCUIP(B("-X @f *").get());
         q->put_MoveSCUPort(0);
       },
       {"-aec", "KORVASAET", "-aet", "KORVASAET", "-aem", "KORVASAET", "-fe", ".dcm", "--port", "70000", "\"-X @f *\"",
        "\"0\""},
       Run::Retrieve},
  };
  // The receive directory, which contains a blank, must exist before any retrieve row runs.
  const std::string receiveDir = Scratch("receive here");
  ASSERT_TRUE(testsupport::MakeDirs(receiveDir));
  for (const auto& c : cases) {
    if (c.run == Run::Query) {
      // A new control for each row keeps one row's settings from reaching the next.
      auto q = NewQuillon();
      c.set(q.get());
      EXPECT_EQ(PatientQuery(q.get(), "", "", "", ""), VARIANT_TRUE) << c.what;
      EXPECT_EQ(Tail(LastRun()), Plus(kNineReturnKeys, c.tail)) << c.what;
    } else {
      auto q = ControlReceivingIn(receiveDir);
      c.set(q.get());
      // Retrieves one image by its study, series and instance UIDs.
      EXPECT_EQ(Image(q.get(), "1.2.3", "1.2.3.4", "1.2.3.4.5"), VARIANT_TRUE) << c.what;
      EXPECT_EQ(Tail(LastRun()), Plus(kImageHead, c.tail)) << c.what;
    }
  }
}

TEST_F(RecorderTest, TheFirstOperationWritesTheProgramAndAPlantedOneIsReplacedBeforeItRuns) {
  auto q = NewQuillon();
  struct stat st;
  // The private folder must not exist until an operation needs the program.
  ASSERT_NE(::stat(PrivateFolder().c_str(), &st), 0) << "nothing before the first operation";
  EXPECT_EQ(PatientQuery(q.get(), "", "", "", ""), VARIANT_TRUE);
  ASSERT_EQ(::stat(PrivateFolder().c_str(), &st), 0);
  // Masking with 07777 drops the file-type bits, and 0700 leaves access to the owner only.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(ProgramPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const std::string image = testsupport::ReadFile(RECORDER_PROGRAM);
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(testsupport::ReadFile(ProgramPath()), image) << "the file is the embedded image, byte for byte";
  LastRun();

  // Someone (or an older version) put another program there: it never runs.
  const std::string marker = Scratch("planted-ran");
  // A planted script that would create the marker file if it were ever run.
  ASSERT_TRUE(testsupport::WriteFile(ProgramPath(), "#!/bin/sh\ntouch '" + marker + "'\n"));
  ::chmod(ProgramPath().c_str(), 0755);
  EXPECT_EQ(PatientQuery(q.get(), "", "", "", ""), VARIANT_TRUE);
  EXPECT_TRUE(LastRun().ran);
  // The missing marker shows the planted script never ran, and the file holds the embedded image
  // again.
  EXPECT_FALSE(testsupport::FileExists(marker));
  EXPECT_EQ(testsupport::ReadFile(ProgramPath()), image);
}

TEST_F(RecorderTest, AFailedPreconditionShowsOneBoxInTheChosenLanguageAndReturnsFalseWithSuccess) {
  // A private folder that others may write is not trusted: the program counts as not available.
  ASSERT_TRUE(testsupport::MakeDirs(PrivateFolder()));
  // Group and others may write the folder, so the control refuses to use it.
  ASSERT_EQ(::chmod(PrivateFolder().c_str(), 0777), 0);
  // Language 0 and language 1 each pick their own text and caption.
  struct Case {
    int32_t language;
    const char* text;
    const char* caption;
  } cases[] = {
      {0, "错误！无法装载FindSCU服务！", "FindSCU服务错误"},
      {1, "Unable to initial DICOM FindSCU service!", "FindSCU Error"},
  };
  for (const auto& c : cases) {
    auto q = NewQuillon();
    ASSERT_EQ(q->put_OCXLanguage(c.language), S_OK);
    // Each of the three queries must return FALSE with S_OK and show exactly one box.
    for (int query = 0; query < 3; ++query) {
      // A new recorder for each query makes the count of 1 apply to that query alone.
      win::MessageBoxRecorder boxes;
      VARIANT_BOOL ok = 42;
      HRESULT hr = S_OK;
      if (query == 0) ok = PatientQuery(q.get(), "", "", "", "", &hr);
      if (query == 1) ok = SeriesQuery(q.get(), "1.2", "");
      if (query == 2) ok = ImageQuery(q.get(), "1.2", "1.2.3", "");
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(ok, VARIANT_FALSE);
      ASSERT_EQ(boxes.Count(), 1u) << "query " << query;
      EXPECT_EQ(boxes.Boxes()[0].text, c.text);
      EXPECT_EQ(boxes.Boxes()[0].caption, c.caption);
      EXPECT_EQ(boxes.Boxes()[0].style, win::MB_OK | win::MB_ICONERROR);
      EXPECT_EQ(boxes.Boxes()[0].owner, nullptr);
      // The program did not run for a refused folder.
      EXPECT_FALSE(LastRun().ran);
    }
  }
  struct stat st;
  // Nothing was written into the refused folder.
  EXPECT_NE(::stat(ProgramPath().c_str(), &st), 0) << "nothing was written into the untrusted folder";
}

TEST_F(RecorderTest, AnAETitleBeginningWithAtReachesTheProgramAsItsValue) {
  // The program never reads an option value as a response file, so the title passes as it stands.
  auto q = NewQuillon();
  ASSERT_EQ(q->put_FindSCUCalledAETitle(B("@keys").get()), S_OK);
  PatientQuery(q.get(), "", "", "", "");
  Args tail = Tail(LastRun());
  // The value right after -aec must be the title unchanged.
  auto at = std::find(tail.begin(), tail.end(), "-aec");
  ASSERT_NE(at, tail.end());
  EXPECT_EQ(*(at + 1), "@keys");
}

// Prepared find output in the service program's layout.
std::string Element(const std::string& tag, const std::string& vr, const std::string& value, const std::string& name) {
  // Builds one element line in the program's layout: tag, VR, the value in brackets or "(no value
  // available)", padded to 40 characters, then the length and the name. For "ONE", "[ONE]" gets 35
  // blanks and a length of 4.
  std::string field = value.empty() ? "(no value available)" : "[" + value + "]";
  std::string line = tag + " " + vr + " " + field;
  if (field.size() < 40) line += std::string(40 - field.size(), ' ');
  char tail[32];
  // The length is rounded up to even, so 3 gives 4 and 8 stays 8, and it is right-aligned in three
  // columns.
  std::snprintf(tail, sizeof tail, " # %3zu, 1 ", value.size() + value.size() % 2);
  return line + tail + name + "\r\n";
}

// One response block: a header with its number and status, the dataset heading, five elements and
// a dashed separator. The date is "2024010" plus n, so n = 1 gives 20240101.
std::string StudyResponse(int n, const std::string& id, const std::string& name,
                          const std::string& status = "Pending") {
  return "RESPONSE: " + std::to_string(n) + " (" + status + ")\r\n\r\n# Dicom-Data-Set\r\n" +
         "# Used TransferSyntax: LittleEndianExplicit\r\n" +
         Element("(0008,0020)", "DA", "2024010" + std::to_string(n), "StudyDate") +
         Element("(0008,0061)", "CS", "CT", "ModalitiesInStudy") + Element("(0010,0010)", "PN", name, "PatientsName") +
         Element("(0010,0020)", "LO", id, "PatientID") +
         Element("(0020,000d)", "UI", "1.2." + std::to_string(n), "StudyInstanceUID") + "--------\r\n";
}

TEST_F(RecorderTest, TheListsAreFilledFromTheOutputAndWalkedByPosition) {
  auto q = NewQuillon();
  // A warning status on a pending response still counts as a match, so three records are expected.
  Plays("I: Requesting Association\r\n" + StudyResponse(1, "A", "ONE") +
        StudyResponse(2, "B", "TWO", "Pending: WarningUnsupportedOptionalKeys") + StudyResponse(3, "C", "THREE") +
        "Response: Success\r\n");
  EXPECT_EQ(PatientQuery(q.get(), "", "", "", ""), VARIANT_TRUE);
  EXPECT_EQ(GetLong(q.get(), &IQuillon::get_PatientListItemCount), 3);
  // A filled list starts at position 1.
  EXPECT_EQ(GetLong(q.get(), &IQuillon::get_PatientListItemPos), 1);
  PatientRecord first = CurrentPatient(q.get());
  EXPECT_EQ(first.PatientID, "A");
  EXPECT_EQ(first.PatientName, "ONE");
  EXPECT_EQ(first.Date, "20240101");
  EXPECT_EQ(first.StudyInstanceUID, "1.2.1");
  EXPECT_EQ(first.Modality, "CT");

  struct Case {
    int32_t put, position;
    const char* id;
  } cases[] = {{2, 2, "B"}, {0, 1, "A"}, {-7, 1, "A"}, {9, 3, "C"}, {3, 3, "C"}};
  for (const auto& c : cases) {
    ASSERT_EQ(q->put_PatientListItemPos(c.put), S_OK);
    EXPECT_EQ(GetLong(q.get(), &IQuillon::get_PatientListItemPos), c.position) << c.put;
    EXPECT_EQ(CurrentPatient(q.get()).PatientID, c.id) << c.put;
    EXPECT_EQ(CurrentPatientByField(q.get()), CurrentPatient(q.get())) << c.put;
  }

  // A series query empties the series and image lists and leaves the patient list as it was.
  Plays("", 0);
  EXPECT_EQ(SeriesQuery(q.get(), "1.2.1", ""), VARIANT_TRUE);
  EXPECT_EQ(GetLong(q.get(), &IQuillon::get_PatientListItemCount), 3);
  EXPECT_EQ(GetLong(q.get(), &IQuillon::get_PatientSeriesListItemCount), 0);
  EXPECT_EQ(GetLong(q.get(), &IQuillon::get_PatientImageListItemCount), 0);
  EXPECT_EQ(GetLong(q.get(), &IQuillon::get_PatientSeriesListItemPos), 0);
  ASSERT_EQ(q->put_PatientSeriesListItemPos(5), S_OK);
  EXPECT_EQ(GetLong(q.get(), &IQuillon::get_PatientSeriesListItemPos), 0) << "no result: 5 gives 0";
  ASSERT_EQ(q->put_PatientSeriesListItemPos(0), S_OK);
  EXPECT_EQ(GetLong(q.get(), &IQuillon::get_PatientSeriesListItemPos), 1) << "no result: 0 gives 1";
  EXPECT_EQ(GetText(q.get(), &IQuillon::get_CurrentPatientSeriesList_SeriesInstanceUID), "");
}

// Of 600 responses the list keeps the first 512 in order, so position 512 holds ID512.
TEST_F(RecorderTest, The600ResponsesOfAQueryKeep512) {
  std::string out;
  for (int i = 1; i <= 600; ++i) out += StudyResponse(i, "ID" + std::to_string(i), "N");
  Plays(out);
  auto q = NewQuillon();
  EXPECT_EQ(PatientQuery(q.get(), "", "", "", ""), VARIANT_TRUE);
  EXPECT_EQ(GetLong(q.get(), &IQuillon::get_PatientListItemCount), 512);
  ASSERT_EQ(q->put_PatientListItemPos(512), S_OK);
  EXPECT_EQ(GetText(q.get(), &IQuillon::get_CurrentPatientList_PatientID), "ID512");
}

// An exit code of 1 gives FALSE yet keeps the printed match. The refusal text gives FALSE even
// though the exit code is 0.
TEST_F(RecorderTest, TheResultFollowsTheExitCodeWhileTheListsHoldWhatWasPrinted) {
  struct Case {
    std::string output;
    int exitCode;
    VARIANT_BOOL result;
    int32_t count;
  } cases[] = {
      {StudyResponse(1, "A", "ONE"), 1, VARIANT_FALSE, 1},
      {"", 0, VARIANT_TRUE, 0},
      // A refused command line exits with 0 but did nothing.
      {"Invalid procedure call. This program can not run as a single application!", 0, VARIANT_FALSE, 0},
  };
  for (const auto& c : cases) {
    auto q = NewQuillon();
    Plays(c.output, c.exitCode);
    EXPECT_EQ(PatientQuery(q.get(), "", "", "", ""), c.result) << c.output;
    EXPECT_EQ(GetLong(q.get(), &IQuillon::get_PatientListItemCount), c.count) << c.output;
  }
}

// Calls GetPatientList through IDispatch::Invoke instead of the vtable.
TEST_F(RecorderTest, LateBoundCallsRunTheSameQuery) {
  auto q = NewQuillon();
  ComPtr<IDispatch> d = q.As<IDispatch>();
  ASSERT_TRUE(d);
  // In reverse order: modality "M", date "", name " x ", ID "". The tail shows the trimmed
  // "0010,0010=x" and "0008,0061=M".
  std::vector<com::Variant> args = {com::Variant::Utf8("M"), com::Variant::Utf8(""), com::Variant::Utf8(" x "),
                                    com::Variant::Utf8("")};  // last to first, as Invoke takes them
  std::vector<VARIANT> raw(args.begin(), args.end());
  // Four positional arguments and no named ones.
  DISPPARAMS params = {raw.data(), nullptr, 4, 0};
  com::Variant result;
  ASSERT_EQ(d->Invoke(QuillonDispid::GetPatientList, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
            S_OK);
  // The result comes back as a VT_BOOL that is TRUE.
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  EXPECT_EQ(Tail(LastRun()),
            Plus(StudyKeys({"-k", "0010,0020", "-k", "0010,0010=x", "-k", "0008,0020", "-k", "0008,0061=M"}),
                 {"-aec", "KORVASAET", "-aet", "KORVASAET", "\"127.0.0.1\"", "\"104\""}));
}

}  // namespace
}  // namespace qquery
