// The retrieves with a recorder embedded in place of the service program: exact argument vectors and
// working directories for a table of settings, the receive-directory and program checks with their
// boxes, and the result taken from the exit code alone.
#include "control/tests/queries/RecorderHost.h"

#include "platform/com/variant.h"
#include "platform/win/messagebox.h"

#include <functional>
#include <sys/stat.h>

namespace qquery {
namespace {

class RetrieveRecorderTest : public RecorderHost {
 protected:
  void SetUp() override {
    RecorderHost::SetUp();
    receiveDir_ = Scratch("receive here");
    ASSERT_TRUE(testsupport::MakeDirs(receiveDir_));
  }

  ComPtr<IQuillon> ControlReceivingHere() {
    auto q = NewQuillon();
    EXPECT_EQ(q->put_MoveSCUReceiveDir(B(receiveDir_).get()), S_OK);
    return q;
  }

  std::string receiveDir_;
};

VARIANT_BOOL Image(IQuillon* q, const std::string& study, const std::string& series, const std::string& sop,
                   HRESULT* hr = nullptr) {
  VARIANT_BOOL ok = 42;
  HRESULT h = q->GetImage(B(study).get(), B(series).get(), B(sop).get(), &ok);
  if (hr)
    *hr = h;
  else
    EXPECT_EQ(h, S_OK);
  return ok;
}

VARIANT_BOOL Series(IQuillon* q, const std::string& study, const std::string& series, const std::string& modality,
                    HRESULT* hr = nullptr) {
  VARIANT_BOOL ok = 42;
  HRESULT h = q->GetSeriesImages(B(study).get(), B(series).get(), B(modality).get(), &ok);
  if (hr)
    *hr = h;
  else
    EXPECT_EQ(h, S_OK);
  return ok;
}

Args Plus(Args a, const Args& tail) {
  a.insert(a.end(), tail.begin(), tail.end());
  return a;
}

Args Tail(const Recorded& r) { return r.argv.empty() ? Args{} : Args(r.argv.begin() + 1, r.argv.end()); }

const Args kImageHead = {"DMOVESCU", "--study",           "-k", "0008,0052=IMAGE",    "-k", "0020,000D=1.2.3",
                         "-k",       "0020,000E=1.2.3.4", "-k", "0008,0018=1.2.3.4.5"};
const Args kDefaultTail = {"-aec", "KORVASAET", "-aet",   "KORVASAET", "-aem",          "KORVASAET",
                           "-fe",  ".dcm",      "--port", "104",       "\"127.0.0.1\"", "\"104\""};

TEST_F(RetrieveRecorderTest, BothRetrievesRunTheExtractedProgramInTheReceiveDirectoryWithTheirExactArguments) {
  auto q = ControlReceivingHere();
  ASSERT_TRUE(q);

  EXPECT_EQ(Image(q.get(), "1.2.3", "1.2.3.4", "1.2.3.4.5"), VARIANT_TRUE);
  Recorded r = LastRun();
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(r.cwd, receiveDir_) << "the move client writes what it receives into its working directory";
  EXPECT_EQ(r.argv.at(0), ProgramPath());
  EXPECT_EQ(Tail(r), Plus(kImageHead, kDefaultTail));

  // Keys are trimmed; an empty or "*" value asks for the attribute without restricting the match.
  struct Case {
    const char* study;
    const char* series;
    const char* modality;
    Args keys;
  } cases[] = {
      {" 1.2.3 ", "\t1.2.3.4", "", {"-k", "0020,000D=1.2.3", "-k", "0020,000E=1.2.3.4", "-k", "0008,0060"}},
      {"1.2.3", "1.2.3.4", " * ", {"-k", "0020,000D=1.2.3", "-k", "0020,000E=1.2.3.4", "-k", "0008,0060"}},
      {"1.2.3", "*", "C T", {"-k", "0020,000D=1.2.3", "-k", "0020,000E", "-k", "0008,0060=C T"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Series(q.get(), c.study, c.series, c.modality), VARIANT_TRUE) << c.modality;
    r = LastRun();
    EXPECT_EQ(r.cwd, receiveDir_);
    EXPECT_EQ(Tail(r), Plus(Plus({"DMOVESCU", "--study", "-k", "0008,0052=SERIES"}, c.keys), kDefaultTail))
        << c.modality;
  }
}

TEST_F(RetrieveRecorderTest, SettingsShapeTheCommandLineAtAndBeyondTheirBounds) {
  struct Case {
    const char* what;
    std::function<void(IQuillon*)> set;
    Args tail;  // after the three keys
  };
  const Case cases[] = {
      {"all three AE titles empty: no -aec, -aet or -aem",
       [](IQuillon* q) {
         q->put_MoveSCUCalledAETitle(B("").get());
         q->put_MoveSCUCallingAETitle(B("").get());
         q->put_MoveSCUMoveDstAETitle(B("  ").get());
       },
       {"-fe", ".dcm", "--port", "104", "\"127.0.0.1\"", "\"104\""}},
      {"AE titles with blanks stay one argument; the destination loses its outer blanks",
       [](IQuillon* q) {
         q->put_MoveSCUCalledAETitle(B("ARCH IVE").get());
         q->put_MoveSCUCallingAETitle(B("-v").get());
         q->put_MoveSCUMoveDstAETitle(B("  MY DEST \t").get());
       },
       {"-aec", "ARCH IVE", "-aet", "-v", "-aem", "MY DEST", "-fe", ".dcm", "--port", "104", "\"127.0.0.1\"",
        "\"104\""}},
      {"titles beginning with \"@\" are option values like any other",
       [](IQuillon* q) {
         q->put_MoveSCUCalledAETitle(B("@keys").get());
         q->put_MoveSCUMoveDstAETitle(B("@dest").get());
       },
       {"-aec", "@keys", "-aet", "KORVASAET", "-aem", "@dest", "-fe", ".dcm", "--port", "104", "\"127.0.0.1\"",
        "\"104\""}},
      {"only the called title",
       [](IQuillon* q) {
         q->put_MoveSCUCallingAETitle(B("").get());
         q->put_MoveSCUMoveDstAETitle(B("").get());
       },
       {"-aec", "KORVASAET", "-fe", ".dcm", "--port", "104", "\"127.0.0.1\"", "\"104\""}},
      {"limits at their upper bounds",
       [](IQuillon* q) {
         q->put_MoveSCUTimeout(999);
         q->put_MoveSCUACSETimeout(999);
         q->put_MoveSCUDIMSETimeout(999);
         q->put_MoveSCUPDUSize(131072);
       },
       Plus({"-aec", "KORVASAET", "-aet", "KORVASAET", "-aem", "KORVASAET", "-to", "999", "-ta", "999", "-td", "999",
             "-pdu", "131072"},
            {"-fe", ".dcm", "--port", "104", "\"127.0.0.1\"", "\"104\""})},
      {"limits at their lower bounds",
       [](IQuillon* q) {
         q->put_MoveSCUTimeout(1);
         q->put_MoveSCUACSETimeout(1);
         q->put_MoveSCUDIMSETimeout(1);
         q->put_MoveSCUPDUSize(4096);
       },
       Plus({"-aec", "KORVASAET", "-aet", "KORVASAET", "-aem", "KORVASAET", "-to", "1", "-ta", "1", "-td", "1", "-pdu",
             "4096"},
            {"-fe", ".dcm", "--port", "104", "\"127.0.0.1\"", "\"104\""})},
      {"beyond them, or at the program's defaults 30 and 16384: nothing passed",
       [](IQuillon* q) {
         q->put_MoveSCUTimeout(1000);
         q->put_MoveSCUACSETimeout(30);
         q->put_MoveSCUDIMSETimeout(1000);
         q->put_MoveSCUPDUSize(131073);
       },
       kDefaultTail},
      {"a negative DIMSE timeout is stored and passed, for the program to refuse",
       [](IQuillon* q) { q->put_MoveSCUDIMSETimeout(-5); },
       {"-aec", "KORVASAET", "-aet", "KORVASAET", "-aem", "KORVASAET", "-td", "-5", "-fe", ".dcm", "--port", "104",
        "\"127.0.0.1\"", "\"104\""}},
      {"sub-directories of the store server's setting",
       [](IQuillon* q) { q->put_StoreSCPSaveFileInSubDir(VARIANT_TRUE); },
       {"-aec", "KORVASAET", "-aet", "KORVASAET", "-aem", "KORVASAET", "-sd", "-fe", ".dcm", "--port", "104",
        "\"127.0.0.1\"", "\"104\""}},
      {"receive port, peer and port unchecked; peer and port literal parameters",
       [](IQuillon* q) {
         q->put_MoveSCUReceivePort(70000);
         q->put_MoveSCUIP(B("-X @f *").get());
         q->put_MoveSCUPort(0);
       },
       {"-aec", "KORVASAET", "-aet", "KORVASAET", "-aem", "KORVASAET", "-fe", ".dcm", "--port", "70000", "\"-X @f *\"",
        "\"0\""}},
  };
  for (const auto& c : cases) {
    auto q = ControlReceivingHere();
    c.set(q.get());
    EXPECT_EQ(Image(q.get(), "1.2.3", "1.2.3.4", "1.2.3.4.5"), VARIANT_TRUE) << c.what;
    EXPECT_EQ(Tail(LastRun()), Plus(kImageHead, c.tail)) << c.what;
  }
}

TEST_F(RetrieveRecorderTest, ARelativeReceiveDirectoryIsTheOneTheHostNamedWhenItWasChecked) {
  char cwd[4096];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  ASSERT_EQ(::chdir(Scratch("").c_str()), 0);
  auto q = NewQuillon();
  ASSERT_EQ(q->put_MoveSCUReceiveDir(B("made by the setter").get()), S_OK);
  EXPECT_EQ(Image(q.get(), "1.2.3", "1.2.3.4", "1.2.3.4.5"), VARIANT_TRUE);
  Recorded r = LastRun();
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(r.cwd, Scratch("made by the setter"));
  EXPECT_EQ(GetText(q.get(), &IQuillon::get_MoveSCUReceiveDir), "made by the setter") << "the setting stays as given";
}

TEST_F(RetrieveRecorderTest, AMissingReceiveDirectoryShowsTheStartRowAndRunsNothing) {
  struct Case {
    int32_t language;
    const char* text;
    const char* caption;
  } languages[] = {
      {0, "错误！启动MoveSCU服务时出现错误,请检查您的设置！", "MoveSCU服务错误"},
      {1, "Unable to start DICOM MoveSCU service!", "MoveSCU Error"},
  };
  const std::string removed = Scratch("removed later");
  for (const auto& l : languages) {
    // Never set; set to a directory removed afterwards; set where the setter could not create it.
    for (int variant = 0; variant < 3; ++variant) {
      auto q = NewQuillon();
      ASSERT_EQ(q->put_OCXLanguage(l.language), S_OK);
      if (variant == 1) {
        ASSERT_EQ(q->put_MoveSCUReceiveDir(B(removed).get()), S_OK);
        ASSERT_EQ(::rmdir(removed.c_str()), 0) << "the setter made it";
      }
      if (variant == 2) {
        ASSERT_EQ(q->put_MoveSCUReceiveDir(B(Scratch("no parent/dir")).get()), S_OK);
      }
      for (bool series : {false, true}) {
        win::MessageBoxRecorder boxes;
        HRESULT hr = E_FAIL;
        const VARIANT_BOOL ok =
            series ? Series(q.get(), "1.2", "1.2.3", "", &hr) : Image(q.get(), "1.2", "1.2.3", "1.2.3.4", &hr);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(ok, VARIANT_FALSE);
        ASSERT_EQ(boxes.Count(), 1u) << "variant " << variant;
        EXPECT_EQ(boxes.Boxes()[0].text, l.text);
        EXPECT_EQ(boxes.Boxes()[0].caption, l.caption);
        EXPECT_EQ(boxes.Boxes()[0].style, win::MB_OK | win::MB_ICONERROR);
        EXPECT_EQ(boxes.Boxes()[0].owner, nullptr);
        EXPECT_FALSE(LastRun().ran) << "variant " << variant;
      }
    }
  }
}

TEST_F(RetrieveRecorderTest, AnUnavailableProgramShowsTheLoadRowBeforeTheDirectoryIsLookedAt) {
  // A private folder that others may write is not trusted: the program counts as not available.
  ASSERT_TRUE(testsupport::MakeDirs(PrivateFolder()));
  ASSERT_EQ(::chmod(PrivateFolder().c_str(), 0777), 0);
  for (bool withDir : {true, false}) {
    auto q = withDir ? ControlReceivingHere() : NewQuillon();
    ASSERT_EQ(q->put_OCXLanguage(1), S_OK);
    win::MessageBoxRecorder boxes;
    EXPECT_EQ(Series(q.get(), "1.2", "1.2.3", ""), VARIANT_FALSE);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Unable to initial DICOM MoveSCU service!");
    EXPECT_EQ(boxes.Boxes()[0].caption, "MoveSCU Error");
    EXPECT_FALSE(LastRun().ran);
  }
  struct stat st;
  EXPECT_NE(::stat(ProgramPath().c_str(), &st), 0) << "nothing was written into the untrusted folder";
}

TEST_F(RetrieveRecorderTest, TheResultIsTheExitCodeAndTheOutputTouchesNoList) {
  // A query fills the image list first; a retrieve must leave it as it is, whatever it prints.
  const std::string imageResponse =
      "RESPONSE: 1 (Pending)\r\n\r\n# Dicom-Data-Set\r\n# Used TransferSyntax: LittleEndianExplicit\r\n"
      "(0008,0018) UI [1.2.3.4.5]                               #  10, 1 SOPInstanceUID\r\n--------\r\n";
  struct Case {
    std::string output;
    int exitCode;
    VARIANT_BOOL result;
  } cases[] = {
      {"DSCP::FR::<./CT.1.2.3.4.5.dcm>\r\n" + imageResponse, 0, VARIANT_TRUE},
      {"", 1, VARIANT_FALSE},
      {"", 137, VARIANT_FALSE},
      // A refused command line exits with 0 but moved nothing.
      {"Invalid procedure call. This program can not run as a single application!\r\n", 0, VARIANT_FALSE},
  };
  for (const auto& c : cases) {
    auto q = ControlReceivingHere();
    Plays(imageResponse);
    ASSERT_EQ(ImageQuery(q.get(), "1.2.3", "1.2.3.4", ""), VARIANT_TRUE);
    ASSERT_EQ(GetLong(q.get(), &IQuillon::get_PatientImageListItemCount), 1);
    LastRun();

    Plays(c.output, c.exitCode);
    EXPECT_EQ(Image(q.get(), "1.2.3", "1.2.3.4", "1.2.3.4.5"), c.result) << c.output << " / " << c.exitCode;
    EXPECT_TRUE(LastRun().ran);
    EXPECT_EQ(GetLong(q.get(), &IQuillon::get_PatientImageListItemCount), 1);
    EXPECT_EQ(GetText(q.get(), &IQuillon::get_CurrentPatientImageList_SOPInstanceUID), "1.2.3.4.5");
    EXPECT_EQ(GetText(q.get(), &IQuillon::get_MoveSCULastReceiveFile), "") << "never changed";
    VARIANT_BOOL success = 42;
    ASSERT_EQ(q->get_MoveSCUMoveSuccess(&success), S_OK);
    EXPECT_EQ(success, VARIANT_FALSE) << "never changed";
  }
}

TEST_F(RetrieveRecorderTest, LateBoundCallsRunTheSameRetrieve) {
  auto q = ControlReceivingHere();
  ComPtr<IDispatch> d = q.As<IDispatch>();
  ASSERT_TRUE(d);
  std::vector<com::Variant> args = {com::Variant::Utf8("1.2.3.4.5"), com::Variant::Utf8("1.2.3.4"),
                                    com::Variant::Utf8("1.2.3")};  // last to first, as Invoke takes them
  std::vector<VARIANT> raw(args.begin(), args.end());
  DISPPARAMS params = {raw.data(), nullptr, 3, 0};
  com::Variant result;
  ASSERT_EQ(d->Invoke(QuillonDispid::GetImage, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  EXPECT_EQ(Tail(LastRun()), Plus(kImageHead, kDefaultTail));

  args = {com::Variant::Utf8("MR"), com::Variant::Utf8("1.2.3.4"), com::Variant::Utf8("1.2.3")};
  raw.assign(args.begin(), args.end());
  params = {raw.data(), nullptr, 3, 0};
  com::Variant seriesResult;
  ASSERT_EQ(
      d->Invoke(QuillonDispid::GetSeriesImages, IID_NULL, 0, DISPATCH_METHOD, &params, &seriesResult, nullptr, nullptr),
      S_OK);
  EXPECT_EQ(seriesResult.boolVal, VARIANT_TRUE);
  EXPECT_EQ(Tail(LastRun()), Plus({"DMOVESCU", "--study", "-k", "0008,0052=SERIES", "-k", "0020,000D=1.2.3", "-k",
                                   "0020,000E=1.2.3.4", "-k", "0008,0060=MR"},
                                  kDefaultTail));
}

}  // namespace
}  // namespace qquery
