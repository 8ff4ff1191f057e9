// The queries of the real control library, created through the registry, against a query provider
// of the tests' own that ends each query as the case says: the result is TRUE only for a query the
// provider answered in full, and the list holds the matches that came either way.
#include "control/tests/queries/QueryHost.h"

#include "service/tests/find_fixture_peer.h"

namespace qquery {
namespace {

class FixtureQueryTest : public QueryHost {
 protected:
  ComPtr<IQuillon> ControlFor(const FindFixturePeer& peer) {
    auto q = NewQuillon();
    EXPECT_EQ(q->put_FindSCUIP(B("127.0.0.1").get()), S_OK);
    EXPECT_EQ(q->put_FindSCUPort(peer.port()), S_OK);
    EXPECT_EQ(q->put_FindSCUCalledAETitle(B("FIXTURE").get()), S_OK);
    return q;
  }
};

std::shared_ptr<DcmDataset> Match(const std::string& id, const std::string& name) {
  return MakeIdentifier({{DCM_QueryRetrieveLevel, "STUDY"},
                         {DCM_PatientID, id},
                         {DCM_PatientName, name},
                         {DCM_StudyInstanceUID, "1.2.3." + id.substr(1)}});
}

TEST_F(FixtureQueryTest, GetPatientListIsTrueOnlyForAQueryAnsweredInFullAndKeepsWhatCame) {
  struct Case {
    const char* what;
    FindScript script;
    VARIANT_BOOL result;
    int32_t count;
  };
  FindScript three;
  three.pending = {Match("P1", "ONE^A"), Match("P2", "TWO^B"), Match("P3", "THREE^C")};
  std::vector<Case> cases;
  cases.push_back({"success", three, VARIANT_TRUE, 3});
  {
    FindScript s = three;
    s.pendingStatus = 0xFF01;
    cases.push_back({"success, optional keys not supported", s, VARIANT_TRUE, 3});
  }
  cases.push_back({"success, no match", FindScript{}, VARIANT_TRUE, 0});
  {
    FindScript s = three;
    s.finalStatus = 0xA700;
    cases.push_back({"refused after three (0xA700)", s, VARIANT_FALSE, 3});
  }
  {
    FindScript s = three;
    s.finalStatus = 0xA900;
    cases.push_back({"identifier refused (0xA900)", s, VARIANT_FALSE, 3});
  }
  {
    FindScript s = three;
    s.finalStatus = 0xC001;
    cases.push_back({"unable to process (0xC001)", s, VARIANT_FALSE, 3});
  }
  {
    FindScript s = three;
    s.abortAfter = 1;
    cases.push_back({"A-ABORT after the first match", s, VARIANT_FALSE, 1});
  }
  {
    FindScript s = three;
    s.closeAfter = 2;
    cases.push_back({"connection closed after two matches", s, VARIANT_FALSE, 2});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FindFixturePeer peer(c.script);
    auto q = ControlFor(peer);
    EXPECT_EQ(PatientQuery(q.get(), "*", "", "", ""), c.result);
    EXPECT_EQ(GetLong(q.get(), &IQuillon::get_PatientListItemCount), c.count);
    for (int32_t i = 1; i <= c.count; ++i) {
      ASSERT_EQ(q->put_PatientListItemPos(i), S_OK);
      const PatientRecord r = CurrentPatient(q.get());
      EXPECT_EQ(r.PatientID, "P" + std::to_string(i));
      EXPECT_EQ(r.StudyInstanceUID, "1.2.3." + std::to_string(i));
    }
  }
}

// A status detail of the final response is the peer's word on its final status: none of its
// elements becomes a field of the last match, which keeps only what its own response carried.
TEST_F(FixtureQueryTest, AStatusDetailFillsNoFieldOfTheLastMatch) {
  FindScript script;
  script.pending = {Match("P1", "ONE^A"), MakeIdentifier({{DCM_PatientID, "P2"}})};
  script.finalStatusDetail = true;
  script.finalStatusDetailExtra = {{DCM_PatientName, "FORGED^BY^STATUSDETAIL"},
                                   {DCM_PatientSex, "F"},
                                   {DCM_StudyDate, "19990101"},
                                   {DCM_StudyInstanceUID, "6.6.6"}};
  for (uint16_t finalStatus : {0x0000, 0xA700}) {
    SCOPED_TRACE(finalStatus);
    script.finalStatus = finalStatus;
    FindFixturePeer peer(script);
    auto q = ControlFor(peer);
    EXPECT_EQ(PatientQuery(q.get(), "*", "", "", ""), finalStatus == 0 ? VARIANT_TRUE : VARIANT_FALSE);
    ASSERT_EQ(GetLong(q.get(), &IQuillon::get_PatientListItemCount), 2);
    ASSERT_EQ(q->put_PatientListItemPos(2), S_OK);
    const PatientRecord last = CurrentPatient(q.get());
    EXPECT_EQ(last.PatientID, "P2");
    EXPECT_EQ(last.PatientName, "");
    EXPECT_EQ(last.PatientSex, "");
    EXPECT_EQ(last.Date, "");
    EXPECT_EQ(last.StudyInstanceUID, "");
    EXPECT_EQ(last.Modality + last.Time + last.PatientBirthDate + last.SeriesInstanceUID, "");
    ASSERT_EQ(q->put_PatientListItemPos(1), S_OK);
    EXPECT_EQ(CurrentPatient(q.get()).PatientName, "ONE^A");
  }
}

// A backslash between values and a control character reach the host as the archive sent them:
// the two values A and 033 are not A followed by ESC.
TEST_F(FixtureQueryTest, ValuesComeBackAsTheArchiveSentThem) {
  const std::vector<std::pair<std::string, std::string>> sent = {
      {"A\\033", "P\\123"}, {"A\x1b", "P\x1b"}, {"A\\\x1b", "P\\456"}, {"A\\12\\3", "P\\09"}};
  FindScript script;
  for (const auto& [name, id] : sent)
    script.pending.push_back(
        MakeIdentifier({{DCM_QueryRetrieveLevel, "STUDY"}, {DCM_PatientName, name}, {DCM_PatientID, id}}));
  FindFixturePeer peer(script);
  auto q = ControlFor(peer);
  EXPECT_EQ(PatientQuery(q.get(), "*", "", "", ""), VARIANT_TRUE);
  ASSERT_EQ(GetLong(q.get(), &IQuillon::get_PatientListItemCount), static_cast<int32_t>(sent.size()));
  for (size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(q->put_PatientListItemPos(static_cast<int32_t>(i + 1)), S_OK);
    const PatientRecord r = CurrentPatient(q.get());
    EXPECT_EQ(r.PatientName, sent[i].first) << i;
    EXPECT_EQ(r.PatientID, sent[i].second) << i;
  }
}

}  // namespace
}  // namespace qquery
