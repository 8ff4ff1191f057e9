// The nesting check that runs before the toolkit parses a data set from the network: every
// transfer syntax and length encoding the toolkit reads, right at the limit and one level above.
#include <gtest/gtest.h>

#include <unistd.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "nesting_guard.h"
#include "service/tests/hand_encoding.h"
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

// Every transfer syntax the toolkit reads uncompressed, each with defined and undefined lengths.
struct Encoding {
  std::string name;
  E_TransferSyntax xfer;
  E_EncodingType lengths;
};
std::vector<Encoding> EveryEncoding() {
  std::vector<Encoding> encodings;
  for (E_TransferSyntax xfer :
       {EXS_LittleEndianImplicit, EXS_LittleEndianExplicit, EXS_BigEndianExplicit, EXS_DeflatedLittleEndianExplicit})
    for (E_EncodingType lengths : {EET_ExplicitLength, EET_UndefinedLength})
      encodings.push_back({std::string(DcmXfer(xfer).getXferName()) +
                               (lengths == EET_ExplicitLength ? ", defined lengths" : ", undefined lengths"),
                           xfer, lengths});
  return encodings;
}

NestingVerdict VerdictOfFile(DcmFileFormat& file, E_TransferSyntax xfer, E_EncodingType lengths) {
  testsupport::TempDir dir;
  const std::string path = dir.File("nested.dcm");
  EXPECT_TRUE(file.saveFile(path.c_str(), xfer, lengths).good());
  return CheckFileNesting(path, xfer);
}

}  // namespace

TEST(NestingGuard, EverySyntaxAndLengthEncodingAtTheLimitAndAbove) {
  for (const Encoding& e : EveryEncoding()) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(VerdictOfFile(*Nested(0), e.xfer, e.lengths), NestingVerdict::Fits);
    EXPECT_EQ(VerdictOfFile(*Nested(kMaxSequenceNesting), e.xfer, e.lengths), NestingVerdict::Fits);
    EXPECT_EQ(VerdictOfFile(*Nested(kMaxSequenceNesting + 1), e.xfer, e.lengths), NestingVerdict::TooDeep);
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

TEST(NestingGuard, APrivateCreatorsSequencesOfDefinedLengthCountAsTheParserReadsThem) {
  // Implicit little endian: only the private dictionary, through the creator of the block, makes
  // these values sequences, and the toolkit's parser descends into each of them.
  for (int depth : {kMaxSequenceNesting, kMaxSequenceNesting + 1, 20000}) {
    SCOPED_TRACE(depth);
    const std::string bytes = rawpeer::PrivatelyNestedDataset(UID_CTImageStorage, "1.2.3", depth);
    const NestingVerdict expected = depth > kMaxSequenceNesting ? NestingVerdict::TooDeep : NestingVerdict::Fits;
    EXPECT_EQ(
        CheckNesting(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), EXS_LittleEndianImplicit),
        expected);
    EXPECT_EQ(VerdictInParts(bytes, EXS_LittleEndianImplicit, 7), expected);
    if (depth == kMaxSequenceNesting) {
      // The walk counts what the parser builds: as many sequences as it reads.
      DcmDataset dataset;
      ASSERT_TRUE(ParseCollectedDataset(bytes, EXS_LittleEndianImplicit, dataset).good());
      int sequences = 0;
      DcmStack stack;
      while (dataset.nextObject(stack, OFTrue).good())
        if (stack.top()->ident() == EVR_SQ) ++sequences;
      EXPECT_EQ(sequences, kMaxSequenceNesting);
    }
  }
}

// An unknown representation is followed as the toolkit's parser reads it: two capital letters with
// a reserved field and a four-byte length, anything else with a two-byte length. Read otherwise,
// the nesting after a "??" of length 0 would pass for that element's value while the parser
// descends into it as it comes.
TEST(NestingGuard, AnUnknownRepresentationIsFollowedAsTheParserReadsIt) {
  const std::string deep = rawpeer::Dataset(rawpeer::Syntax::ExplicitLittle, UID_CTImageStorage, "1.2.3", 20000);
  const size_t nesting = deep.find(std::string("\x08\x00\x15\x11", 4));
  ASSERT_NE(nesting, std::string::npos);
  const std::string hidden =
      deep.substr(0, nesting) + handencoding::Explicit(0x0010, 0x0010, "??", "") + deep.substr(nesting);
  NestingWatch watch(EXS_LittleEndianExplicit);
  watch.Feed(reinterpret_cast<const unsigned char*>(hidden.data()), hidden.size());
  EXPECT_FALSE(watch.Following());
  EXPECT_TRUE(watch.MayNestTooDeep());
  EXPECT_EQ(watch.Finish(), NestingVerdict::TooDeep);

  // The same value, whole, in each of the two forms: the walk follows to the end.
  for (const char* vr : {"??", "ZZ"}) {
    SCOPED_TRACE(vr);
    const std::string bytes = deep.substr(0, nesting) + handencoding::Explicit(0x0010, 0x0010, vr, "DOE^");
    NestingWatch whole(EXS_LittleEndianExplicit);
    whole.Feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EXPECT_EQ(whole.Finish(), NestingVerdict::Fits);
    DcmDataset dataset;
    EXPECT_TRUE(ParseCollectedDataset(bytes, EXS_LittleEndianExplicit, dataset).good());
    EXPECT_TRUE(dataset.tagExists(DCM_PatientName));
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
  for (const Encoding& e : EveryEncoding()) {
    cases.push_back({e.name + ", at the limit", DatasetBytes(*Nested(kMaxSequenceNesting), e.xfer, e.lengths), e.xfer,
                     NestingVerdict::Fits});
    const std::string deep = DatasetBytes(*Nested(kMaxSequenceNesting + 1), e.xfer, e.lengths);
    cases.push_back({e.name + ", above it", deep, e.xfer, NestingVerdict::TooDeep});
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

namespace {

using handencoding::Delimiter;
using handencoding::Explicit;

const std::string kClass = Explicit(0x0008, 0x0016, "UI", std::string(UID_CTImageStorage) + '\0');
const std::string kInstance = Explicit(0x0008, 0x0018, "UI", "1.2.3.44");
const std::string kName = Explicit(0x0010, 0x0010, "PN", "DOE^JOHN");

// How a bit-preserving store takes a data set: kept as it came once the walk vouches for it,
// refused when it is malformed, read back by the toolkit otherwise.
enum class Judged { Plain, ReadBack, Refused };

Judged JudgeWhole(const std::string& bytes, E_TransferSyntax xfer, size_t part) {
  NestingWatch watch(xfer);
  for (size_t at = 0; at < bytes.size(); at += part)
    watch.Feed(reinterpret_cast<const unsigned char*>(bytes.data()) + at, std::min(part, bytes.size() - at));
  const bool fits = watch.Finish() == NestingVerdict::Fits;
  if (watch.Malformed()) return Judged::Refused;
  return fits && watch.Plain() ? Judged::Plain : Judged::ReadBack;
}

}  // namespace

// A data set the walk calls plain and whole is kept without the toolkit reading it back, so every
// such data set must be one the toolkit reads; one it calls malformed (an encoding that other
// readers refuse, which the toolkit would read only by guessing) is refused; everything else is
// left to the toolkit's parse.
TEST(NestingGuard, OnlyWholeDataSetsOfAPlainEncodingArePlain) {
  struct Case {
    std::string name;
    std::string bytes;
    E_TransferSyntax xfer;
    Judged judged;
    unsigned faults = kFaultNone;  // when refused: the faults the walk names
  };
  std::vector<Case> cases;
  for (const Encoding& e : EveryEncoding()) {
    const bool deflated = e.xfer == EXS_DeflatedLittleEndianExplicit;
    const std::string whole = DatasetBytes(*Nested(5), e.xfer, e.lengths);
    cases.push_back({e.name + ", 5 levels", whole, e.xfer, deflated ? Judged::ReadBack : Judged::Plain});
    if (!deflated)
      cases.push_back({e.name + ", cut short", whole.substr(0, whole.size() - 3), e.xfer, Judged::ReadBack});
  }
  DcmFileFormat noInstance;
  noInstance.getDataset()->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
  noInstance.getDataset()->putAndInsertString(DCM_PatientName, "DOE^JOHN");
  cases.push_back({"no SOP instance UID", DatasetBytes(noInstance, EXS_LittleEndianExplicit, EET_ExplicitLength),
                   EXS_LittleEndianExplicit, Judged::ReadBack});
  DcmFileFormat privateTag;
  privateTag.getDataset()->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
  privateTag.getDataset()->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4");
  privateTag.getDataset()->putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), "MAKER");
  privateTag.getDataset()->putAndInsertString(DcmTag(0x0009, 0x1001, EVR_LO), "value");
  cases.push_back({"a private element, implicit",
                   DatasetBytes(privateTag, EXS_LittleEndianImplicit, EET_ExplicitLength), EXS_LittleEndianImplicit,
                   Judged::ReadBack});
  cases.push_back({"a private element, explicit",
                   DatasetBytes(privateTag, EXS_LittleEndianExplicit, EET_ExplicitLength), EXS_LittleEndianExplicit,
                   Judged::Plain});

  const E_TransferSyntax el = EXS_LittleEndianExplicit;
  const std::string fragments = Explicit(0x7fe0, 0x0010, "OB", "", 0xffffffffu) + Delimiter(0xe000, 0) +
                                Delimiter(0xe000, 4) + "abcd" + Delimiter(0xe0dd);
  cases.push_back({"encapsulated pixel data", kClass + kInstance + kName + fragments, EXS_JPEGProcess1, Judged::Plain});
  cases.push_back({"encapsulated pixel data, native syntax", kClass + kInstance + kName + fragments, el,
                   Judged::Refused, kFaultFragmentsInNativeSyntax});
  // The toolkit sorts what comes out of order and keeps the first of two; other readers take the
  // last one.
  cases.push_back({"elements out of order", kClass + kName + kInstance, el, Judged::Refused, kFaultElementsOutOfOrder});
  cases.push_back(
      {"an element twice", kClass + kInstance + kName + kName, el, Judged::Refused, kFaultElementsOutOfOrder});
  cases.push_back({"the SOP instance UID twice", kClass + kInstance + Explicit(0x0008, 0x0018, "UI", "1.2.3.45"), el,
                   Judged::Refused, kFaultElementsOutOfOrder});
  cases.push_back({"elements out of order inside an item",
                   kClass + kInstance + Explicit(0x0040, 0xa730, "SQ", "", 0xffffffffu) +
                       Delimiter(0xe000, 0xffffffffu) + kName + kInstance + Delimiter(0xe00d) + Delimiter(0xe0dd),
                   el, Judged::Refused, kFaultElementsOutOfOrder});
  cases.push_back({"the same element in two items",
                   kClass + kInstance + Explicit(0x0040, 0xa730, "SQ", "", 0xffffffffu) +
                       Delimiter(0xe000, 0xffffffffu) + kName + Delimiter(0xe00d) + Delimiter(0xe000, 0xffffffffu) +
                       kName + Delimiter(0xe00d) + Delimiter(0xe0dd),
                   el, Judged::Plain});
  // A reader that trusts the representation reads no UID from a value of another one.
  cases.push_back({"the SOP instance UID as OB", kClass + Explicit(0x0008, 0x0018, "OB", "1.2.3.44"), el,
                   Judged::Refused, kFaultUidNotEncodedAsUid});
  cases.push_back({"a SOP instance UID longer than any",
                   kClass + Explicit(0x0008, 0x0018, "UI", "1.2.3.44" + std::string(300, '\0')), el, Judged::Refused,
                   kFaultUidTooLong});
  cases.push_back({"the SOP class UID as US", Explicit(0x0008, 0x0016, "US", "1.2.") + kInstance, el, Judged::Refused,
                   kFaultUidNotEncodedAsUid});
  // Numbers cut short are read as another count of them, or not at all.
  cases.push_back({"a group length of 2 bytes", Explicit(0x0008, 0x0000, "UL", "ab") + kClass + kInstance, el,
                   Judged::Refused, kFaultLengthUnfitForRepresentation});
  cases.push_back({"an unsigned short of 3 bytes", kClass + kInstance + Explicit(0x0028, 0x0010, "US", "abc"), el,
                   Judged::Refused, kFaultLengthUnfitForRepresentation});
  cases.push_back({"a double of 4 bytes", kClass + kInstance + Explicit(0x0018, 0x9087, "FD", "abcd"), el,
                   Judged::Refused, kFaultLengthUnfitForRepresentation});
  cases.push_back(
      {"two unsigned shorts", kClass + kInstance + Explicit(0x0028, 0x0010, "US", "abcd"), el, Judged::Plain});
  {
    // In an implicit syntax the dictionary gives the representation.
    auto implicit = [](uint16_t group, uint16_t element, const std::string& value) {
      std::string out = Explicit(group, element, "UN", "").substr(0, 4);
      const uint32_t length = static_cast<uint32_t>(value.size());
      for (int i = 0; i < 4; ++i) out += static_cast<char>((length >> (8 * i)) & 0xff);
      return out + value;
    };
    const std::string head =
        implicit(0x0008, 0x0016, std::string(UID_CTImageStorage) + '\0') + implicit(0x0008, 0x0018, "1.2.3.44");
    cases.push_back({"three unsigned shorts, implicit", head + implicit(0x0028, 0x0010, "abcdef"),
                     EXS_LittleEndianImplicit, Judged::Plain});
    cases.push_back({"an unsigned long of 6 bytes, implicit", head + implicit(0x0008, 0x0309, "abcdef"),
                     EXS_LittleEndianImplicit, Judged::Refused, kFaultLengthUnfitForRepresentation});
  }
  cases.push_back({"an unknown representation", kClass + kInstance + Explicit(0x0010, 0x0010, "ZZ", "DOE^"), el,
                   Judged::Refused, kFaultUnknownRepresentation});
  cases.push_back({"an unknown representation ??", kClass + kInstance + Explicit(0x0010, 0x0010, "??", "DOE^"), el,
                   Judged::Refused, kFaultUnknownRepresentation});
  cases.push_back({"UN", kClass + kInstance + Explicit(0x0010, 0x0010, "UN", "DOE^"), el, Judged::ReadBack});
  cases.push_back(
      {"a value of odd length", kClass + kInstance + Explicit(0x0010, 0x0010, "PN", "DOE"), el, Judged::ReadBack});
  // Other readers take the meta information's group for the file's own.
  cases.push_back({"the meta information's group", Explicit(0x0002, 0x0010, "UI", "1.2\0") + kClass + kInstance, el,
                   Judged::Refused, kFaultMetaGroup});
  cases.push_back({"the meta information's group inside an item",
                   kClass + kInstance + Explicit(0x0040, 0xa730, "SQ", "", 0xffffffffu) +
                       Delimiter(0xe000, 0xffffffffu) + Explicit(0x0002, 0x0010, "UI", "1.2\0") + Delimiter(0xe00d) +
                       Delimiter(0xe0dd),
                   el, Judged::ReadBack});
  cases.push_back({"undefined length, not a sequence",
                   kClass + kInstance + Explicit(0x0010, 0x1000, "OB", "", 0xffffffffu) + Delimiter(0xe0dd), el,
                   Judged::ReadBack});
  cases.push_back({"a sequence delimiter with a length",
                   kClass + kInstance + Explicit(0x0040, 0xa730, "SQ", "", 0xffffffffu) + Delimiter(0xe0dd, 4) + "abcd",
                   el, Judged::Refused});
  cases.push_back({"an item delimiter with a length",
                   kClass + kInstance + Explicit(0x0040, 0xa730, "SQ", "", 0xffffffffu) +
                       Delimiter(0xe000, 0xffffffffu) + kName + Delimiter(0xe00d, 4) + Delimiter(0xe0dd),
                   el, Judged::Refused});
  cases.push_back(
      {"a sequence delimiter ending a sequence of defined length",
       kClass + kInstance + Explicit(0x0040, 0xa730, "SQ", "", 16) + Delimiter(0xe000, 0) + Delimiter(0xe0dd) + kName,
       el, Judged::Refused});
  cases.push_back({"an item delimiter ending an item of defined length",
                   kClass + kInstance + Explicit(0x0040, 0xa730, "SQ", "", 0xffffffffu) + Delimiter(0xe000, 8) +
                       Delimiter(0xe00d) + Delimiter(0xe0dd) + kName,
                   el, Judged::Refused});
  cases.push_back({"an item delimiter outside any item", kClass + kInstance + Delimiter(0xe00d), el, Judged::Refused});
  cases.push_back({"an item left open by its sequence's end",
                   kClass + kInstance + Explicit(0x0040, 0xa730, "SQ", "", 0xffffffffu) +
                       Delimiter(0xe000, 0xffffffffu) + Delimiter(0xe0dd),
                   el, Judged::Refused});
  cases.push_back({"nothing", "", el, Judged::ReadBack});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t part : {size_t(1), size_t(7), size_t(65536)}) EXPECT_EQ(JudgeWhole(c.bytes, c.xfer, part), c.judged);
    if (c.faults != kFaultNone) {
      NestingWatch watch(c.xfer);
      watch.Feed(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
      watch.Finish();
      EXPECT_EQ(watch.Faults(), c.faults);
    }
    if (c.judged == Judged::Plain) {
      DcmDataset dataset;
      EXPECT_TRUE(ParseCollectedDataset(c.bytes, c.xfer, dataset).good());
      EXPECT_TRUE(dataset.tagExistsWithValue(DCM_SOPClassUID) && dataset.tagExistsWithValue(DCM_SOPInstanceUID));
      // The values the walk found, for the comparison with the command, are those the toolkit reads.
      NestingWatch watch(c.xfer);
      watch.Feed(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
      watch.Finish();
      OFString sopClass, sopInstance;
      dataset.findAndGetOFString(DCM_SOPClassUID, sopClass);
      dataset.findAndGetOFString(DCM_SOPInstanceUID, sopInstance);
      EXPECT_EQ(std::string(watch.SopClassValue().c_str()), sopClass.c_str());
      EXPECT_EQ(std::string(watch.SopInstanceValue().c_str()), sopInstance.c_str());
    }
  }
}
