// The data set of a received message, taken part by part as the toolkit's receive hands each PDV
// on, its nesting watched before anything parses it (see nesting_guard.h), and never collected
// whole on the way: for an object of 100 MB that copy costs as much as the parse.
// - WatchedParse parses each part into a data set once the watch has followed it. A data set the
//   watch cannot follow to its end (cut short, a length that overruns what holds it, a sequence
//   never closed) is not kept even where the toolkit's parse of parts would take it: that parse
//   keeps the part of a value that came before the data set broke off.
// - WatchedWrite hands the bytes on to a file as they come (the bit-preserving store) and watches
//   them on the way.
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcistrmb.h"
#include "dcmtk/dcmdata/dcostrma.h"
#include "nesting_guard.h"

// What the toolkit's writers expect of a consumer that takes everything at once.
struct WatchingConsumer : DcmConsumer {
  WatchingConsumer(E_TransferSyntax xfer) : watch(xfer) {}
  OFBool good() const override { return OFTrue; }
  OFCondition status() const override { return EC_Normal; }
  OFBool isFlushed() const override { return OFTrue; }
  offile_off_t avail() const override { return 1 << 30; }
  void flush() override {}
  NestingWatch watch;
};

struct ParsingConsumer : WatchingConsumer {
  ParsingConsumer(DcmDataset& dataset, E_TransferSyntax xfer);
  offile_off_t write(const void* buf, offile_off_t length) override;
  void Parse(const void* data, size_t length, bool last);

  DcmDataset& dataset;
  E_TransferSyntax xfer;
  OFCondition parsed = EC_Normal;  // the first failure of the parse
  DcmInputBufferStream in;
};

struct WritingConsumer : WatchingConsumer {
  WritingConsumer(DcmOutputStream& out, E_TransferSyntax xfer) : WatchingConsumer(xfer), out(out) {}
  offile_off_t write(const void* buf, offile_off_t length) override;
  void flush() override { out.flush(); }
  DcmOutputStream& out;
};

namespace watched_detail {
// Made before, and gone after, the stream that writes into it.
template <class Consumer>
struct Holder {
  template <class... Args>
  explicit Holder(Args&&... args) : consumer(std::forward<Args>(args)...) {}
  Consumer consumer;
};
}  // namespace watched_detail

class WatchedParse : private watched_detail::Holder<ParsingConsumer>, public DcmOutputStream {
 public:
  // The data set is emptied and read anew.
  WatchedParse(DcmDataset& dataset, E_TransferSyntax xfer);
  // After the last part: the nesting verdict, and in `parsed` the outcome of the parse, good
  // only when the verdict is Fits and the toolkit read the data set to its end.
  NestingVerdict Finish(OFCondition& parsed);
  const NestingWatch& Watch() const { return consumer.watch; }
};

class WatchedWrite : private watched_detail::Holder<WritingConsumer>, public DcmOutputStream {
 public:
  WatchedWrite(DcmOutputStream& out, E_TransferSyntax xfer) : Holder(out, xfer), DcmOutputStream(&consumer) {}
  NestingVerdict Finish() { return consumer.watch.Finish(); }
  bool Plain() const { return consumer.watch.Plain(); }
  bool Malformed() const { return consumer.watch.Malformed(); }
  const NestingWatch& Watch() const { return consumer.watch; }
};
