// The nesting check that runs before the toolkit parses a data set from the network: every
// transfer syntax and length encoding the toolkit reads, right at the limit and one level above.
#include <gtest/gtest.h>

#include <unistd.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "service/nesting_guard.h"
#include "service/tests/raw_peer.h"
#include "tests/support/testsupport.h"

namespace {

// A data set with `depth` sequences nested one in the other, each holding one item.
std::unique_ptr<DcmFileFormat> Nested(int depth) {
  auto file = std::make_unique<DcmFileFormat>();
  DcmItem* item = file->getDataset();
  item->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
  item->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.9.9999.16.7");
  for (int level = 0; level < depth; ++level) {
    DcmItem* inner = nullptr;
    item->findOrCreateSequenceItem(DCM_ContentSequence, inner, 0);
    inner->putAndInsertString(DCM_ValueType, "CONTAINER");
    item = inner;
  }
  return file;
}

// The encoding of the data set alone (no meta information), deflated too when the syntax says so.
std::string DatasetBytes(DcmFileFormat& file, E_TransferSyntax xfer, E_EncodingType lengths) {
  testsupport::TempDir dir;
  const std::string path = dir.File("dataset.bin");
  EXPECT_TRUE(file.getDataset()->saveFile(path.c_str(), xfer, lengths).good());
  return testsupport::ReadFile(path);
}

NestingVerdict VerdictInParts(const std::string& bytes, E_TransferSyntax xfer, size_t part) {
  NestingWatch watch(xfer);
  for (size_t at = 0; at < bytes.size(); at += part)
    watch.Feed(reinterpret_cast<const unsigned char*>(bytes.data()) + at, std::min(part, bytes.size() - at));
  return watch.Finish();
}

NestingVerdict VerdictOfFile(DcmFileFormat& file, E_TransferSyntax xfer, E_EncodingType lengths) {
  testsupport::TempDir dir;
  const std::string path = dir.File("nested.dcm");
  EXPECT_TRUE(file.saveFile(path.c_str(), xfer, lengths).good());
  return CheckFileNesting(path, xfer);
}

}  // namespace

TEST(NestingGuard, EverySyntaxAndLengthEncodingAtTheLimitAndAbove) {
  for (E_TransferSyntax xfer :
       {EXS_LittleEndianImplicit, EXS_LittleEndianExplicit, EXS_BigEndianExplicit, EXS_DeflatedLittleEndianExplicit}) {
    for (E_EncodingType lengths : {EET_ExplicitLength, EET_UndefinedLength}) {
      SCOPED_TRACE(std::string(DcmXfer(xfer).getXferName()) +
                   (lengths == EET_ExplicitLength ? ", defined lengths" : ", undefined lengths"));
      EXPECT_EQ(VerdictOfFile(*Nested(0), xfer, lengths), NestingVerdict::Fits);
      EXPECT_EQ(VerdictOfFile(*Nested(kMaxSequenceNesting), xfer, lengths), NestingVerdict::Fits);
      EXPECT_EQ(VerdictOfFile(*Nested(kMaxSequenceNesting + 1), xfer, lengths), NestingVerdict::TooDeep);
    }
  }
}

TEST(NestingGuard, WhatTheToolkitWritesOnTheWireIsJudgedAsItWasSent) {
  // The raw peer's encodings of tens of thousands of levels: too deep, without recursion here.
  for (rawpeer::Syntax syntax :
       {rawpeer::Syntax::ImplicitLittle, rawpeer::Syntax::ExplicitLittle, rawpeer::Syntax::ExplicitBig}) {
    SCOPED_TRACE(rawpeer::SyntaxUid(syntax));
    const E_TransferSyntax xfer = DcmXfer(rawpeer::SyntaxUid(syntax)).getXfer();
    for (int depth : {0, 3, kMaxSequenceNesting}) {
      const std::string bytes = rawpeer::Dataset(syntax, UID_CTImageStorage, "1.2.3", depth);
      EXPECT_EQ(CheckNesting(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), xfer),
                NestingVerdict::Fits)
          << depth;
    }
    const std::string deep = rawpeer::Dataset(syntax, UID_CTImageStorage, "1.2.3", 50000);
    EXPECT_EQ(CheckNesting(reinterpret_cast<const unsigned char*>(deep.data()), deep.size(), xfer),
              NestingVerdict::TooDeep);
    // Cut short: what cannot be followed is too deep when it holds enough items to be.
    const std::string cut = deep.substr(0, deep.size() / 2);
    EXPECT_EQ(CheckNesting(reinterpret_cast<const unsigned char*>(cut.data()), cut.size(), xfer),
              NestingVerdict::TooDeep);
    const std::string shallowCut = rawpeer::Dataset(syntax, UID_CTImageStorage, "1.2.3", 5);
    const std::string half = shallowCut.substr(0, shallowCut.size() / 2);
    EXPECT_EQ(CheckNesting(reinterpret_cast<const unsigned char*>(half.data()), half.size(), xfer),
              NestingVerdict::Unreadable);
  }
}

TEST(NestingGuard, TheSuitesOwnObjectsPass) {
  testsupport::TempDir dir;
  for (testsupport::Xfer xfer :
       {testsupport::Xfer::ImplicitLittle, testsupport::Xfer::ExplicitLittle, testsupport::Xfer::ExplicitBig}) {
    testsupport::TestObject spec;
    spec.transferSyntax = xfer;
    spec.instanceUid = "1.2.826.0.1.3680043.9.9999.16.8";
    const std::string path = dir.File("suite.dcm");
    ASSERT_TRUE(testsupport::WriteDicom(spec, path));
    EXPECT_EQ(CheckFileNesting(path, EXS_LittleEndianImplicit), NestingVerdict::Fits);
    unlink(path.c_str());
  }
}

TEST(NestingGuard, FedInPartsItJudgesAsOnTheWholeAndStopsFollowingWhereItIsTooDeep) {
  struct Case {
    std::string name;
    std::string bytes;
    E_TransferSyntax xfer;
    NestingVerdict whole;
  };
  std::vector<Case> cases;
  for (E_TransferSyntax xfer :
       {EXS_LittleEndianImplicit, EXS_LittleEndianExplicit, EXS_BigEndianExplicit, EXS_DeflatedLittleEndianExplicit}) {
    for (E_EncodingType lengths : {EET_ExplicitLength, EET_UndefinedLength}) {
      const std::string name = std::string(DcmXfer(xfer).getXferName()) +
                               (lengths == EET_ExplicitLength ? ", defined lengths" : ", undefined lengths");
      cases.push_back({name + ", at the limit", DatasetBytes(*Nested(kMaxSequenceNesting), xfer, lengths), xfer,
                       NestingVerdict::Fits});
      const std::string deep = DatasetBytes(*Nested(kMaxSequenceNesting + 1), xfer, lengths);
      cases.push_back({name + ", above it", deep, xfer, NestingVerdict::TooDeep});
    }
  }
  for (rawpeer::Syntax syntax :
       {rawpeer::Syntax::ImplicitLittle, rawpeer::Syntax::ExplicitLittle, rawpeer::Syntax::ExplicitBig}) {
    const E_TransferSyntax xfer = DcmXfer(rawpeer::SyntaxUid(syntax)).getXfer();
    const std::string name = rawpeer::SyntaxUid(syntax);
    const std::string deep = rawpeer::Dataset(syntax, UID_CTImageStorage, "1.2.3", 50000);
    const std::string shallow = rawpeer::Dataset(syntax, UID_CTImageStorage, "1.2.3", 5);
    cases.push_back({name + ", 50,000 levels", deep, xfer, NestingVerdict::TooDeep});
    cases.push_back(
        {name + ", 50,000 levels cut short", deep.substr(0, deep.size() / 2), xfer, NestingVerdict::TooDeep});
    cases.push_back(
        {name + ", 5 levels cut short", shallow.substr(0, shallow.size() / 2), xfer, NestingVerdict::Unreadable});
    cases.push_back({name + ", 5 levels cut in the last header", shallow.substr(0, shallow.size() - 5), xfer,
                     NestingVerdict::Unreadable});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(CheckNesting(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), c.xfer), c.whole);
    for (size_t part : {size_t(1), size_t(3), size_t(7), size_t(4096)})
      EXPECT_EQ(VerdictInParts(c.bytes, c.xfer, part), c.whole) << "in parts of " << part;

    // What is fed while the watch still follows may be parsed: above the limit it must have
    // stopped following before the end, and it never follows again.
    NestingWatch watch(c.xfer);
    bool stopped = false, resumed = false;
    for (size_t at = 0; at < c.bytes.size(); at += 5) {
      watch.Feed(reinterpret_cast<const unsigned char*>(c.bytes.data()) + at, std::min<size_t>(5, c.bytes.size() - at));
      if (!watch.Following())
        stopped = true;
      else if (stopped)
        resumed = true;
    }
    EXPECT_FALSE(resumed);
    if (c.whole == NestingVerdict::Fits) {
      EXPECT_TRUE(watch.Following());
    }
    if (c.whole == NestingVerdict::TooDeep && c.name.find("cut short") == std::string::npos) {
      EXPECT_FALSE(watch.Following());
    }
  }
}
