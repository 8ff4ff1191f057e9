// Text from peers in their character sets, through the real control library: the patient list of
// a Latin-1 archive shows the right characters, a non-ASCII name pattern finds its patient, names
// and descriptions stored in the Japanese and Korean sets show as their characters, and a
// received object sorted under a Latin-1 patient ID is announced under the path that exists.
#include "control/tests/ops/OpsHost.h"

namespace qops {
namespace {

using qquery::CurrentPatient;
using qquery::GetLong;
using qquery::PatientQuery;
using qquery::PatientRecord;

const std::vector<testsupport::CharsetPatient>& kPatients = testsupport::CharsetPatients();

std::string WritePatient(const std::string& dir, const testsupport::TestIds& ids, size_t i,
                         const std::string& patientId) {
  const std::string path = dir + "/p" + std::to_string(i) + ".dcm";
  std::string error;
  EXPECT_TRUE(testsupport::WriteCharsetPatient(i, ids, patientId, path, &error)) << error;
  return path;
}

class CharsetThroughTheControl : public OpsHost {};

TEST_F(CharsetThroughTheControl, ThePatientListShowsNamesStoredInAnySet) {
  auto orthanc = testsupport::StartOrthanc();  // its default set, Latin-1, is what it answers in
  ASSERT_TRUE(orthanc->ok()) << orthanc->Error();
  testsupport::TestIds ids;
  const std::string data = NewDir("data");
  std::vector<std::string> files;
  for (size_t i = 0; i < kPatients.size(); ++i)
    files.push_back(WritePatient(data, ids, i, ids.patientId + std::to_string(i)));
  std::string log;
  ASSERT_TRUE(testsupport::StoreFiles(files, orthanc->Port(), orthanc->AeTitle(), "TESTSCU", &log)) << log;

  auto q = NewQuillon();
  ASSERT_EQ(q->put_FindSCUPort(orthanc->Port()), S_OK);
  ASSERT_EQ(q->put_FindSCUCalledAETitle(qquery::B(orthanc->AeTitle()).get()), S_OK);

  ASSERT_EQ(PatientQuery(q.get(), ids.patientId + "*", "", "", ""), VARIANT_TRUE);
  ASSERT_EQ(GetLong(q.get(), &IQuillon::get_PatientListItemCount), static_cast<int32_t>(kPatients.size()));
  std::map<std::string, std::string> names;  // patient ID -> name as the host reads it
  for (int32_t pos = 1; pos <= static_cast<int32_t>(kPatients.size()); ++pos) {
    ASSERT_EQ(q->put_PatientListItemPos(pos), S_OK);
    const PatientRecord r = CurrentPatient(q.get());
    names[r.PatientID] = r.PatientName;
  }
  for (size_t i = 0; i < kPatients.size(); ++i)
    EXPECT_EQ(names[ids.patientId + std::to_string(i)], kPatients[i].utf8Name) << kPatients[i].characterSet;

  // A name pattern outside ASCII, as the host passes it, finds exactly its patient.
  ASSERT_EQ(PatientQuery(q.get(), ids.patientId + "*", "M\xc3\x9cLLER*", "", ""), VARIANT_TRUE);
  ASSERT_EQ(GetLong(q.get(), &IQuillon::get_PatientListItemCount), 1);
  ASSERT_EQ(q->put_PatientListItemPos(1), S_OK);
  EXPECT_EQ(CurrentPatient(q.get()).PatientName, kPatients[0].utf8Name);
  EXPECT_EQ(CurrentPatient(q.get()).PatientID, ids.patientId + "0");
}

// Japanese and Korean names and descriptions, stored with code extensions, reach the host's lists
// as the right characters (from an Orthanc that answers in UTF-8); a name that cannot be read (from
// a dcmqrscp, which answers as stored) crosses the find output escaped and reaches them as the
// archive sent it, its ESC bytes included.
TEST_F(CharsetThroughTheControl, JapaneseAndKoreanNamesReachTheListsAsTheirCharacters) {
  testsupport::OrthancOptions options;
  options.extraJson = "\"DefaultEncoding\": \"Utf8\"";
  auto orthanc = testsupport::StartOrthanc(options);
  ASSERT_TRUE(orthanc->ok()) << orthanc->Error();
  auto qrscp = testsupport::StartQrScp();
  ASSERT_TRUE(qrscp->ok()) << qrscp->Error();
  const auto& patients = testsupport::CodeExtensionPatients();
  testsupport::TestIds ids;
  const std::string data = NewDir("data");
  auto write = [&](size_t i) {
    const std::string path = data + "/j" + std::to_string(i) + ".dcm";
    std::string error;
    EXPECT_TRUE(testsupport::WriteCodeExtensionPatient(i, ids, ids.patientId + "J" + std::to_string(i), path, &error))
        << error;
    return path;
  };
  const size_t japanese = 0, korean = 3, unreadable = 4;
  std::string log;
  ASSERT_TRUE(
      testsupport::StoreFiles({write(japanese), write(korean)}, orthanc->Port(), orthanc->AeTitle(), "TESTSCU", &log))
      << log;
  ASSERT_TRUE(testsupport::StoreFiles({write(unreadable)}, qrscp->Port(), qrscp->AeTitle(), "TESTSCU", &log)) << log;

  auto q = NewQuillon();
  auto findAt = [&](const testsupport::PeerProcess& archive) {
    ASSERT_EQ(q->put_FindSCUPort(archive.Port()), S_OK);
    ASSERT_EQ(q->put_FindSCUCalledAETitle(qquery::B(archive.AeTitle()).get()), S_OK);
  };
  findAt(*orthanc);
  for (size_t i : {japanese, korean}) {
    SCOPED_TRACE(patients[i].characterSet);
    ASSERT_EQ(PatientQuery(q.get(), ids.patientId + "J" + std::to_string(i), "", "", ""), VARIANT_TRUE);
    ASSERT_EQ(GetLong(q.get(), &IQuillon::get_PatientListItemCount), 1);
    const PatientRecord r = CurrentPatient(q.get());
    EXPECT_EQ(r.PatientName, patients[i].utf8Name);

    ASSERT_EQ(qquery::SeriesQuery(q.get(), r.StudyInstanceUID, ""), VARIANT_TRUE);
    ASSERT_EQ(GetLong(q.get(), &IQuillon::get_PatientSeriesListItemCount), 1);
    EXPECT_EQ(qquery::GetText(q.get(), &IQuillon::get_CurrentPatientSeriesList_SeriesDescription),
              patients[i].utf8Description);
  }

  findAt(*qrscp);
  ASSERT_EQ(PatientQuery(q.get(), ids.patientId + "J*", "", "", ""), VARIANT_TRUE);
  ASSERT_EQ(GetLong(q.get(), &IQuillon::get_PatientListItemCount), 1);
  EXPECT_EQ(CurrentPatient(q.get()).PatientName, "Yamada^Tarou=\x1b$B;3E");
}

TEST_F(CharsetThroughTheControl, AnObjectSortedUnderALatin1PatientIdIsAnnouncedWhereItLies) {
  const int port = testsupport::PickFreePort();
  const std::string dir = NewDir("received");
  testsupport::TestIds ids;
  const std::string file = WritePatient(NewDir("data"), ids, 0, "M\xdcLLER1");

  EventSink sink;  // outlives the control, which holds it until its release
  auto q = NewQuillon();
  Connect(q.get(), sink);
  ASSERT_EQ(q->put_StoreSCPSaveFileInSubDir(VARIANT_TRUE), S_OK);
  ASSERT_TRUE(StartStoreSCP(q.get(), port, "KORVASAET", dir));
  std::string log;
  ASSERT_TRUE(testsupport::StoreFiles({file}, port, "KORVASAET", "TESTSCU", &log)) << log;
  ASSERT_TRUE(PumpUntilEvents(sink, 1));
  EXPECT_TRUE(StopStoreSCP(q.get()));

  const std::string path = sink.Paths().at(0);
  EXPECT_EQ(path, dir + "/CT/20240101/M\xc3\x9cLLER1/" + ids.Uid("0.1.1") + ".dcm");
  EXPECT_TRUE(testsupport::FileExists(path)) << path;
  EXPECT_EQ(testsupport::ListFiles(dir), std::vector<std::string>{path});
}

}  // namespace
}  // namespace qops
