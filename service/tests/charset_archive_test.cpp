// Character sets against a real archive: a private Orthanc (its default set, Latin-1, is what a
// new user meets) holding patients stored in three character sets. korvantis prints their names
// in UTF-8, and a UTF-8 key finds exactly the patient it names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/testsupport.h"

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::RunResult;

namespace {

const std::vector<testsupport::CharsetPatient>& kPatients = testsupport::CharsetPatients();

class CharsetArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    orthanc_ = testsupport::StartOrthanc();
    ASSERT_TRUE(orthanc_->ok()) << orthanc_->Error();
    std::vector<std::string> files;
    for (size_t i = 0; i < kPatients.size(); ++i) {
      files.push_back(dir_.File("p" + std::to_string(i) + ".dcm"));
      std::string error;
      ASSERT_TRUE(testsupport::WriteCharsetPatient(i, ids_, ids_.patientId + std::to_string(i), files.back(), &error))
          << error;
    }
    std::string log;
    ASSERT_TRUE(testsupport::StoreFiles(files, orthanc_->Port(), orthanc_->AeTitle(), "TESTSCU", &log)) << log;
  }

  RunResult Find(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {KORVANTIS_BIN, "DFINDSCU",        "--study", "-aec",     orthanc_->AeTitle(),
                                     "-k",          "0008,0052=STUDY", "-k",      "0020,000d"};
    args.insert(args.end(), keys.begin(), keys.end());
    args.insert(args.end(), {testsupport::kLoopback, std::to_string(orthanc_->Port())});
    return testsupport::RunProcess(args);
  }

  std::unique_ptr<testsupport::PrivateOrthanc> orthanc_;
  testsupport::TestIds ids_;
  testsupport::TempDir dir_;
};

bool IsUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 0 : (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : 9;
    if (n == 9 || (n > 0 && c < 0xc2) || i + n >= s.size() + (n ? 0 : 1)) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

size_t Responses(const std::string& output) {
  size_t n = 0;
  for (size_t p = output.find("RESPONSE: "); p != std::string::npos; p = output.find("RESPONSE: ", p + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(CharsetArchive, NamesPrintInUtf8WhateverSetTheyWereStoredIn) {
  RunResult r = Find({"-k", "0010,0020=" + ids_.patientId + "*", "-k", "0010,0010"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Responses(r.output), kPatients.size()) << r.output;
  EXPECT_TRUE(IsUtf8(r.output)) << r.output;
  for (const testsupport::CharsetPatient& p : kPatients) {
    SCOPED_TRACE(p.characterSet);
    // The field and the received length: every name here has an even number of bytes in the
    // archive's answer (Latin-1), so no pad.
    EXPECT_THAT(r.output, HasSubstr("(0010,0010) PN [" + p.utf8Name + "]"));
  }
}

TEST_F(CharsetArchive, AUtf8KeyFindsExactlyThePatientItNames) {
  RunResult r = Find({"-k", "0010,0020=" + ids_.patientId + "*", "-k", "0010,0010=M\xc3\x9cLLER*"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Responses(r.output), 1u) << r.output;
  EXPECT_THAT(r.output, HasSubstr("[" + kPatients[0].utf8Name + "]"));

  // The toolkit's spelling of the key name and ours send the same key.
  RunResult byName = Find({"-k", "PatientID=" + ids_.patientId + "*", "-k", "PatientName=M\xc3\x9cLLER*"});
  RunResult byOurName = Find({"-k", "PatientID=" + ids_.patientId + "*", "-k", "PatientsName=M\xc3\x9cLLER*"});
  EXPECT_EQ(byName.output, r.output);
  EXPECT_EQ(byOurName.output, r.output);

  // Another UTF-8 name finds the patient stored in UTF-8 only.
  RunResult other = Find({"-k", "0010,0020=" + ids_.patientId + "*", "-k", "0010,0010=J\xc3\x96RG*"});
  EXPECT_EQ(Responses(other.output), 1u) << other.output;
  EXPECT_THAT(other.output, HasSubstr("[" + kPatients[1].utf8Name + "]"));
}

namespace {

// The Japanese and Korean names of CodeExtensionPatients() in two archives of the test's own: an
// Orthanc that answers in UTF-8 ("DefaultEncoding": "Utf8"; at its Latin-1 default it could not
// answer these names at all) and a dcmqrscp, which answers with the bytes and the set as stored
// (and keeps no series description).
class CodeExtensionArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::OrthancOptions options;
    options.extraJson = "\"DefaultEncoding\": \"Utf8\"";
    orthanc_ = testsupport::StartOrthanc(options);
    ASSERT_TRUE(orthanc_->ok()) << orthanc_->Error();
    qrscp_ = testsupport::StartQrScp();
    ASSERT_TRUE(qrscp_->ok()) << qrscp_->Error();
    for (size_t i = 0; i < kCodeExtension.size(); ++i) {
      files_.push_back(dir_.File("j" + std::to_string(i) + ".dcm"));
      std::string error;
      ASSERT_TRUE(testsupport::WriteCodeExtensionPatient(i, ids_, PatientId(i), files_.back(), &error)) << error;
    }
    std::string log;
    ASSERT_TRUE(testsupport::StoreFiles(files_, qrscp_->Port(), qrscp_->AeTitle(), "TESTSCU", &log)) << log;
    // Orthanc reads the half-width katakana set (ISO 2022 IR 13) as a set without code extensions
    // and loses the kanji after it, and it keeps no name it cannot read: those two stay out of it.
    ASSERT_TRUE(testsupport::StoreFiles({files_[0], files_[2], files_[3]}, orthanc_->Port(), orthanc_->AeTitle(),
                                        "TESTSCU", &log))
        << log;
  }

  std::string PatientId(size_t i) const { return ids_.patientId + "J" + std::to_string(i); }

  static RunResult Find(const testsupport::PeerProcess& archive, const std::vector<std::string>& keys) {
    std::vector<std::string> args = {KORVANTIS_BIN, "DFINDSCU", "--study", "-aec", archive.AeTitle()};
    args.insert(args.end(), keys.begin(), keys.end());
    args.insert(args.end(), {testsupport::kLoopback, std::to_string(archive.Port())});
    return testsupport::RunProcess(args);
  }

  // The patient's name and (where the archive keeps it) its series' description as korvantis
  // prints them from the archive.
  static void ExpectFoundBack(const testsupport::PeerProcess& archive, const std::string& patientId,
                              const std::string& studyUid, const testsupport::CodeExtensionPatient& p,
                              bool keepsSeriesDescription) {
    SCOPED_TRACE(archive.AeTitle() + " " + p.characterSet + " " + patientId);
    RunResult study =
        Find(archive, {"-k", "0008,0052=STUDY", "-k", "0010,0020=" + patientId, "-k", "0010,0010", "-k", "0020,000d"});
    ASSERT_EQ(study.exitCode, 0) << study.output;
    EXPECT_EQ(Responses(study.output), 1u) << study.output;
    EXPECT_THAT(study.output, HasSubstr("(0010,0010) PN [" + p.utf8Name + "]"));
    EXPECT_TRUE(IsUtf8(study.output)) << study.output;
    EXPECT_EQ(study.output.find('\x1b'), std::string::npos) << study.output;
    if (!keepsSeriesDescription) return;

    RunResult series =
        Find(archive, {"-k", "0008,0052=SERIES", "-k", "0020,000d=" + studyUid, "-k", "0020,000e", "-k", "0008,103e"});
    ASSERT_EQ(series.exitCode, 0) << series.output;
    EXPECT_EQ(Responses(series.output), 1u) << series.output;
    EXPECT_THAT(series.output, HasSubstr("(0008,103e) LO [" + p.utf8Description + "]"));
    EXPECT_EQ(series.output.find('\x1b'), std::string::npos) << series.output;
  }

  const std::vector<testsupport::CodeExtensionPatient>& kCodeExtension = testsupport::CodeExtensionPatients();
  std::unique_ptr<testsupport::PrivateOrthanc> orthanc_;
  std::unique_ptr<testsupport::PrivateQrScp> qrscp_;
  testsupport::TestIds ids_;
  testsupport::TempDir dir_;
  std::vector<std::string> files_;
};

}  // namespace

TEST_F(CodeExtensionArchives, NamesAndDescriptionsPrintInUtf8FromBothArchives) {
  for (size_t i = 0; i < kCodeExtension.size(); ++i)
    ExpectFoundBack(*qrscp_, PatientId(i), ids_.Uid("7." + std::to_string(i)), kCodeExtension[i], false);
  for (size_t i : {0u, 2u, 3u})
    ExpectFoundBack(*orthanc_, PatientId(i), ids_.Uid("7." + std::to_string(i)), kCodeExtension[i], true);
}
