// A retrieve whose move destination is the control's own running store server: the archive sends the
// objects to that server instead of the move client's receiver, and the host hears of each through
// one OnStoreSCPReceiveFile, while the receive directory stays empty.
#include "control/tests/ops/OpsHost.h"

#include <set>

namespace qops {
namespace {

class RetrieveToStoreServerTest : public OpsHost {
 protected:
  void SetUp() override {
    OpsHost::SetUp();
    if (HasFatalFailure()) return;
    storePort_ = testsupport::PickFreePort();
    receivePort_ = testsupport::PickFreePort();
    testsupport::OrthancOptions options;
    options.modalities = {{"quillonstore", "QSTORE", storePort_}, {"quillon", "KORVASAET", receivePort_}};
    orthanc_ = testsupport::StartOrthanc(options);
    ASSERT_TRUE(orthanc_ && orthanc_->ok()) << (orthanc_ ? orthanc_->Error() : "no Orthanc");
    set_ = testsupport::MakeStudySet(ids_, data_.Path());
    std::string log;
    ASSERT_TRUE(testsupport::StoreFiles(set_.Files(), orthanc_->Port(), orthanc_->AeTitle(), "TESTSCU", &log)) << log;
  }

  int storePort_ = 0, receivePort_ = 0;
  std::unique_ptr<testsupport::PrivateOrthanc> orthanc_;
  testsupport::TestIds ids_;
  testsupport::TempDir data_{"quillon-retrieve-data"};
  testsupport::StudySet set_;
};

TEST_F(RetrieveToStoreServerTest, EachMovedImageRaisesOneEventWithItsPathInTheServersDirectory) {
  EventSink sink;  // outlives the control, which holds it until its release
  auto q = NewQuillon();
  ASSERT_TRUE(q);
  Connect(q.get(), sink);
  const std::string storeDir = NewDir("store");
  const std::string receiveDir = NewDir("receive");
  ASSERT_TRUE(StartStoreSCP(q.get(), storePort_, "QSTORE", storeDir));

  ASSERT_EQ(q->put_MoveSCUPort(orthanc_->Port()), S_OK);
  ASSERT_EQ(q->put_MoveSCUCalledAETitle(B(orthanc_->AeTitle()).get()), S_OK);
  ASSERT_EQ(q->put_MoveSCUMoveDstAETitle(B(" QSTORE ").get()), S_OK);
  ASSERT_EQ(q->put_MoveSCUReceivePort(receivePort_), S_OK);
  ASSERT_EQ(q->put_MoveSCUReceiveDir(B(receiveDir).get()), S_OK);

  const auto& study = set_.patients.at(0).studies.at(0);
  const auto& ct = study.series.at(0);
  ASSERT_EQ(ct.modality, "CT");
  VARIANT_BOOL ok = 42;
  ASSERT_EQ(q->GetSeriesImages(B(study.uid).get(), B(ct.uid).get(), B("").get(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  std::set<std::string> expected;
  for (const auto& i : ct.instances) expected.insert(storeDir + "/CT." + i.sopInstanceUid + ".dcm");
  ASSERT_TRUE(PumpUntilEvents(sink, expected.size())) << sink.Count() << " events";

  // One more image: its event comes after every event of the series, so a repeated event of the series
  // would show up in the count by now.
  const auto& mr = study.series.at(1);
  const auto& image = mr.instances.at(0);
  ASSERT_EQ(q->GetImage(B(study.uid).get(), B(mr.uid).get(), B(image.sopInstanceUid).get(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_TRUE(PumpUntilEvents(sink, expected.size() + 1)) << sink.Count() << " events";
  const std::vector<std::string> paths = sink.Paths();
  ASSERT_EQ(paths.size(), expected.size() + 1);
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end() - 1), expected);
  EXPECT_EQ(paths.back(), storeDir + "/" + mr.modality + "." + image.sopInstanceUid + ".dcm");
  for (const auto& p : paths) EXPECT_TRUE(testsupport::FileExists(p)) << p;
  EXPECT_EQ(testsupport::ListFiles(receiveDir), std::vector<std::string>{}) << "the move client received nothing";

  EXPECT_TRUE(StopStoreSCP(q.get()));
}

}  // namespace
}  // namespace qops
