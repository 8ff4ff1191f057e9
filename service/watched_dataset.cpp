#include "service/watched_dataset.h"

#include "dcmtk/dcmdata/dcerror.h"
#include "dcmtk/dcmdata/dcstack.h"
#include "dcmtk/dcmdata/dcxfer.h"

namespace {

bool EveryElementComplete(DcmDataset& dataset)
{
    if (dataset.transferState() != ERW_ready) return false;
    DcmStack stack;
    while (dataset.nextObject(stack, OFTrue).good())
        if (stack.top()->transferState() != ERW_ready) return false;
    return true;
}

}  // namespace

ParsingConsumer::ParsingConsumer(DcmDataset& dataset, E_TransferSyntax xfer, std::string& held)
    : WatchingConsumer(xfer), dataset(dataset), xfer(xfer), held(held)
{
    held.clear();
    if (DcmXfer(xfer).getStreamCompression() == ESC_zlib) parsed = in.installCompressionFilter(ESC_zlib);
    dataset.clear();
    dataset.transferInit();
}

offile_off_t ParsingConsumer::write(const void* buf, offile_off_t length)
{
    if (length <= 0) return length;
    const size_t size = static_cast<size_t>(length);
    watch.Feed(static_cast<const unsigned char*>(buf), size);
    if (parsed.bad()) return length;  // the rest is only received, so that the peer gets its answer
    if (!holding && watch.Following()) {
        Parse(buf, size, false);
    } else {
        holding = true;
        held.append(static_cast<const char*>(buf), size);
    }
    return length;
}

void ParsingConsumer::Parse(const void* data, size_t length, bool last)
{
    if (length > 0) in.setBuffer(data, static_cast<offile_off_t>(length));
    if (last) in.setEos();
    const OFCondition cond = dataset.read(in, xfer);
    in.releaseBuffer();
    // Until the last part, running out of bytes is what a part that ends mid-element does.
    if (cond.bad() && (last || cond != EC_StreamNotifyClient)) parsed = cond;
}

WatchedParse::WatchedParse(DcmDataset& dataset, E_TransferSyntax xfer, std::string& held)
    : Holder(dataset, xfer, held), DcmOutputStream(&consumer)
{
}

NestingVerdict WatchedParse::Finish(OFCondition& parsed)
{
    ParsingConsumer& c = consumer;
    const NestingVerdict verdict = c.watch.Finish();
    if (verdict != NestingVerdict::TooDeep && c.parsed.good()) {
        if (c.holding)
            c.Parse(c.held.data(), c.held.size(), true);
        else
            c.Parse(nullptr, 0, true);
    }
    // Parsed part by part, a data set cut short reads as complete: the element it breaks off in
    // keeps its part of the value. Every element must have been read to its end.
    if (verdict != NestingVerdict::TooDeep && c.parsed.good() && !EveryElementComplete(c.dataset))
        c.parsed = EC_InvalidStream;
    c.dataset.transferEnd();
    parsed = c.parsed;
    return verdict;
}

offile_off_t WritingConsumer::write(const void* buf, offile_off_t length)
{
    const offile_off_t written = out.write(buf, length);
    if (written > 0) watch.Feed(static_cast<const unsigned char*>(buf), static_cast<size_t>(written));
    return written;
}
