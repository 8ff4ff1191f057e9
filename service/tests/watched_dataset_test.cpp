// The received data set parsed part by part as the network delivers it: the same data set as a
// parse of the whole, never a data set cut short, and never a parse of what nests too deep.
#include <gtest/gtest.h>

#include <algorithm>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "dcmtk/dcmdata/dcostrmb.h"
#include "dcmtk/oflog/oflog.h"
#include "watched_dataset.h"
#include "service/tests/raw_peer.h"

namespace {

struct Outcome {
  NestingVerdict verdict;
  bool parsed;
  std::string encoding;  // of what was parsed, re-encoded in the same syntax
};

std::string Encode(DcmDataset& dataset, E_TransferSyntax xfer) {
  std::vector<char> buffer(1 << 20);
  DcmOutputBufferStream out(buffer.data(), static_cast<offile_off_t>(buffer.size()));
  dataset.transferInit();
  EXPECT_TRUE(dataset.write(out, xfer, EET_ExplicitLength, nullptr).good());
  dataset.transferEnd();
  void* data = nullptr;
  offile_off_t length = 0;
  out.flushBuffer(data, length);
  return std::string(static_cast<char*>(data), static_cast<size_t>(length));
}

Outcome InParts(const std::string& bytes, E_TransferSyntax xfer, size_t part) {
  DcmDataset dataset;
  WatchedParse watched(dataset, xfer);
  for (size_t at = 0; at < bytes.size(); at += part) {
    const size_t n = std::min(part, bytes.size() - at);
    EXPECT_EQ(watched.write(bytes.data() + at, static_cast<offile_off_t>(n)), static_cast<offile_off_t>(n));
  }
  OFCondition parsed;
  const NestingVerdict verdict = watched.Finish(parsed);
  return {verdict, parsed.good(), parsed.good() ? Encode(dataset, xfer) : std::string()};
}

Outcome Whole(const std::string& bytes, E_TransferSyntax xfer) {
  DcmDataset dataset;
  const bool parsed = ParseCollectedDataset(bytes, xfer, dataset).good();
  return {NestingVerdict::Fits, parsed, parsed ? Encode(dataset, xfer) : std::string()};
}

// A data set with a value of `pixelBytes` bytes at its end, the way images end.
std::string WithPixelData(rawpeer::Syntax syntax, size_t pixelBytes) {
  DcmDataset dataset;
  const E_TransferSyntax xfer = DcmXfer(rawpeer::SyntaxUid(syntax)).getXfer();
  DcmDataset parsed;
  const std::string head = rawpeer::Dataset(syntax, UID_CTImageStorage, "1.2.826.0.1.3680043.9.9999.16.9", 2);
  EXPECT_TRUE(ParseCollectedDataset(head, xfer, parsed).good());
  std::vector<Uint16> pixels(pixelBytes / 2);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<Uint16>(i * 7);
  parsed.putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
  return Encode(parsed, xfer);
}

class QuietToolkit {
 public:
  QuietToolkit() : logger_(OFLog::getLogger("dcmtk.dcmdata")), saved_(logger_.getLogLevel()) {
    logger_.setLogLevel(OFLogger::OFF_LOG_LEVEL);
  }
  ~QuietToolkit() { logger_.setLogLevel(static_cast<OFLogger::LogLevel>(saved_)); }

 private:
  OFLogger logger_;
  dcmtk::log4cplus::LogLevel saved_;
};

}  // namespace

TEST(WatchedParse, InAnyPartsTheDataSetOfAWholeParseAndNothingCutShort) {
  QuietToolkit quiet;
  for (rawpeer::Syntax syntax :
       {rawpeer::Syntax::ImplicitLittle, rawpeer::Syntax::ExplicitLittle, rawpeer::Syntax::ExplicitBig}) {
    SCOPED_TRACE(rawpeer::SyntaxUid(syntax));
    const E_TransferSyntax xfer = DcmXfer(rawpeer::SyntaxUid(syntax)).getXfer();
    for (const std::string& bytes :
         {rawpeer::Dataset(syntax, UID_CTImageStorage, "1.2.3", 3), WithPixelData(syntax, 40000)}) {
      const Outcome whole = Whole(bytes, xfer);
      ASSERT_TRUE(whole.parsed);
      for (size_t part : {size_t(1), size_t(7), size_t(1000), size_t(16000), bytes.size()}) {
        const Outcome parts = InParts(bytes, xfer, part);
        EXPECT_EQ(parts.verdict, NestingVerdict::Fits) << part;
        EXPECT_TRUE(parts.parsed) << part;
        EXPECT_TRUE(parts.encoding == whole.encoding) << "in parts of " << part;
      }
      // Cut anywhere: what the whole parse refuses is refused, and so is a cut inside a value
      // (where the toolkit's parse of parts keeps what came) or a header.
      const size_t step = std::max<size_t>(1, bytes.size() / 400);
      for (size_t cut = 0; cut < bytes.size(); cut += step) {
        const std::string shorter = bytes.substr(0, cut);
        const Outcome parts = InParts(shorter, xfer, 1000);
        if (!parts.parsed) continue;
        const Outcome cutWhole = Whole(shorter, xfer);
        EXPECT_TRUE(cutWhole.parsed) << "cut at " << cut << " of " << bytes.size();
        EXPECT_TRUE(parts.encoding == cutWhole.encoding) << "cut at " << cut;
      }
      // Cut at 60 %: in the nested sequences, or in the pixel data.
      const Outcome lost = InParts(bytes.substr(0, bytes.size() * 6 / 10), xfer, 1000);
      EXPECT_FALSE(lost.parsed) << "a data set cut short was kept";
    }
  }
}

TEST(WatchedParse, TooDeepIsJudgedWithoutTheParseDescendingIntoIt) {
  // Fifty thousand levels: a parse that descended into them would overflow the stack.
  for (rawpeer::Syntax syntax :
       {rawpeer::Syntax::ImplicitLittle, rawpeer::Syntax::ExplicitLittle, rawpeer::Syntax::ExplicitBig}) {
    SCOPED_TRACE(rawpeer::SyntaxUid(syntax));
    const E_TransferSyntax xfer = DcmXfer(rawpeer::SyntaxUid(syntax)).getXfer();
    const std::string deep = rawpeer::Dataset(syntax, UID_CTImageStorage, "1.2.3", 50000);
    for (size_t part : {size_t(7), size_t(16000), deep.size()})
      EXPECT_EQ(InParts(deep, xfer, part).verdict, NestingVerdict::TooDeep) << part;
    EXPECT_EQ(InParts(deep.substr(0, deep.size() / 2), xfer, 16000).verdict, NestingVerdict::TooDeep);
  }
}

TEST(WatchedParse, ADeflatedDataSetInPartsIsTheOneAWholeParseReads) {
  QuietToolkit quiet;
  testsupport::TempDir dir;
  DcmDataset source;
  const std::string head = rawpeer::Dataset(rawpeer::Syntax::ExplicitLittle, UID_CTImageStorage, "1.2.3", 3);
  ASSERT_TRUE(ParseCollectedDataset(head, EXS_LittleEndianExplicit, source).good());
  const std::string path = dir.File("deflated.bin");
  ASSERT_TRUE(source.saveFile(path.c_str(), EXS_DeflatedLittleEndianExplicit).good());
  const std::string deflated = testsupport::ReadFile(path);
  ASSERT_FALSE(deflated.empty());

  const Outcome whole = Whole(deflated, EXS_DeflatedLittleEndianExplicit);
  ASSERT_TRUE(whole.parsed);
  for (size_t part : {size_t(1), size_t(7), size_t(16000)}) {
    DcmDataset dataset;
    WatchedParse watched(dataset, EXS_DeflatedLittleEndianExplicit);
    for (size_t at = 0; at < deflated.size(); at += part)
      watched.write(deflated.data() + at, static_cast<offile_off_t>(std::min(part, deflated.size() - at)));
    OFCondition parsed;
    EXPECT_EQ(watched.Finish(parsed), NestingVerdict::Fits) << part;
    ASSERT_TRUE(parsed.good()) << part << ": " << parsed.text();
    EXPECT_TRUE(Encode(dataset, EXS_LittleEndianExplicit) == Encode(source, EXS_LittleEndianExplicit)) << part;
  }
  // Cut short, it is not kept.
  const Outcome cut = InParts(deflated.substr(0, deflated.size() / 2), EXS_DeflatedLittleEndianExplicit, 100);
  EXPECT_FALSE(cut.parsed);
}
