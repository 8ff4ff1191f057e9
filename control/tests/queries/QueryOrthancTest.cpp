// The queries of the real control library against an Orthanc of this test's own, loaded with
// generated studies: the main road from a host to an archive and back through the result lists.
#include "control/tests/queries/QueryHost.h"

#include <algorithm>
#include <set>

namespace qquery {
namespace {

// Adds a private archive to QueryHost's registry and temporary folder, loaded with a generated
// study set, so each test queries data it knows in full.
class OrthancQueryTest : public QueryHost {
 protected:
  void SetUp() override {
    QueryHost::SetUp();
    // An ASSERT in the base SetUp returns only from that function, so a fatal failure there must
    // stop the archive from being started here.
    if (HasFatalFailure()) return;
    orthanc_ = testsupport::StartOrthanc(testsupport::OrthancOptions{});
    // The streamed text is the archive's error, or "no Orthanc" when none was started.
    ASSERT_TRUE(orthanc_ && orthanc_->ok()) << (orthanc_ ? orthanc_->Error() : "no Orthanc");
    set_ = testsupport::MakeStudySet(ids_, data_.Path());
    std::string log;
    // The generated files are sent under the calling title TESTSCU, and the log is printed only on
    // failure.
    ASSERT_TRUE(testsupport::StoreFiles(set_.Files(), orthanc_->Port(), orthanc_->AeTitle(), "TESTSCU", &log)) << log;
  }

  // Only the archive's port and called title are set, and the peer address stays at the control's
  // default.
  ComPtr<IQuillon> ControlForOrthanc() {
    auto q = NewQuillon();
    EXPECT_EQ(q->put_FindSCUPort(orthanc_->Port()), S_OK);
    EXPECT_EQ(q->put_FindSCUCalledAETitle(B(orthanc_->AeTitle()).get()), S_OK);
    return q;
  }

  std::unique_ptr<testsupport::PrivateOrthanc> orthanc_;
  testsupport::TestIds ids_;
  testsupport::TempDir data_{"quillon-query-data"};
  testsupport::StudySet set_;
};

// Splits a backslash-separated multi-value into a set, so "CT\MR" gives {CT, MR} in whatever order
// the archive lists them. A trailing backslash adds an empty string.
std::set<std::string> Split(const std::string& s) {
  std::set<std::string> parts;
  size_t pos = 0;
  for (;;) {
    size_t end = s.find('\\', pos);
    parts.insert(s.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) return parts;
    pos = end + 1;
  }
}

TEST_F(OrthancQueryTest, StudiesSeriesAndImagesWithTheirExactFields) {
  auto q = ControlForOrthanc();
  // Empty keys match every study in the archive.
  ASSERT_EQ(PatientQuery(q.get(), "", "", "", ""), VARIANT_TRUE);
  const int32_t studies = GetLong(q.get(), &IQuillon::get_PatientListItemCount);
  ASSERT_EQ(studies, 2) << "every study of the archive";

  for (int32_t pos = 1; pos <= studies; ++pos) {
    ASSERT_EQ(q->put_PatientListItemPos(pos), S_OK);
    PatientRecord r = CurrentPatient(q.get());
    // The record read whole and the nine per-field getters must agree.
    EXPECT_EQ(CurrentPatientByField(q.get()), r);
    auto patient =
        std::find_if(set_.patients.begin(), set_.patients.end(), [&](const auto& p) { return p.id == r.PatientID; });
    ASSERT_NE(patient, set_.patients.end()) << r.PatientID;
    // Each patient's fields are checked against the first study of that patient, and at throws if
    // there is none.
    const auto& study = patient->studies.at(0);
    EXPECT_EQ(r.PatientName, patient->name);
    EXPECT_EQ(r.PatientSex, patient->sex);
    EXPECT_EQ(r.StudyInstanceUID, study.uid);
    EXPECT_EQ(r.Date, study.date);
    EXPECT_EQ(r.Time, study.time);
    std::set<std::string> modalities;
    for (const auto& s : study.series) modalities.insert(s.modality);
    EXPECT_EQ(Split(r.Modality), modalities) << r.Modality;
    EXPECT_EQ(r.PatientBirthDate, "") << "requested, never filled";
    EXPECT_EQ(r.SeriesInstanceUID, "");
  }

  // The series of the first patient's study, then the images of its first series.
  const auto& study = set_.patients.at(0).studies.at(0);
  ASSERT_EQ(SeriesQuery(q.get(), study.uid, ""), VARIANT_TRUE);
  ASSERT_EQ(GetLong(q.get(), &IQuillon::get_PatientSeriesListItemCount), static_cast<int32_t>(study.series.size()));
  // A series query must not replace the patient list it was chosen from.
  EXPECT_EQ(GetLong(q.get(), &IQuillon::get_PatientListItemCount), 2) << "the patient list stays";
  for (int32_t pos = 1; pos <= static_cast<int32_t>(study.series.size()); ++pos) {
    ASSERT_EQ(q->put_PatientSeriesListItemPos(pos), S_OK);
    const std::string uid = GetText(q.get(), &IQuillon::get_CurrentPatientSeriesList_SeriesInstanceUID);
    // Series are looked up by UID because the archive's order is not fixed.
    auto series = std::find_if(study.series.begin(), study.series.end(), [&](const auto& s) { return s.uid == uid; });
    ASSERT_NE(series, study.series.end()) << uid;
    EXPECT_EQ(GetText(q.get(), &IQuillon::get_CurrentPatientSeriesList_Modality), series->modality);
    EXPECT_EQ(GetText(q.get(), &IQuillon::get_CurrentPatientSeriesList_SeriesNumber), std::to_string(series->number));
    EXPECT_EQ(GetText(q.get(), &IQuillon::get_CurrentPatientSeriesList_SeriesDescription), series->description);
    EXPECT_EQ(GetText(q.get(), &IQuillon::get_CurrentPatientSeriesList_StudyInstanceUID), study.uid);
  }

  const auto& series = study.series.at(0);
  ASSERT_EQ(ImageQuery(q.get(), study.uid, series.uid, ""), VARIANT_TRUE);
  ASSERT_EQ(GetLong(q.get(), &IQuillon::get_PatientImageListItemCount), static_cast<int32_t>(series.instances.size()));
  std::set<std::string> found, expected;
  // Each instance becomes "UID#number" in a set, so the comparison ignores order but still catches
  // a wrong number.
  for (const auto& i : series.instances) expected.insert(i.sopInstanceUid + "#" + std::to_string(i.number));
  for (int32_t pos = 1; pos <= static_cast<int32_t>(series.instances.size()); ++pos) {
    ASSERT_EQ(q->put_PatientImageListItemPos(pos), S_OK);
    found.insert(GetText(q.get(), &IQuillon::get_CurrentPatientImageList_SOPInstanceUID) + "#" +
                 GetText(q.get(), &IQuillon::get_CurrentPatientImageList_InstanceNumber));
    EXPECT_EQ(GetText(q.get(), &IQuillon::get_CurrentPatientImageList_SeriesInstanceUID), series.uid);
    EXPECT_EQ(GetText(q.get(), &IQuillon::get_CurrentPatientImageList_SeriesNumber), std::to_string(series.number));
  }
  EXPECT_EQ(found, expected);
}

TEST_F(OrthancQueryTest, ANamePatternNarrowsTheStudies) {
  auto q = ControlForOrthanc();
  const auto& second = set_.patients.at(1);
  // The pattern is a leading blank, the family name up to and including '^', then '*' and two
  // blanks, so "FAM^GIVEN" gives " FAM^*  ". Once the blanks are trimmed it matches only the
  // second patient.
  const std::string pattern = " " + second.name.substr(0, second.name.find('^') + 1) + "*  ";
  ASSERT_EQ(PatientQuery(q.get(), "", pattern, "", ""), VARIANT_TRUE);
  ASSERT_EQ(GetLong(q.get(), &IQuillon::get_PatientListItemCount), 1);
  EXPECT_EQ(GetText(q.get(), &IQuillon::get_CurrentPatientList_PatientID), second.id);
  ASSERT_EQ(PatientQuery(q.get(), second.id, "", "", ""), VARIANT_TRUE);
  EXPECT_EQ(GetLong(q.get(), &IQuillon::get_PatientListItemCount), 1);
  // The NOBODY- prefix makes the ID match nothing. An empty answer still returns TRUE, with a
  // count of 0 and position 0.
  ASSERT_EQ(PatientQuery(q.get(), "NOBODY-" + ids_.patientId, "", "", ""), VARIANT_TRUE) << "no match is no failure";
  EXPECT_EQ(GetLong(q.get(), &IQuillon::get_PatientListItemCount), 0);
  EXPECT_EQ(GetLong(q.get(), &IQuillon::get_PatientListItemPos), 0);
}

TEST_F(OrthancQueryTest, AClosedPortReturnsFalse) {
  auto q = ControlForOrthanc();
  // Nothing listens on a freshly picked free port, so the association fails, the query returns
  // FALSE and the list stays empty.
  ASSERT_EQ(q->put_FindSCUPort(testsupport::PickFreePort()), S_OK);
  EXPECT_EQ(PatientQuery(q.get(), "", "", "", ""), VARIANT_FALSE);
  EXPECT_EQ(GetLong(q.get(), &IQuillon::get_PatientListItemCount), 0);
}

}  // namespace
}  // namespace qquery
