#include "watched_dataset.h"

#include "dcmtk/dcmdata/dcerror.h"
#include "dcmtk/dcmdata/dcxfer.h"

ParsingConsumer::ParsingConsumer(DcmDataset& dataset, E_TransferSyntax xfer)
    : WatchingConsumer(xfer), dataset(dataset), xfer(xfer) {
  dataset.clear();
  dataset.transferInit();
}

offile_off_t ParsingConsumer::write(const void* buf, offile_off_t length) {
  if (length <= 0) return length;
  const size_t size = static_cast<size_t>(length);
  watch.Feed(static_cast<const unsigned char*>(buf), size);
  // Once the parse failed or the watch lost the way, the rest is only received, so that the
  // peer gets its answer.
  if (parsed.good() && watch.Following()) Parse(buf, size, false);
  return length;
}

void ParsingConsumer::Parse(const void* data, size_t length, bool last) {
  if (length > 0) in.setBuffer(data, static_cast<offile_off_t>(length));
  if (last) in.setEos();
  const OFCondition cond = dataset.read(in, xfer);
  in.releaseBuffer();
  // Until the last part, running out of bytes is what a part that ends mid-element does.
  if (cond.bad() && (last || cond != EC_StreamNotifyClient)) parsed = cond;
}

WatchedParse::WatchedParse(DcmDataset& dataset, E_TransferSyntax xfer)
    : Holder(dataset, xfer), DcmOutputStream(&consumer) {}

NestingVerdict WatchedParse::Finish(OFCondition& parsed) {
  ParsingConsumer& c = consumer;
  const NestingVerdict verdict = c.watch.Finish();
  if (verdict == NestingVerdict::Fits && c.parsed.good())
    c.Parse(nullptr, 0, true);
  else if (c.parsed.good())
    c.parsed = EC_InvalidStream;
  c.dataset.transferEnd();
  parsed = c.parsed;
  return verdict;
}

offile_off_t WritingConsumer::write(const void* buf, offile_off_t length) {
  const offile_off_t written = out.write(buf, length);
  if (written > 0) watch.Feed(static_cast<const unsigned char*>(buf), static_cast<size_t>(written));
  return written;
}
