// The retrieves of the real control library against an Orthanc of this test's own, loaded with
// generated studies, that knows the control's AE title as a move destination at the control's
// receive port: the objects travel archive -> korvantis's receiver -> the receive directory.
#include "control/tests/queries/QueryHost.h"

#include <functional>
#include <set>
#include <sys/stat.h>

namespace qquery {
namespace {

// Each test starts a private Orthanc loaded with generated studies and creates controls that move
// from it into a scratch receive directory. The tests compare the files that arrive, by name and
// by the SOP instance UID inside.
class OrthancRetrieveTest : public QueryHost {
 protected:
  void SetUp() override {
    QueryHost::SetUp();
    // Nothing else is set up if the base fixture's setup already failed fatally.
    if (HasFatalFailure()) return;
    // The receive port is picked before Orthanc starts so that Orthanc's modality table can name
    // it.
    receivePort_ = testsupport::PickFreePort();
    testsupport::OrthancOptions options;
    // Orthanc learns the title KORVASAET at the receive port. No control here sets a move
    // destination, so this must be the title the control uses by default.
    options.modalities = {{"quillon", "KORVASAET", receivePort_}};
    orthanc_ = testsupport::StartOrthanc(options);
    ASSERT_TRUE(orthanc_ && orthanc_->ok()) << (orthanc_ ? orthanc_->Error() : "no Orthanc");
    set_ = testsupport::MakeStudySet(ids_, data_.Path());
    std::string log;
    // The generated files are stored into Orthanc with TESTSCU as the calling title. The log is
    // shown if storing fails.
    ASSERT_TRUE(testsupport::StoreFiles(set_.Files(), orthanc_->Port(), orthanc_->AeTitle(), "TESTSCU", &log)) << log;
    // Only the path is chosen here; the directory itself is made by the control's
    // receive-directory setter, which ControlForOrthanc checks.
    receiveDir_ = Scratch("received");
  }

  // A control that moves from the private Orthanc into the receive directory (made by the setter).
  ComPtr<IQuillon> ControlForOrthanc() {
    auto q = NewQuillon();
    EXPECT_EQ(q->put_MoveSCUPort(orthanc_->Port()), S_OK);
    EXPECT_EQ(q->put_MoveSCUCalledAETitle(B(orthanc_->AeTitle()).get()), S_OK);
    EXPECT_EQ(q->put_MoveSCUReceivePort(receivePort_), S_OK);
    EXPECT_EQ(q->put_MoveSCUReceiveDir(B(receiveDir_).get()), S_OK);
    struct stat st;
    EXPECT_TRUE(::stat(receiveDir_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << "the setter makes one level";
    return q;
  }

  const testsupport::StudySet::Patient& FirstPatient() const { return set_.patients.at(0); }
  const testsupport::StudySet::Study& FirstStudy() const { return FirstPatient().studies.at(0); }

  // A set, so that the order in which files are listed does not matter in comparisons.
  std::set<std::string> Received() const {
    auto files = testsupport::ListFiles(receiveDir_);
    return {files.begin(), files.end()};
  }

  int receivePort_ = 0;
  std::unique_ptr<testsupport::PrivateOrthanc> orthanc_;
  testsupport::TestIds ids_;
  testsupport::TempDir data_{"quillon-retrieve-data"};
  testsupport::StudySet set_;
  std::string receiveDir_;
};

// 42 is a value that GetImage must overwrite for the check against VARIANT_TRUE to pass.
VARIANT_BOOL Image(IQuillon* q, const std::string& study, const std::string& series, const std::string& sop) {
  VARIANT_BOOL ok = 42;
  EXPECT_EQ(q->GetImage(B(study).get(), B(series).get(), B(sop).get(), &ok), S_OK);
  return ok;
}

VARIANT_BOOL Series(IQuillon* q, const std::string& study, const std::string& series, const std::string& modality) {
  VARIANT_BOOL ok = 42;
  EXPECT_EQ(q->GetSeriesImages(B(study).get(), B(series).get(), B(modality).get(), &ok), S_OK);
  return ok;
}

// The SOP instance UID of a received file, as DCMTK's dcmdump reads it.
std::string Identity(const std::string& file) {
  // +P prints only the SOP instance UID element, whose value the callers look for in square
  // brackets.
  auto r = testsupport::RunProcess({"dcmdump", "-q", "+P", "0008,0018", file});
  // On failure the returned text has no bracketed UID, so the caller's find fails and the message
  // is shown.
  return r.exitCode == 0 ? r.output : "dcmdump failed: " + r.output;
}

TEST_F(OrthancRetrieveTest, GetImagePutsExactlyThatImageIntoTheReceiveDirectory) {
  auto q = ControlForOrthanc();
  const auto& series = FirstStudy().series.at(0);
  ASSERT_EQ(series.modality, "CT");
  // The second instance is chosen, so a move that brought the series' first image instead would
  // fail.
  const auto& image = series.instances.at(1);
  EXPECT_EQ(Image(q.get(), FirstStudy().uid, series.uid, image.sopInstanceUid), VARIANT_TRUE);
  // Without sub-directories a file is named modality, a dot, the SOP instance UID, then ".dcm".
  const std::string file = receiveDir_ + "/CT." + image.sopInstanceUid + ".dcm";
  EXPECT_EQ(Received(), std::set<std::string>{file});
  const std::string identity = Identity(file);
  EXPECT_NE(identity.find("[" + image.sopInstanceUid + "]"), std::string::npos) << identity;
}

TEST_F(OrthancRetrieveTest, GetSeriesImagesBringsEveryImageOfTheSeriesAndNoOther) {
  auto q = ControlForOrthanc();
  std::set<std::string> expected;
  for (const auto& series : FirstStudy().series) {
    // The modality as a matching key for one series, a return key for the other.
    const std::string modality = series.modality == "MR" ? "MR" : "";
    EXPECT_EQ(Series(q.get(), FirstStudy().uid, series.uid, modality), VARIANT_TRUE) << series.modality;
    // The expected set grows series by series, so after each retrieve the directory must hold
    // exactly this series and the earlier ones.
    for (const auto& i : series.instances)
      expected.insert(receiveDir_ + "/" + series.modality + "." + i.sopInstanceUid + ".dcm");
    EXPECT_EQ(Received(), expected) << series.modality;
  }
  // The first study's series hold five images in all.
  ASSERT_EQ(expected.size(), 5u);
  for (const auto& series : FirstStudy().series) {
    for (const auto& i : series.instances) {
      const std::string identity = Identity(receiveDir_ + "/" + series.modality + "." + i.sopInstanceUid + ".dcm");
      EXPECT_NE(identity.find("[" + i.sopInstanceUid + "]"), std::string::npos) << identity;
    }
  }
}

TEST_F(OrthancRetrieveTest, WithTheSubDirectorySettingTheImagesLandSortedByModalityDateAndPatient) {
  auto q = ControlForOrthanc();
  ASSERT_EQ(q->put_StoreSCPSaveFileInSubDir(VARIANT_TRUE), S_OK);
  const auto& series = FirstStudy().series.at(0);
  EXPECT_EQ(Series(q.get(), FirstStudy().uid, series.uid, series.modality), VARIANT_TRUE);
  std::set<std::string> expected;
  for (const auto& i : series.instances) {
    // With the setting on, the path is modality, then study date, then patient id, then the SOP
    // instance UID with ".dcm".
    expected.insert(receiveDir_ + "/" + series.modality + "/" + FirstStudy().date + "/" + FirstPatient().id + "/" +
                    i.sopInstanceUid + ".dcm");
  }
  EXPECT_EQ(Received(), expected);
}

TEST_F(OrthancRetrieveTest, FailuresFollowTheExitCodeRule) {
  const auto& series = FirstStudy().series.at(0);
  const auto& image = series.instances.at(0);
  struct Case {
    const char* what;
    std::function<void(IQuillon*)> set;
    VARIANT_BOOL result;
  } cases[] = {
      // The archive refuses the move on a proper association: nothing came, so no success.
      {"a destination the archive does not know", [](IQuillon* q) { q->put_MoveSCUMoveDstAETitle(B("NOWHERE").get()); },
       VARIANT_FALSE},
      {"a negative DIMSE timeout, refused by the program", [](IQuillon* q) { q->put_MoveSCUDIMSETimeout(-5); },
       VARIANT_FALSE},
      {"nobody at the peer's port", [](IQuillon* q) { q->put_MoveSCUPort(testsupport::PickFreePort()); },
       VARIANT_FALSE},
  };
  // Each case uses a fresh control and the same receive directory, which must still be empty
  // afterwards since no case brings anything.
  for (const auto& c : cases) {
    auto q = ControlForOrthanc();
    // The setter's HRESULT is not checked; only GetImage's result and the empty directory decide
    // the case.
    c.set(q.get());
    EXPECT_EQ(Image(q.get(), FirstStudy().uid, series.uid, image.sopInstanceUid), c.result) << c.what;
    EXPECT_EQ(Received(), std::set<std::string>{}) << c.what;
  }
}

}  // namespace
}  // namespace qquery
