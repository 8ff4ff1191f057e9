// The nesting of sequences in a data set from the network, checked before the toolkit parses it.
// The toolkit's parser descends one level of its own call stack per nested sequence and item, so
// a data set of some ten thousand nested sequences (a few hundred kilobytes) overflows the stack
// and kills the process. Real objects nest a handful of levels (structured reports the deepest,
// one or two dozen); the limit leaves ample room above that and stays far below what the stack
// takes. The check walks the encoded bytes with a stack of its own, in the transfer syntax the
// data set arrived in (deflated data is inflated first).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcostrma.h"
#include "dcmtk/dcmdata/dcxfer.h"

inline constexpr int kMaxSequenceNesting = 128;

// Encodings that readers other than the toolkit refuse or read otherwise, found by the walk below.
// Kept as they came (a bit-preserving store), they would be files others cannot open or read as
// another object; the first two cannot even be written anew.
enum EncodingFault : unsigned {
  kFaultNone = 0,
  kFaultMetaGroup = 1u << 0,                     // file meta information (group 0002) among the data set's elements
  kFaultFragmentsInNativeSyntax = 1u << 1,       // fragments of pixel data in a syntax that does not encapsulate
  kFaultUnknownRepresentation = 1u << 2,         // a value representation outside the standard's
  kFaultMisplacedDelimiter = 1u << 3,            // a delimiter with a length, or where it closes nothing
  kFaultElementsOutOfOrder = 1u << 4,            // an element not after the one before it in its item
  kFaultLengthUnfitForRepresentation = 1u << 5,  // a number's value not a whole count of numbers
  kFaultUidNotEncodedAsUid = 1u << 6,            // the SOP class or instance UID in another representation
  kFaultUidTooLong = 1u << 7,                    // ... longer than any UID (not compared as readers take it)
};
// The faults that no store keeps, whether it writes the data set anew or as it came: written anew,
// the meta information's group would follow the file's own and be read as the file's, fragments
// have no place in a native syntax, and a UID of another representation is no UID to other readers.
inline constexpr unsigned kFaultsNeverKept = kFaultMetaGroup | kFaultFragmentsInNativeSyntax | kFaultUidNotEncodedAsUid;
// What is wrong, for a message: "the data set holds " + the text of the first fault among them.
const char* DescribeFault(unsigned faults);

enum class NestingVerdict {
  Fits,        // every sequence nests within the limit
  TooDeep,     // some sequence nests deeper than the limit
  Unreadable,  // the encoding breaks off or cannot be followed, but it holds too few items to
               // nest too deep: the toolkit's parse decides
};

// The deepest sequence nesting of the encoded data set, judged against `limit`.
NestingVerdict CheckNesting(const unsigned char* data, size_t length, E_TransferSyntax xfer,
                            int limit = kMaxSequenceNesting);

// The same check on a data set whose bytes come in parts, as the network delivers them, so that
// a receiver need not collect a data set before it may parse it: whatever has been fed while
// Following() holds has been walked and nests within the limit, so the toolkit may parse it at
// once. The verdict of Finish() is the one CheckNesting gives for all the bytes fed, in whatever
// parts they came.
class NestingWatch {
 public:
  explicit NestingWatch(E_TransferSyntax xfer, int limit = kMaxSequenceNesting);
  ~NestingWatch();
  NestingWatch(const NestingWatch&) = delete;
  NestingWatch& operator=(const NestingWatch&) = delete;

  void Feed(const unsigned char* data, size_t length);
  // Every byte so far was followed and no sequence nests deeper than the limit.
  bool Following() const;
  // What was fed so far nests deeper than the limit, or could not be followed and holds enough
  // items that it might: a parser that reads the parts as they come must not see more of it.
  bool MayNestTooDeep() const;
  // After the last bytes.
  NestingVerdict Finish();
  // After Finish() gave Fits: the bytes are one complete data set in a plain encoding that the
  // toolkit reads without a doubt (every element in order, of a known representation and even
  // length; undefined lengths only for sequences, their items and encapsulated pixel data; not
  // deflated), which names its SOP class and instance. Otherwise it takes the toolkit's parse to
  // tell whether the data set is whole.
  bool Plain() const;
  // The bytes hold an encoding that readers other than the toolkit refuse, or read otherwise than
  // the toolkit does (see EncodingFault): kept as it came, it would be a file that others cannot
  // open or take for another object. Faults() tells which; a fault is found in whatever part of the
  // data set the walk followed.
  bool Malformed() const;
  unsigned Faults() const;
  // When Plain(): the values of the SOP Class UID and the SOP Instance UID as encoded (padding
  // included), for comparing with what the command names.
  const std::string& SopClassValue() const;
  const std::string& SopInstanceValue() const;
  // Whether the walk kept both values (found at the top level, as UI, with a value no longer than
  // any UID), plain or not.
  bool HasSopValues() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The data set of a DICOM file on disk (after the preamble and the file meta information when it
// has them; without them the data set is read in `xfer`). The file is read into `buffer`, which
// a caller that checks many files keeps, so that its memory is not taken anew every time.
NestingVerdict CheckFileNesting(const std::string& path, E_TransferSyntax xferWithoutMeta, std::string& buffer,
                                int limit = kMaxSequenceNesting);
NestingVerdict CheckFileNesting(const std::string& path, E_TransferSyntax xferWithoutMeta,
                                int limit = kMaxSequenceNesting);

// Gives back the memory of a kept buffer after an exceptionally large object (its capacity above
// kKeptBufferLimit).
constexpr size_t kKeptBufferLimit = size_t(512) << 20;
void TrimKeptBuffer(std::string& buffer);

// The bytes of a data set as they come from the network, collected in memory so that the nesting
// is checked before anything parses them. They go into a buffer the receiver keeps from one object
// to the next: taking fresh memory for every object (and growing it) costs more than the copy.
struct DatasetBytesConsumer : DcmConsumer {
  explicit DatasetBytesConsumer(std::string& buffer) : bytes(buffer) { bytes.clear(); }
  std::string& bytes;
  OFBool good() const override { return OFTrue; }
  OFCondition status() const override { return EC_Normal; }
  OFBool isFlushed() const override { return OFTrue; }
  offile_off_t avail() const override { return 1 << 30; }
  offile_off_t write(const void* buf, offile_off_t length) override;
  void flush() override {}
};

namespace nesting_detail {
// Made before, and gone after, the stream that writes into it.
struct ConsumerHolder {
  explicit ConsumerHolder(std::string& buffer) : consumer(buffer) {}
  DatasetBytesConsumer consumer;
};
}  // namespace nesting_detail

class CollectedDataset : private nesting_detail::ConsumerHolder, public DcmOutputStream {
 public:
  explicit CollectedDataset(std::string& buffer) : ConsumerHolder(buffer), DcmOutputStream(&consumer) {}
  const std::string& bytes() const { return consumer.bytes; }
};

// The same, for bytes that are also written on as they arrive (the file of a bit-preserving
// store): the file is then checked without being read back.
struct TeeBytesConsumer : DcmConsumer {
  TeeBytesConsumer(DcmOutputStream& out, std::string& buffer) : out(out), bytes(buffer) { bytes.clear(); }
  DcmOutputStream& out;
  std::string& bytes;
  OFBool good() const override { return out.good(); }
  OFCondition status() const override { return out.status(); }
  OFBool isFlushed() const override { return out.isFlushed(); }
  offile_off_t avail() const override { return out.avail(); }
  offile_off_t write(const void* buf, offile_off_t length) override;
  void flush() override { out.flush(); }
};

namespace nesting_detail {
struct TeeHolder {
  TeeHolder(DcmOutputStream& out, std::string& buffer) : consumer(out, buffer) {}
  TeeBytesConsumer consumer;
};
}  // namespace nesting_detail

class CollectedAndWrittenDataset : private nesting_detail::TeeHolder, public DcmOutputStream {
 public:
  CollectedAndWrittenDataset(DcmOutputStream& out, std::string& buffer)
      : TeeHolder(out, buffer), DcmOutputStream(&consumer) {}
  const std::string& bytes() const { return consumer.bytes; }
};

// Parses collected bytes (checked first) into the data set, as the toolkit's receive would have.
OFCondition ParseCollectedDataset(const std::string& bytes, E_TransferSyntax xfer, DcmDataset& dataset);
