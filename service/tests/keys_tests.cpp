// Query keys: parsing by tag and by dictionary name, values, the order rule, errors, and how the
// keys are laid over a query.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmdata/dcdicent.h"
#include "dcmtk/dcmdata/dctk.h"
#include "query_keys.h"

namespace {

// Raw value of the element (as the keys will send it) or "<absent>".
std::string Raw(const DcmItem* ds, const DcmTagKey& key) {
  DcmElement* el = nullptr;
  if (!ds || const_cast<DcmItem*>(ds)->findAndGetElement(key, el).bad() || !el) return "<absent>";
  if (el->getLength() == 0) return "";
  OFString value;
  el->getOFStringArray(value, OFFalse);
  return value.c_str();
}

}  // namespace

TEST(QueryKeyParse, ValidKeys) {
  struct Case {
    std::string text;
    DcmTagKey tag;
    DcmEVR vr;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"0010,0010=DOE*", DCM_PatientName, EVR_PN, "DOE*"},
      {"0010,0010", DCM_PatientName, EVR_PN, ""},
      {"0010,0010=", DCM_PatientName, EVR_PN, ""},
      {"PatientsName=A=B", DCM_PatientName, EVR_PN, "A=B"},
      {"PatientsName", DCM_PatientName, EVR_PN, ""},
      {"0010,0010= DOE ^ J=OHN", DCM_PatientName, EVR_PN, " DOE ^ J=OHN"},
      {"0008,0061=CT\\MR", DCM_ModalitiesInStudy, EVR_CS, "CT\\MR"},
      {"0020,000D=1.2.3", DCM_StudyInstanceUID, EVR_UI, "1.2.3"},
      {"0028,0010=512", DCM_Rows, EVR_US, "512"},
      {"QueryRetrieveLevel=STUDY", DCM_QueryRetrieveLevel, EVR_CS, "STUDY"},
      // "Acce" reads as one hexadecimal number without the comma: still a name.
      {"AccessionNumber=A1", DCM_AccessionNumber, EVR_SH, "A1"},
      // %x rules: blanks, "0x", any number of digits (the tag keeps the low 16 bits).
      {" 0x10, 0x20=ID", DCM_PatientID, EVR_LO, "ID"},
      {"10008,00052=IMAGE", DCM_QueryRetrieveLevel, EVR_CS, "IMAGE"},
      {"PatientsSex", DCM_PatientSex, EVR_CS, ""},
      {"PatientsBirthDate=19700101", DCM_PatientBirthDate, EVR_DA, "19700101"},
      // The toolkit's own spellings of the three patient attributes name the same public tags
      // (its private dictionary has a vendor's "PatientName" in group 0013 too).
      {"PatientName=X", DCM_PatientName, EVR_PN, "X"},
      {"PatientName", DCM_PatientName, EVR_PN, ""},
      {"PatientBirthDate=19700101", DCM_PatientBirthDate, EVR_DA, "19700101"},
      {"PatientSex=F", DCM_PatientSex, EVR_CS, "F"},
  };
  for (const Case& c : cases) {
    QueryKeys keys;
    std::string error;
    ASSERT_TRUE(keys.Add(c.text, error)) << c.text << ": " << error;
    ASSERT_EQ(keys.dataset()->card(), 1u) << c.text;
    DcmElement* el = const_cast<DcmDataset*>(keys.dataset())->getElement(0);
    EXPECT_EQ(DcmTagKey(el->getTag()), c.tag) << c.text;
    EXPECT_EQ(el->ident(), c.vr) << c.text;
    EXPECT_EQ(Raw(keys.dataset(), c.tag), c.value) << c.text;
  }
}

// Every name of the loaded dictionaries, public and private, given as a bare key: a name stands
// only for a public tag (even group, no private creator), never for a vendor's entry.
TEST(QueryKeyParse, NoNameStandsForAPrivateOrOddGroupTag) {
  std::vector<std::string> names;
  DcmDataDictionary& dict = dcmDataDict.wrlock();
  for (auto it = dict.normalBegin(); it != dict.normalEnd(); ++it)
    if ((*it)->getTagName()) names.push_back((*it)->getTagName());
  for (auto it = dict.repeatingBegin(); it != dict.repeatingEnd(); ++it)
    if ((*it)->getTagName()) names.push_back((*it)->getTagName());
  dcmDataDict.wrunlock();
  ASSERT_GT(names.size(), 5000u);  // the public and the private dictionary are both loaded

  size_t accepted = 0;
  for (const std::string& name : names) {
    QueryKeys keys;
    std::string error;
    if (!keys.Add(name, error)) continue;
    ++accepted;
    const DcmTag tag = const_cast<DcmDataset*>(keys.dataset())->getElement(0)->getTag();
    EXPECT_EQ(tag.getGroup() % 2, 0) << name << " gave " << tag.toString();
    EXPECT_EQ(tag.getPrivateCreator(), nullptr) << name;
  }
  EXPECT_GT(accepted, 3000u);

  // Names that vendors' entries carry too stand for their public tag.
  const std::vector<std::pair<const char*, DcmTagKey>> shared = {{"PatientName", DCM_PatientName},
                                                                 {"FlipAngle", DCM_FlipAngle},
                                                                 {"ConvolutionKernel", DCM_ConvolutionKernel},
                                                                 {"AcquisitionNumber", DCM_AcquisitionNumber}};
  for (const auto& [name, expected] : shared) {
    QueryKeys keys;
    std::string error;
    ASSERT_TRUE(keys.Add(std::string(name) + "=1", error)) << name << ": " << error;
    EXPECT_EQ(DcmTagKey(const_cast<DcmDataset*>(keys.dataset())->getElement(0)->getTag()), expected) << name;
  }
}

TEST(QueryKeyParse, BadKeysReportAndChangeNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"NoSuchName=1", "bad key format or dictionary name not found in dictionary: NoSuchName"},
      {"NoSuchName", "bad key format or dictionary name not found in dictionary: NoSuchName"},
      {"", "bad key format or dictionary name not found in dictionary: "},
      {"0009,1001", "unknown tag: (0009,1001)"},
      {"10009,1001=x", "unknown tag: (10009,1001)"},
      {"0028,0010=abc", "cannot put tag value: (0028,0010)=\"abc\""},
      {"Rows=abc", "cannot put tag value: (0028,0010)=\"abc\""},
  };
  for (const auto& [text, message] : cases) {
    QueryKeys keys;
    std::string error;
    ASSERT_TRUE(keys.Add("0010,0020=KEEP", error));
    EXPECT_FALSE(keys.Add(text, error)) << text;
    EXPECT_EQ(error, message) << text;
    EXPECT_EQ(keys.dataset()->card(), 1u) << text;
    EXPECT_EQ(Raw(keys.dataset(), DCM_PatientID), "KEEP") << text;
  }
}

TEST(QueryKeyParse, FirstKeyOnTheCommandLineWins) {
  QueryKeys keys;
  ParseQueryKeys(keys, {"0008,0060=CT", "0010,0020", "Modality=MR", "0008,0060"});
  EXPECT_EQ(Raw(keys.dataset(), DCM_Modality), "CT");
  EXPECT_EQ(keys.dataset()->card(), 2u);

  // Tag and name address the same element.
  QueryKeys byName;
  ParseQueryKeys(byName, {"PatientsName=FIRST", "0010,0010=SECOND"});
  EXPECT_EQ(Raw(byName.dataset(), DCM_PatientName), "FIRST");
}

// A bad key is handed back to the mode's routine, which prints it: the reading itself ends nothing.
TEST(QueryKeyParse, ABadKeyIsReturnedWithTheTextItsReportPrints) {
  QueryKeys keys;
  // Scanned from the last to the first: the first bad one in that order is the failure.
  const OFCondition cond = ParseQueryKeys(keys, {"0009,1001", "0010,0020=KEEP", "NoSuchName=1"});
  ASSERT_TRUE(cond.bad());
  EXPECT_STREQ(cond.text(), "bad key format or dictionary name not found in dictionary: NoSuchName");
  EXPECT_TRUE(ParseQueryKeys(keys, {"0010,0020=KEEP"}).good());
}

TEST(QueryKeyApply, KeysOverrideAndAddToTheQueryAndStayForTheNext) {
  QueryKeys keys;
  EXPECT_TRUE(keys.empty());
  DcmDataset untouched;
  untouched.putAndInsertString(DCM_PatientID, "X");
  ApplyQueryKeys(keys, untouched);  // no keys: nothing happens
  EXPECT_EQ(untouched.card(), 1u);

  ParseQueryKeys(keys, {"0010,0010=KEYNAME", "0008,0020", "0008,0052=STUDY"});
  EXPECT_FALSE(keys.empty());

  for (int query = 0; query < 2; ++query) {
    // A query file's content: a name the key replaces, an ID the keys leave alone.
    DcmDataset file;
    file.putAndInsertString(DCM_PatientName, "FILENAME");
    file.putAndInsertString(DCM_PatientID, "PID1");
    file.putAndInsertString(DCM_QueryRetrieveLevel, "SERIES");
    ApplyQueryKeys(keys, file);
    EXPECT_EQ(Raw(&file, DCM_PatientName), "KEYNAME");
    EXPECT_EQ(Raw(&file, DCM_PatientID), "PID1");
    EXPECT_EQ(Raw(&file, DCM_StudyDate), "");
    EXPECT_EQ(Raw(&file, DCM_QueryRetrieveLevel), "STUDY");
    EXPECT_EQ(file.card(), 4u);
    // The query holds copies: changing it leaves the keys as they were.
    file.putAndInsertString(DCM_PatientName, "CHANGED");
  }
  EXPECT_EQ(Raw(keys.dataset(), DCM_PatientName), "KEYNAME");
  EXPECT_EQ(keys.dataset()->card(), 3u);
}

// A key outside ASCII puts the whole query into UTF-8: a query file's values go over to it from
// whatever set they are in (the Japanese sets with code extensions too, and items that declare a
// set of their own), or, when one cannot be converted, the query is not sent at all. A return key
// for (0008,0005) is no choice of set: it never takes the query's declaration away.
TEST(QueryKeyApply, AQueryGoesOverToUtf8WholeOrNotAtAll) {
  const std::string ivan = "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd*";  // a Cyrillic name pattern in UTF-8
  const std::string chestJis = "\x1b$B6;It\x1b(B";
  const std::string chestUtf8 = "\xe8\x83\xb8\xe9\x83\xa8";
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    const char* fileSet;  // nullptr: the query has no (0008,0005)
    std::string fileDescription;
    bool applied;
    std::string characterSet, description, name;
  };
  const std::vector<Case> cases = {
      {"Japanese file, UTF-8 key",
       {"0010,0010=" + ivan},
       "\\ISO 2022 IR 87",
       chestJis,
       true,
       "ISO_IR 192",
       chestUtf8,
       ivan},
      {"Japanese file, ASCII key: sent as it is",
       {"0010,0010=DOE*"},
       "\\ISO 2022 IR 87",
       chestJis,
       true,
       "\\ISO 2022 IR 87",
       chestJis,
       "DOE*"},
      {"a set nobody knows, UTF-8 key", {"0010,0010=" + ivan}, "ISO_IR 999", "K\xd6PF", false, "", "", ""},
      {"a Japanese value cut in half, UTF-8 key",
       {"0010,0010=" + ivan},
       "\\ISO 2022 IR 87",
       "\x1b$B6;I",
       false,
       "",
       "",
       ""},
      {"a set nobody knows, ASCII values only",
       {"0010,0010=" + ivan},
       "ISO_IR 999",
       "KOPF",
       true,
       "ISO_IR 192",
       "KOPF",
       ivan},
      {"empty (0008,0005) key, UTF-8 key",
       {"0010,0010=" + ivan, "0008,0005"},
       nullptr,
       "",
       true,
       "ISO_IR 192",
       "<absent>",
       ivan},
      {"empty (0008,0005) key before the UTF-8 key",
       {"0008,0005", "0010,0010=" + ivan},
       nullptr,
       "",
       true,
       "ISO_IR 192",
       "<absent>",
       ivan},
      {"empty (0008,0005) key, Latin-1 file",
       {"0008,0005", "0010,0010=DOE*"},
       "ISO_IR 100",
       "K\xd6PF",
       true,
       "ISO_IR 100",
       "K\xd6PF",
       "DOE*"},
      {"empty (0008,0005) key alone asks for it back",
       {"0008,0005", "0010,0010=DOE*"},
       nullptr,
       "",
       true,
       "",
       "<absent>",
       "DOE*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QueryKeys keys;
    ParseQueryKeys(keys, c.keys);
    DcmDataset query;
    if (c.fileSet) query.putAndInsertString(DCM_SpecificCharacterSet, c.fileSet);
    if (!c.fileDescription.empty()) query.putAndInsertString(DCM_StudyDescription, c.fileDescription.c_str());
    std::string error;
    ASSERT_EQ(keys.ApplyTo(query, error), c.applied) << error;
    if (!c.applied) {
      EXPECT_EQ(error, std::string("the value of (0008,1030) cannot be converted to UTF-8 from the character set \"") +
                           c.fileSet + "\" for the keys outside ASCII");
      const OFCondition cond = ApplyQueryKeys(keys, query);
      EXPECT_TRUE(cond.bad());
      EXPECT_EQ(std::string(cond.text()), error);
      continue;
    }
    EXPECT_EQ(Raw(&query, DCM_SpecificCharacterSet), c.characterSet);
    EXPECT_EQ(Raw(&query, DCM_StudyDescription), c.description);
    EXPECT_EQ(Raw(&query, DCM_PatientName), c.name);
  }
}

// Items of the query's sequences are read in their own set, or in the set around them.
TEST(QueryKeyApply, ItemsOfTheQueryGoOverToUtf8InTheirOwnSet) {
  QueryKeys keys;
  ParseQueryKeys(keys, {"0010,0010=\xc3\x9c*"});
  DcmDataset query;
  query.putAndInsertString(DCM_SpecificCharacterSet, "\\ISO 2022 IR 87");
  DcmItem* own = nullptr;
  DcmItem* inherited = nullptr;
  ASSERT_TRUE(query.findOrCreateSequenceItem(DCM_RequestAttributesSequence, own, 0).good());
  ASSERT_TRUE(query.findOrCreateSequenceItem(DCM_RequestAttributesSequence, inherited, 1).good());
  own->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
  own->putAndInsertString(DCM_ScheduledProcedureStepDescription, "K\xd6PF");
  inherited->putAndInsertString(DCM_ScheduledProcedureStepDescription, "\x1b$B;3\x1b(B");
  std::string error;
  ASSERT_TRUE(keys.ApplyTo(query, error)) << error;
  EXPECT_EQ(Raw(&query, DCM_SpecificCharacterSet), "ISO_IR 192");
  EXPECT_EQ(Raw(own, DCM_SpecificCharacterSet), "ISO_IR 192");
  EXPECT_EQ(Raw(own, DCM_ScheduledProcedureStepDescription), "K\xc3\x96PF");
  EXPECT_EQ(Raw(inherited, DCM_SpecificCharacterSet), "<absent>");
  EXPECT_EQ(Raw(inherited, DCM_ScheduledProcedureStepDescription), "\xe5\xb1\xb1");
}
