// The retrieves with a recorder embedded in place of the service program: exact argument vectors and
// working directories (the settings' table is the queries' one, in QueryRecorderTest.cpp), the
// receive-directory and program checks with their boxes, and the result taken from the exit code alone.
#include "control/tests/queries/RecorderHost.h"

#include "platform/com/variant.h"
#include "platform/win/messagebox.h"

#include <sys/stat.h>

namespace qquery {
namespace {

// The fixture's receive directory is a fresh scratch directory whose name holds a space, so every
// cwd comparison below also checks that such a path reaches the program whole. It is created
// before each test body runs.
class RetrieveRecorderTest : public RecorderHost {
 protected:
  void SetUp() override {
    RecorderHost::SetUp();
    // The base fixture is set up first. An ASSERT failing here ends SetUp, and gtest then skips
    // the test body, so no test runs without its receive directory.
    receiveDir_ = Scratch("receive here");
    ASSERT_TRUE(testsupport::MakeDirs(receiveDir_));
  }

  // Gives a new control whose receive directory is this fixture's directory, with the other
  // settings left at their defaults.
  ComPtr<IQuillon> ControlReceivingHere() { return ControlReceivingIn(receiveDir_); }

  std::string receiveDir_;
};

// Runs a series retrieve with the three texts turned into BSTRs and returns the boolean the
// control wrote. Callers that pass hr get the HRESULT back to check themselves; otherwise S_OK is
// expected here.
VARIANT_BOOL Series(IQuillon* q, const std::string& study, const std::string& series, const std::string& modality,
                    HRESULT* hr = nullptr) {
  // 42 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a call that never writes its out
  // value fails every comparison with either.
  VARIANT_BOOL ok = 42;
  HRESULT h = q->GetSeriesImages(B(study).get(), B(series).get(), B(modality).get(), &ok);
  if (hr)
    *hr = h;
  else
    EXPECT_EQ(h, S_OK);
  return ok;
}

TEST_F(RetrieveRecorderTest, BothRetrievesRunTheExtractedProgramInTheReceiveDirectoryWithTheirExactArguments) {
  auto q = ControlReceivingHere();
  ASSERT_TRUE(q);

  EXPECT_EQ(Image(q.get(), "1.2.3", "1.2.3.4", "1.2.3.4.5"), VARIANT_TRUE);
  Recorded r = LastRun();
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(r.cwd, receiveDir_) << "the move client writes what it receives into its working directory";
  // The first argument is the path of the program the control extracted, the same path the other
  // tests stat.
  EXPECT_EQ(r.argv.at(0), ProgramPath());
  // The argument vectors are compared whole, so an extra, missing or reordered argument fails the
  // test. Here the image head is followed by the tail that default settings produce.
  EXPECT_EQ(Tail(r), Plus(kImageHead, kDefaultTail));

  // Keys are trimmed; an empty or "*" value asks for the attribute without restricting the match.
  struct Case {
    const char* study;
    const char* series;
    const char* modality;
    // The -k pairs expected between the series head and the settings tail, in study, series,
    // modality order.
    Args keys;
  } cases[] = {
      {" 1.2.3 ", "\t1.2.3.4", "", {"-k", "0020,000D=1.2.3", "-k", "0020,000E=1.2.3.4", "-k", "0008,0060"}},
      {"1.2.3", "1.2.3.4", " * ", {"-k", "0020,000D=1.2.3", "-k", "0020,000E=1.2.3.4", "-k", "0008,0060"}},
      {"1.2.3", "*", "C T", {"-k", "0020,000D=1.2.3", "-k", "0020,000E", "-k", "0008,0060=C T"}},
  };
  // Example: " 1.2.3 " becomes 0020,000D=1.2.3, and an empty modality becomes the bare key
  // 0008,0060. In the last case, "*" for the series becomes the bare 0020,000E, while "C T" keeps
  // its inner space because only the ends are trimmed.
  for (const auto& c : cases) {
    EXPECT_EQ(Series(q.get(), c.study, c.series, c.modality), VARIANT_TRUE) << c.modality;
    r = LastRun();
    EXPECT_EQ(r.cwd, receiveDir_);
    // A series retrieve uses the study-root head with the query level SERIES, then its keys, then
    // the same tail as an image retrieve.
    EXPECT_EQ(Tail(r), Plus(Plus({"DMOVESCU", "--study", "-k", "0008,0052=SERIES"}, c.keys), kDefaultTail))
        << c.modality;
  }
}

TEST_F(RetrieveRecorderTest, ARelativeReceiveDirectoryIsTheOneTheHostNamedWhenItWasChecked) {
  // getcwd fails on a longer path, and the ASSERT then stops the test before the working directory
  // is changed.
  char cwd[4096];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  // The process moves into the scratch root, so the relative name below resolves there.
  ASSERT_EQ(::chdir(Scratch("").c_str()), 0);
  auto q = NewQuillon();
  ASSERT_EQ(q->put_MoveSCUReceiveDir(B("made by the setter").get()), S_OK);
  EXPECT_EQ(Image(q.get(), "1.2.3", "1.2.3.4", "1.2.3.4.5"), VARIANT_TRUE);
  Recorded r = LastRun();
  // The old working directory is restored before the checks, so an EXPECT failing below does not
  // leave later tests in the scratch root.
  ASSERT_EQ(::chdir(cwd), 0);
  // The run's directory is the absolute scratch path: the relative name was resolved against the
  // process's working directory at the time of the call.
  EXPECT_EQ(r.cwd, Scratch("made by the setter"));
  EXPECT_EQ(GetText(q.get(), &IQuillon::get_MoveSCUReceiveDir), "made by the setter") << "the setting stays as given";
}

TEST_F(RetrieveRecorderTest, AMissingReceiveDirectoryShowsTheStartRowAndRunsNothing) {
  struct Case {
    // 1 is English and anything else Chinese, as the language setter's cases show.
    int32_t language;
    const char* text;
    const char* caption;
  } languages[] = {
      {0, "错误！启动MoveSCU服务时出现错误,请检查您的设置！", "MoveSCU服务错误"},
      {1, "Unable to start DICOM MoveSCU service!", "MoveSCU Error"},
  };
  // The directory the setter creates in the second variant, removed again before any retrieve.
  const std::string removed = Scratch("removed later");
  for (const auto& l : languages) {
    // Never set; set to a directory removed afterwards; set where the setter could not create it.
    for (int variant = 0; variant < 3; ++variant) {
      auto q = NewQuillon();
      ASSERT_EQ(q->put_OCXLanguage(l.language), S_OK);
      if (variant == 1) {
        // The setter creates this one-level directory. rmdir returning 0 proves it existed and was
        // empty, so the retrieve meets a name that no longer exists.
        ASSERT_EQ(q->put_MoveSCUReceiveDir(B(removed).get()), S_OK);
        ASSERT_EQ(::rmdir(removed.c_str()), 0) << "the setter made it";
      }
      if (variant == 2) {
        // Two levels below the scratch root; the setter makes only one level, so nothing exists
        // there.
        ASSERT_EQ(q->put_MoveSCUReceiveDir(B(Scratch("no parent/dir")).get()), S_OK);
      }
      // Each variant is tried with both retrieves, giving 2 languages × 3 variants × 2 calls = 12
      // checks, each with its own box.
      for (bool series : {false, true}) {
        // The recorder lives for one call only, so the count of 1 belongs to that call.
        win::MessageBoxRecorder boxes;
        HRESULT hr = E_FAIL;
        const VARIANT_BOOL ok =
            series ? Series(q.get(), "1.2", "1.2.3", "", &hr) : Image(q.get(), "1.2", "1.2.3", "1.2.3.4", &hr);
        // The call itself succeeds; the failure shows only in the returned VARIANT_FALSE and the
        // box.
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(ok, VARIANT_FALSE);
        ASSERT_EQ(boxes.Count(), 1u) << "variant " << variant;
        EXPECT_EQ(boxes.Boxes()[0].text, l.text);
        EXPECT_EQ(boxes.Boxes()[0].caption, l.caption);
        EXPECT_EQ(boxes.Boxes()[0].style, win::MB_OK | win::MB_ICONERROR);
        EXPECT_EQ(boxes.Boxes()[0].owner, nullptr);
        // The directory check comes before the program is run: no run is recorded.
        EXPECT_FALSE(LastRun().ran) << "variant " << variant;
      }
    }
  }
}

TEST_F(RetrieveRecorderTest, AnUnavailableProgramShowsTheLoadRowBeforeTheDirectoryIsLookedAt) {
  // A private folder that others may write is not trusted: the program counts as not available.
  ASSERT_TRUE(testsupport::MakeDirs(PrivateFolder()));
  // Mode 0777 lets group and others write the folder, which the comment above makes the case where
  // the program is not available.
  ASSERT_EQ(::chmod(PrivateFolder().c_str(), 0777), 0);
  // Without a receive directory, the directory check would show the start text. Both cases showing
  // the load text proves the program is checked first.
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
  // stat failing shows the program file was never extracted into the folder.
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
    // The boolean the retrieve must return for this output and exit code.
    VARIANT_BOOL result;
  } cases[] = {
      {"DSCP::FR::<./CT.1.2.3.4.5.dcm>\r\n" + imageResponse, 0, VARIANT_TRUE},
      {"", 1, VARIANT_FALSE},
      {"", 137, VARIANT_FALSE},
      // A refused command line exits with 0 but moved nothing.
      {"Invalid procedure call. This program can not run as a single application!\r\n", 0, VARIANT_FALSE},
  };
  // Each case starts from a new control, so the list count of 1 comes from this case's query
  // alone.
  for (const auto& c : cases) {
    auto q = ControlReceivingHere();
    // The next recorded run prints the image response, so the query fills exactly one image list
    // item.
    Plays(imageResponse);
    ASSERT_EQ(ImageQuery(q.get(), "1.2.3", "1.2.3.4", ""), VARIANT_TRUE);
    ASSERT_EQ(GetLong(q.get(), &IQuillon::get_PatientImageListItemCount), 1);
    // The query's run is read here and dropped, so the LastRun below belongs to the retrieve.
    LastRun();

    Plays(c.output, c.exitCode);
    // Only the exit code decides the result. Exit 0 gives true when the output is a received-file
    // line, and false with the refusal text; exits 1 and 137 give false.
    EXPECT_EQ(Image(q.get(), "1.2.3", "1.2.3.4", "1.2.3.4.5"), c.result) << c.output << " / " << c.exitCode;
    EXPECT_TRUE(LastRun().ran);
    EXPECT_EQ(GetLong(q.get(), &IQuillon::get_PatientImageListItemCount), 1);
    EXPECT_EQ(GetText(q.get(), &IQuillon::get_CurrentPatientImageList_SOPInstanceUID), "1.2.3.4.5");
    // The first case prints a received-file line and returns true, yet the last received file
    // stays empty and the move-success flag stays false.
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
  // The fields are: the argument array, no named-argument ids, 3 arguments and 0 named ones.
  DISPPARAMS params = {raw.data(), nullptr, 3, 0};
  com::Variant result;
  // Invoke is called with IID_NULL and locale 0 as the riid and lcid arguments; the method is
  // reached by its dispatch id alone.
  ASSERT_EQ(d->Invoke(QuillonDispid::GetImage, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  EXPECT_EQ(Tail(LastRun()), Plus(kImageHead, kDefaultTail));

  // Again in reverse order: modality, series, study.
  args = {com::Variant::Utf8("MR"), com::Variant::Utf8("1.2.3.4"), com::Variant::Utf8("1.2.3")};
  raw.assign(args.begin(), args.end());
  // params is rebuilt after assign, so it is set from the data pointer the refilled vector has
  // now.
  params = {raw.data(), nullptr, 3, 0};
  com::Variant seriesResult;
  ASSERT_EQ(
      d->Invoke(QuillonDispid::GetSeriesImages, IID_NULL, 0, DISPATCH_METHOD, &params, &seriesResult, nullptr, nullptr),
      S_OK);
  EXPECT_EQ(seriesResult.boolVal, VARIANT_TRUE);
  // The late-bound series call gives the same vector as an early-bound GetSeriesImages with
  // modality MR.
  EXPECT_EQ(Tail(LastRun()), Plus({"DMOVESCU", "--study", "-k", "0008,0052=SERIES", "-k", "0020,000D=1.2.3", "-k",
                                   "0020,000E=1.2.3.4", "-k", "0008,0060=MR"},
                                  kDefaultTail));
}

}  // namespace
}  // namespace qquery
