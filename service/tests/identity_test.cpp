// Files written by the program carry its implementation identity in their meta information,
// with a group length that still fits the header.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "identity.h"
#include "tests/support/testsupport.h"

namespace {

DcmFileFormat SmallFile() {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4.5.6.7");
  ds->putAndInsertString(DCM_PatientName, "DOE^JOHN");
  return file;
}

std::string Meta(DcmFileFormat& file, const DcmTagKey& tag) {
  OFString value;
  file.getMetaInfo()->findAndGetOFString(tag, value);
  return value.c_str();
}

uint32_t Le32(const std::string& b, size_t at) {
  return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8 | uint8_t(b[at + 2]) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

TEST(FileIdentity, MetaInformationCarriesOurIdentityAndAConsistentGroupLength) {
  testsupport::TempDir dir;
  for (E_TransferSyntax xfer : {EXS_LittleEndianExplicit, EXS_LittleEndianImplicit, EXS_BigEndianExplicit}) {
    SCOPED_TRACE(DcmXfer(xfer).getXferName());
    const std::string path = dir.File("out.dcm");
    DcmFileFormat file = SmallFile();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(SaveFileWithIdentity(file, path, xfer).good());
    // The toolkit's warning about the meta information it was told not to update stays out
    // of the output.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    DcmFileFormat back;
    ASSERT_TRUE(back.loadFile(path.c_str()).good());
    EXPECT_EQ(Meta(back, DCM_ImplementationClassUID), kImplementationClassUID);
    EXPECT_EQ(Meta(back, DCM_ImplementationVersionName), kImplementationVersionName);
    EXPECT_EQ(Meta(back, DCM_TransferSyntaxUID), DcmXfer(xfer).getXferID());
    EXPECT_EQ(Meta(back, DCM_MediaStorageSOPInstanceUID), "1.2.3.4.5.6.7");
    OFString name;
    back.getDataset()->findAndGetOFString(DCM_PatientName, name);
    EXPECT_EQ(std::string(name.c_str()), "DOE^JOHN");

    // Raw check of the header: preamble, "DICM", (0002,0000) UL 4 <length>; the first element
    // after <length> bytes belongs to another group, the one before it still to group 2.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 144u);
    ASSERT_EQ(bytes.substr(128, 4), "DICM");
    ASSERT_EQ(bytes.substr(132, 6), std::string("\x02\x00\x00\x00UL", 6));
    const size_t end = 144 + Le32(bytes, 140);
    ASSERT_LT(end + 2, bytes.size());
    const uint16_t group = xfer == EXS_BigEndianExplicit ? uint8_t(bytes[end]) << 8 | uint8_t(bytes[end + 1])
                                                         : uint8_t(bytes[end]) | uint8_t(bytes[end + 1]) << 8;
    EXPECT_NE(group, 0x0002);
    EXPECT_EQ(group, 0x0008);  // SOP Class UID comes first
    EXPECT_NE(bytes.substr(144, end - 144).find(kImplementationVersionName), std::string::npos);
  }
}

TEST(FileIdentity, ADataSetWithoutMetaInformationIsWrittenAsIs) {
  testsupport::TempDir dir;
  const std::string path = dir.File("ds.dcm");
  DcmFileFormat file = SmallFile();
  ASSERT_TRUE(SaveFileWithIdentity(file, path, EXS_LittleEndianImplicit, EET_ExplicitLength, EGL_recalcGL, EPD_noChange,
                                   0, 0, EWM_dataset)
                  .good());
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x08\x00\x16\x00", 4));
  EXPECT_EQ(bytes.find("DICM"), std::string::npos);
}

TEST(FileIdentity, AnUnwritablePathIsAFailedCondition) {
  DcmFileFormat file = SmallFile();
  EXPECT_TRUE(SaveFileWithIdentity(file, "/nonexistent/dir/x.dcm", EXS_LittleEndianExplicit).bad());
}

}  // namespace
