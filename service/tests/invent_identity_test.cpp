// Invented identities: the counters, the moments at which series, study and patient change, the
// texts built from prefixes and seconds, and the refusals of the attribute update.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmdata/dctk.h"

#include "invent_identity.h"

namespace {

// Every invented text embeds this fixed value, so the results are predictable. SendMany and the
// tests install it as the inventor's clock. For example, the first PatientID is "PID_" followed by
// these ten digits and the counter "0".
constexpr int32_t kSeconds = 1765800000;  // ten digits, like every date of these decades
// The expectations build their strings from this text, not from kSeconds, so the two must stay
// equal digit for digit.
const std::string kSecondsText = "1765800000";

// Constructing one loads the data dictionary only when none is loaded yet. MakeDataset builds one
// before each dataset, so tag names are known before the inventor writes its messages.
struct DictionaryLoaded {
  DictionaryLoaded() {
    // Debian's toolkit has no built-in dictionary; the tag names in messages need one.
    if (!dcmDataDict.isDictionaryLoaded()) {
      // wrlock takes the dictionary's write lock and returns the dictionary, so the wrunlock on
      // the next line must follow before any other code reads the dictionary.
      dcmDataDict.wrlock().loadDictionary("/usr/share/libdcmtk17/dicom.dic");
      dcmDataDict.wrunlock();
    }
  }
};

// Holds every attribute the inventor replaces, each with a recognisable original value, so a test
// can tell which values were replaced and which were kept. Passing false leaves StudyID out, to
// exercise the path where the attribute is missing.
DcmDataset MakeDataset(bool withStudyId = true) {
  DictionaryLoaded once;
  DcmDataset ds;
  ds.putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.2");
  ds.putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4");
  ds.putAndInsertString(DCM_PatientName, "ORIGINAL^NAME");
  ds.putAndInsertString(DCM_PatientID, "ORIGID");
  ds.putAndInsertString(DCM_StudyInstanceUID, "1.2.3");
  if (withStudyId) ds.putAndInsertString(DCM_StudyID, "ORIGSTUDY");
  ds.putAndInsertString(DCM_SeriesInstanceUID, "1.2.3.5");
  ds.putAndInsertString(DCM_SeriesNumber, "77");
  ds.putAndInsertString(DCM_InstanceNumber, "88");
  return ds;
}

// Reads the value as text through the toolkit, so the counters and UIDs are compared as the
// strings that were put in.
std::string Get(DcmDataset& ds, const DcmTagKey& tag) {
  OFString value;
  ds.findAndGetOFString(tag, value);
  return value.c_str();
}

// compare with a length of prefix.size() checks only the first characters. A string shorter than
// the prefix compares unequal and gives false, so UIDs with varying tails can be checked by their
// fixed start.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A string snapshot of the eight replaced attributes, taken right after one Invent call.
struct Sent {
  std::string patientName, patientId, studyUid, studyId, seriesUid, seriesNumber, sopUid, imageNumber;
};

// Uses one inventor for all files, so its counters carry over from call to call. Each file starts
// as a fresh MakeDataset, so every difference between entries comes from the inventor's state.
// When errors is given, stderr is captured over the whole loop and returned through it.
std::vector<Sent> SendMany(InventionLimits limits, int files, std::string* errors = nullptr) {
  IdentityInventor inventor(limits, [] { return kSeconds; });
  std::vector<Sent> out;
  if (errors) testing::internal::CaptureStderr();
  for (int i = 0; i < files; ++i) {
    DcmDataset ds = MakeDataset();
    inventor.Invent(&ds);
    out.push_back({Get(ds, DCM_PatientName), Get(ds, DCM_PatientID), Get(ds, DCM_StudyInstanceUID),
                   Get(ds, DCM_StudyID), Get(ds, DCM_SeriesInstanceUID), Get(ds, DCM_SeriesNumber),
                   Get(ds, DCM_SOPInstanceUID), Get(ds, DCM_InstanceNumber)});
  }
  if (errors) *errors = testing::internal::GetCapturedStderr();
  return out;
}

}  // namespace

// After the first Invent call, the counter part of every text is 0: the name, both IDs, the
// numbers and the counter segment of all three UIDs.
TEST(InventIdentity, FirstObjectStartsEveryCounterAtZero) {
  std::vector<Sent> sent = SendMany(InventionLimits{}, 1);
  const Sent& s = sent[0];
  EXPECT_EQ(s.patientName, "DICOM^TEST_PN_" + kSecondsText + "0");
  EXPECT_EQ(s.patientId, "PID_" + kSecondsText + "0");
  EXPECT_EQ(s.studyId, "SID_" + kSecondsText + "0");
  EXPECT_EQ(s.seriesNumber, "0");
  EXPECT_EQ(s.imageNumber, "0");
  EXPECT_TRUE(StartsWith(s.studyUid, "1.2.276.0.7230010.3.1.2.0.")) << s.studyUid;
  EXPECT_TRUE(StartsWith(s.seriesUid, "1.2.276.0.7230010.3.1.3.0.")) << s.seriesUid;
  EXPECT_TRUE(StartsWith(s.sopUid, "1.2.276.0.7230010.3.1.4.0.")) << s.sopUid;
  // 64 characters is the most a UI value may hold, so the seconds and tail added after the counter
  // must stay within it.
  EXPECT_LE(s.sopUid.size(), 64u);
}

// Under the default limits, objects 1 to 100 share one series and have image numbers 0 to 99. The
// 101st object starts series counter 1 with image number 0 and stays in the same study.
TEST(InventIdentity, DefaultsStartANewSeriesAtTheHundredAndFirstObject) {
  std::vector<Sent> sent = SendMany(InventionLimits{}, 101);
  for (int i = 1; i < 100; ++i) {
    EXPECT_EQ(sent[i].seriesUid, sent[0].seriesUid) << "object " << i + 1;
    EXPECT_EQ(sent[i].imageNumber, std::to_string(i));
    EXPECT_NE(sent[i].sopUid, sent[i - 1].sopUid);
  }
  EXPECT_NE(sent[100].seriesUid, sent[0].seriesUid);
  EXPECT_TRUE(StartsWith(sent[100].seriesUid, "1.2.276.0.7230010.3.1.3.1.")) << sent[100].seriesUid;
  EXPECT_EQ(sent[100].seriesNumber, "1");
  EXPECT_EQ(sent[100].imageNumber, "0");
  EXPECT_EQ(sent[100].studyUid, sent[0].studyUid);
}

TEST(InventIdentity, SeriesStudyAndPatientChangeAtTheirCounts) {
  // One image per series, two series per study, two studies per patient.
  InventionLimits limits;
  limits.imagesPerSeries = 1;
  limits.seriesPerStudy = 2;
  limits.studiesPerPatient = 2;
  std::vector<Sent> sent = SendMany(limits, 7);

  // The series number a new study starts with is the one at which the old study filled up.
  const std::vector<std::string> seriesNumbers = {"0", "1", "2", "1", "2", "1", "2"};
  // A patient change keeps the study values made in the same call: object 5 is in patient 1
  // with the study made for counter 2.
  const std::vector<std::string> studyIdEnds = {"0", "0", "1", "1", "2", "2", "1"};
  // The patient counter moves to 1 at the fifth object, once two studies of two series each are
  // used up.
  const std::vector<std::string> patientEnds = {"0", "0", "0", "0", "1", "1", "1"};
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE("object " + std::to_string(i + 1));
    EXPECT_EQ(sent[i].seriesNumber, seriesNumbers[i]);
    EXPECT_EQ(sent[i].studyId, "SID_" + kSecondsText + studyIdEnds[i]);
    EXPECT_EQ(sent[i].patientId, "PID_" + kSecondsText + patientEnds[i]);
    EXPECT_EQ(sent[i].patientName, "DICOM^TEST_PN_" + kSecondsText + patientEnds[i]);
    EXPECT_EQ(sent[i].imageNumber, "0");
    if (i > 0) {
      EXPECT_NE(sent[i].seriesUid, sent[i - 1].seriesUid);
    }
  }
  // Objects 1 and 2 share study 0. Object 3 starts study counter 1, and object 5 starts study
  // counter 2.
  EXPECT_EQ(sent[1].studyUid, sent[0].studyUid);
  EXPECT_NE(sent[2].studyUid, sent[1].studyUid);
  EXPECT_TRUE(StartsWith(sent[2].studyUid, "1.2.276.0.7230010.3.1.2.1.")) << sent[2].studyUid;
  EXPECT_EQ(sent[3].studyUid, sent[2].studyUid);
  EXPECT_TRUE(StartsWith(sent[4].studyUid, "1.2.276.0.7230010.3.1.2.2.")) << sent[4].studyUid;
  EXPECT_EQ(sent[5].studyUid, sent[4].studyUid);
  // Object 7 carries study counter 1 again, yet its UID differs from object 3's, so the counter
  // segment alone does not decide the UID.
  EXPECT_TRUE(StartsWith(sent[6].studyUid, "1.2.276.0.7230010.3.1.2.1.")) << sent[6].studyUid;
  EXPECT_NE(sent[6].studyUid, sent[2].studyUid);
}

// The StudyID is missing, so the update reports it on stderr, leaves it absent, and still replaces
// the other attributes.
TEST(InventIdentity, MissingAttributeIsReportedAndTheOthersReplaced) {
  IdentityInventor inventor(InventionLimits{}, [] { return kSeconds; });
  DcmDataset ds = MakeDataset(/*withStudyId=*/false);
  testing::internal::CaptureStderr();
  inventor.Invent(&ds);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("error: updateStringAttributeValue: cannot find: StudyID (0020,0010): "), std::string::npos)
      << err;
  EXPECT_FALSE(ds.tagExists(DCM_StudyID)) << "the update must not add the attribute";
  EXPECT_EQ(Get(ds, DCM_PatientID), "PID_" + kSecondsText + "0");
  EXPECT_EQ(Get(ds, DCM_SeriesNumber), "0");
  EXPECT_EQ(Get(ds, DCM_InstanceNumber), "0");
  // The image counter still advances to 1, so a refused attribute does not stop the counting.
  EXPECT_EQ(inventor.imageCounter(), 1u);
}

TEST(InventIdentity, StudyIdTooLongForShortStringKeepsTheOldValue) {
  // One image per series and one series per study: the study counter reaches 100 at the 101st
  // object, and "SID_" + ten digits + "100" has 17 characters, one more than SH holds.
  InventionLimits limits;
  limits.imagesPerSeries = 1;
  limits.seriesPerStudy = 1;
  // 200 studies per patient keeps the patient unchanged over the 101 objects, so only the study
  // counter's length matters here.
  limits.studiesPerPatient = 200;
  std::string errors;
  std::vector<Sent> sent = SendMany(limits, 101, &errors);
  // Counter 99 gives "SID_" plus ten digits plus "99", which is 16 characters and exactly fills
  // SH.
  EXPECT_EQ(sent[99].studyId, "SID_" + kSecondsText + "99");
  EXPECT_EQ(sent[100].studyId, "ORIGSTUDY");
  EXPECT_NE(errors.find("error: updateStringAttributeValue: INTERNAL ERROR: StudyID (0020,0010): value too large "
                        "(max 16) for SH value: SID_" +
                        kSecondsText + "100"),
            std::string::npos)
      << errors;
  // The study UID still takes counter 100, because a UI value has room for it.
  EXPECT_TRUE(StartsWith(sent[100].studyUid, "1.2.276.0.7230010.3.1.2.100.")) << sent[100].studyUid;
}

// Deleting the top-level PatientID leaves the nested one as the only PatientID in the dataset. The
// update's failure then shows that it looks only at the top level.
TEST(InventIdentity, UpdateLeavesAttributesInsideSequencesAlone) {
  DcmDataset ds = MakeDataset();
  ds.findAndDeleteElement(DCM_PatientID);
  DcmItem* item = nullptr;
  // Position -2 asks the toolkit to append a new item to the sequence.
  ASSERT_TRUE(ds.findOrCreateSequenceItem(DCM_ReferencedPatientSequence, item, -2).good());
  item->putAndInsertString(DCM_PatientID, "NESTED");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(updateStringAttributeValue(&ds, DCM_PatientID, "NEW"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot find: PatientID (0010,0020)"), std::string::npos) << err;
  OFString nested;
  item->findAndGetOFString(DCM_PatientID, nested);
  EXPECT_EQ(nested, "NESTED");
}

// With verbose set, the inventor writes to stdout a header with the four counters and one
// "\r\n"-terminated line per replaced attribute.
TEST(InventIdentity, VerboseListsCountersAndValues) {
  InventionLimits limits;
  limits.verbose = true;
  IdentityInventor inventor(limits, [] { return kSeconds; });
  DcmDataset ds = MakeDataset();
  testing::internal::CaptureStdout();
  inventor.Invent(&ds);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Inventing Identifying Information (pa0, st0, se0, im0): \r\n"
                     "  PatientName=DICOM^TEST_PN_" +
                     kSecondsText +
                     "0\r\n"
                     "  PatientID=PID_" +
                     kSecondsText +
                     "0\r\n"
                     "  StudyInstanceUID=1.2.276.0.7230010.3.1.2.0."),
            std::string::npos)
      << out;
  // The check stops after the counter segment of the SOP Instance UID, because the rest of the UID
  // is not fixed.
  EXPECT_NE(out.find("\r\n  SeriesNumber=0\r\n  SOPInstanceUID=1.2.276.0.7230010.3.1.4.0."), std::string::npos) << out;
  EXPECT_NE(out.find("\r\n  ImageNumber=0\r\n"), std::string::npos) << out;
}
