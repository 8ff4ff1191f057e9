// The watch on what a connection reads: command sets (and the data sets of contexts it is told
// of) nested past the limit are refused before their last bytes are handed on, however the reads
// split the PDUs; everything else passes, other PDUs too.
#include <gtest/gtest.h>

#include "pdu_watch.h"
#include "service/tests/raw_peer.h"

namespace {

// The message's bytes in P-DATA PDUs of at most `fragment` bytes each, flagged as the toolkit flags
// them, after an A-ASSOCIATE-AC-like PDU the watch must pass over.
std::string Stream(const std::string& command, const std::string& dataset, size_t fragment) {
  std::string out = std::string("\x02\x00\x00\x00\x00\x04", 6) + "abcd";
  for (size_t pos = 0; pos < command.size(); pos += fragment)
    out += rawpeer::DataPdu(1, true, pos + fragment >= command.size(), command.substr(pos, fragment));
  for (size_t pos = 0; pos < dataset.size(); pos += fragment)
    out += rawpeer::DataPdu(1, false, pos + fragment >= dataset.size(), dataset.substr(pos, fragment));
  return out;
}

// How many bytes pass before the watch refuses (all of them when it does not), as the connection
// hands them on: of the read it refuses, the part before the refused PDU.
size_t Passed(PduNestingWatch& watch, const std::string& stream, size_t read) {
  for (size_t pos = 0; pos < stream.size(); pos += read) {
    const size_t n = std::min(read, stream.size() - pos);
    if (!watch.Feed(reinterpret_cast<const unsigned char*>(stream.data() + pos), n)) return pos + watch.Passable();
  }
  return stream.size();
}

TEST(PduWatch, ACommandSetPastTheLimitIsRefusedBeforeItsEndWhateverTheReads) {
  const std::string base = rawpeer::StoreCommand(1, "1.2.840.10008.5.1.4.1.1.2", "1.2.3.4");
  const std::string dataset = rawpeer::Dataset(rawpeer::Syntax::ExplicitLittle, "1.2.840.10008.5.1.4.1.1.2", "1.2.3.4");
  struct Case {
    int depth;
    bool refused;
  } cases[] = {{0, false}, {kMaxSequenceNesting, false}, {kMaxSequenceNesting + 1, true}, {20000, true}};
  for (const Case& c : cases) {
    for (size_t fragment : {size_t(16), size_t(16000)}) {
      for (size_t read : {size_t(1), size_t(7), size_t(4096), size_t(1) << 20}) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + ", fragments of " + std::to_string(fragment) + ", reads of " +
                     std::to_string(read));
        const std::string command = rawpeer::WithNestedSequences(base, c.depth);
        const std::string stream = Stream(command, dataset, fragment);
        PduNestingWatch watch;
        const size_t passed = Passed(watch, stream, read);
        if (c.refused) {
          // Not even the whole command reached the toolkit.
          EXPECT_LT(passed, Stream(command, "", fragment).size());
          EXPECT_EQ(watch.Refused(), PduNestingWatch::Refusal::CommandSet);
        } else {
          EXPECT_EQ(passed, stream.size());
          EXPECT_EQ(watch.Refused(), PduNestingWatch::Refusal::None);
        }
      }
    }
  }
}

TEST(PduWatch, AWholeMessageReadWithARefusedOneIsStillHandedOn) {
  const std::string good =
      Stream(rawpeer::StoreCommand(1, "1.2.840.10008.5.1.4.1.1.2", "1.2.3.4"),
             rawpeer::Dataset(rawpeer::Syntax::ExplicitLittle, "1.2.840.10008.5.1.4.1.1.2", "1.2.3.4"), 16000);
  const std::string bad = rawpeer::DataPdu(
      1, true, true,
      rawpeer::WithNestedSequences(rawpeer::StoreCommand(2, "1.2.840.10008.5.1.4.1.1.2", "1.2.3.5"), 20000));
  const std::string stream = good + bad;
  for (size_t read : {size_t(1) << 20, size_t(4096), size_t(7)}) {
    SCOPED_TRACE("reads of " + std::to_string(read));
    PduNestingWatch watch;
    const size_t passed = Passed(watch, stream, read);
    EXPECT_EQ(watch.Refused(), PduNestingWatch::Refusal::CommandSet);
    // Everything before the refused PDU passes, and never the refused PDU whole.
    EXPECT_GE(passed, good.size());
    EXPECT_LT(passed, stream.size());
    if (read > stream.size()) {
      EXPECT_EQ(passed, good.size());
    }
  }
}

TEST(PduWatch, DataSetsAreJudgedOnlyOnTheContextsItWasToldOf) {
  const std::string command = rawpeer::StoreCommand(1, "1.2.840.10008.5.1.4.1.1.2", "1.2.3.4");
  for (rawpeer::Syntax syntax :
       {rawpeer::Syntax::ImplicitLittle, rawpeer::Syntax::ExplicitLittle, rawpeer::Syntax::ExplicitBig}) {
    SCOPED_TRACE(rawpeer::SyntaxUid(syntax));
    const E_TransferSyntax xfer = DcmXfer(rawpeer::SyntaxUid(syntax)).getXfer();
    const std::string deep = rawpeer::Dataset(syntax, "1.2.840.10008.5.1.4.1.1.2", "1.2.3.4", kMaxSequenceNesting + 1);
    const std::string fits = rawpeer::Dataset(syntax, "1.2.840.10008.5.1.4.1.1.2", "1.2.3.4", kMaxSequenceNesting);
    PduNestingWatch unwatched;
    EXPECT_EQ(Passed(unwatched, Stream(command, deep, 1000), 4096), Stream(command, deep, 1000).size());
    PduNestingWatch watched;
    watched.WatchDataSets(1, xfer);
    EXPECT_EQ(Passed(watched, Stream(command, fits, 1000), 4096), Stream(command, fits, 1000).size());
    EXPECT_LT(Passed(watched, Stream(command, deep, 1000), 4096), Stream(command, deep, 1000).size());
    EXPECT_EQ(watched.Refused(), PduNestingWatch::Refusal::DataSet);
  }
}

}  // namespace
