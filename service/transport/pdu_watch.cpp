#include "pdu_watch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dcmtk/dcmdata/dcxfer.h"
#include "dcmtk/dcmnet/dcmlayer.h"
#include "dcmtk/dcmnet/dul.h"
#include "output.h"
#include "pdu_bytes.h"

namespace {

using pdubytes::BigEndian32;
using pdubytes::GatherHeader;
using pdubytes::kAssociateRequestPdu;
using pdubytes::kCommandFragment;
using pdubytes::kDataPdu;
using pdubytes::kLastFragment;

class WatchedTransportLayer : public DcmTransportLayer {
 public:
  DcmTransportConnection* createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override {
    if (useSecureLayer) return NULL;  // no secure connections in this program
    return new WatchedConnection(openSocket);
  }
};

}  // namespace

PduNestingWatch::PduNestingWatch() { std::fill(std::begin(dataSyntax_), std::end(dataSyntax_), EXS_Unknown); }

PduNestingWatch::~PduNestingWatch() = default;

void PduNestingWatch::WatchDataSets(uint8_t presentationContextId, E_TransferSyntax xfer) {
  dataSyntax_[presentationContextId] = xfer;
}

bool PduNestingWatch::Feed(const unsigned char* data, size_t length) {
  const unsigned char* const begin = data;
  // Where the PDU being read began in these bytes; one begun in earlier bytes was handed on in part.
  size_t pduStart = inPdu_ || pduHeaderGot_ > 0 ? 0 : kNone;
  passable_ = 0;
  while (length > 0 && refused_ == Refusal::None) {
    if (!inPdu_) {
      if (pduHeaderGot_ == 0) pduStart = static_cast<size_t>(data - begin);
      if (!GatherHeader(pduHeader_, pduHeaderGot_, data, length)) break;
      pduHeaderGot_ = 0;
      pduLeft_ = BigEndian32(pduHeader_ + 2);
      inPdu_ = pduLeft_ > 0;
      dataPdu_ = pduHeader_[0] == kDataPdu;
      requestPdu_ = pduHeader_[0] == kAssociateRequestPdu;
      requestBody_.clear();
      if (requestPdu_ && !inPdu_) EndOfRequest();
      // PDV items never span PDUs: a new PDU starts a new item.
      pdvHeaderGot_ = 0;
      pdvLeft_ = 0;
      continue;
    }
    size_t n = std::min<size_t>(length, pduLeft_);
    pduLeft_ -= static_cast<uint32_t>(n);
    inPdu_ = pduLeft_ > 0;
    length -= n;
    if (!dataPdu_) {
      if (requestPdu_) {
        requestBody_.append(reinterpret_cast<const char*>(data), n);
        if (!inPdu_) EndOfRequest();
      }
      data += n;
      continue;
    }
    while (n > 0 && refused_ == Refusal::None) {
      if (pdvLeft_ == 0 && pdvHeaderGot_ < sizeof pdvHeader_) {
        if (!GatherHeader(pdvHeader_, pdvHeaderGot_, data, n)) break;
        const uint32_t itemLength = BigEndian32(pdvHeader_);
        pdvLeft_ = itemLength >= 2 ? itemLength - 2 : 0;
        command_ = (pdvHeader_[5] & kCommandFragment) != 0;
        last_ = (pdvHeader_[5] & kLastFragment) != 0;
        if (pdvLeft_ == 0) EndOfFragment();
        continue;
      }
      const size_t m = std::min<size_t>(n, pdvLeft_);
      Fragment(data, m);
      pdvLeft_ -= static_cast<uint32_t>(m);
      data += m;
      n -= m;
      if (refused_ == Refusal::None && pdvLeft_ == 0) EndOfFragment();
    }
  }
  if (refused_ != Refusal::None && pduStart != kNone) passable_ = pduStart;
  return refused_ == Refusal::None;
}

// Bytes of the current fragment: the toolkit parses each fragment as it arrives.
void PduNestingWatch::Fragment(const unsigned char* data, size_t length) {
  if (command_) {
    if (!commandWatch_) commandWatch_ = std::make_unique<NestingWatch>(EXS_LittleEndianImplicit);
    commandWatch_->Feed(data, length);
    if (commandWatch_->MayNestTooDeep()) refused_ = Refusal::CommandSet;
    return;
  }
  const E_TransferSyntax xfer = dataSyntax_[pdvHeader_[4]];
  if (xfer == EXS_Unknown) return;
  if (!dataWatch_) dataWatch_ = std::make_unique<NestingWatch>(xfer);
  dataWatch_->Feed(data, length);
  if (dataWatch_->MayNestTooDeep()) refused_ = Refusal::DataSet;
}

void PduNestingWatch::EndOfFragment() {
  pdvHeaderGot_ = 0;
  if (!last_) return;
  // The last fragment: what is still open can only be judged as a whole.
  std::unique_ptr<NestingWatch>& watch = command_ ? commandWatch_ : dataWatch_;
  if (watch && watch->Finish() == NestingVerdict::TooDeep) refused_ = command_ ? Refusal::CommandSet : Refusal::DataSet;
  watch.reset();
}

void PduNestingWatch::EndOfRequest() {
  requestProblem_ =
      CheckAssociationRequest(reinterpret_cast<const unsigned char*>(requestBody_.data()), requestBody_.size());
  std::string().swap(requestBody_);
  if (requestProblem_.found) refused_ = Refusal::AssociationRequest;
}

ssize_t WatchedConnection::read(void* buf, size_t nbyte) {
  if (pendingPos_ < pending_.size()) {
    const size_t n = std::min(nbyte, pending_.size() - pendingPos_);
    memcpy(buf, pending_.data() + pendingPos_, n);
    pendingPos_ += n;
    if (pendingPos_ == pending_.size()) {
      pending_.clear();
      pendingPos_ = 0;
    }
    return static_cast<ssize_t>(n);
  }
  if (Refused()) return Refuse();
  auto* bytes = static_cast<unsigned char*>(buf);
  const ssize_t n = DcmTCPConnection::read(buf, nbyte);
  if (n <= 0) return n;
  size_t handed = reframer_.Reframe(bytes, static_cast<size_t>(n), nbyte, pending_);
  // The PDUs that came whole before a refused one are the peer's as it sent them: they are
  // handed on, and the next read fails.
  if (!watch_.Feed(bytes, handed)) {
    handed = watch_.Passable();
    pending_.clear();
  } else if (!pending_.empty() && !watch_.Feed(pending_.data(), pending_.size())) {
    pending_.resize(watch_.Passable());
  }
  if (handed > 0) return static_cast<ssize_t>(handed);
  if (Refused()) return Refuse();
  // Only part of a header so far, kept until it is whole: the toolkit reads again after an
  // interrupted read, once it has waited for the peer as for any bytes (its timeouts, and a
  // connection's deadline, bound that wait as they bound every other).
  errno = EINTR;
  return -1;
}

OFBool WatchedConnection::networkDataAvailable(int timeout) {
  if (HoldsInput()) return OFTrue;
  return DcmTCPConnection::networkDataAvailable(timeout);
}

ssize_t WatchedConnection::Refuse() {
  if (!reported_ && watch_.Refused() == PduNestingWatch::Refusal::AssociationRequest) {
    // The peer waits for an answer: it gets the abort at once (written past any gathering), and
    // the read that fails ends the toolkit's receipt of the request.
    const std::string abort = AbortForProblem(watch_.RequestProblem());
    DcmTCPConnection::write(const_cast<char*>(abort.data()), abort.size());
    PrintProgramMessage("Association request with %s, aborted\n", watch_.RequestProblem().what.c_str());
    reported_ = true;
  }
  if (!reported_) {
    if (watch_.Refused() != PduNestingWatch::Refusal::None)
      PrintProgramMessage("%s nested deeper than %d sequences, connection closed\n",
                          watch_.Refused() == PduNestingWatch::Refusal::CommandSet ? "Command set" : "Data set",
                          kMaxSequenceNesting);
    else
      PrintProgramMessage("P-DATA-TF PDU refused: %s, connection closed\n", reframer_.Refusal().c_str());
    reported_ = true;
  }
  errno = EPROTO;
  return -1;
}

OFCondition UseWatchedTransport(T_ASC_Network* network) {
  return ASC_setTransportLayer(network, new WatchedTransportLayer, 1);
}

void WatchIncomingDataSets(T_ASC_Association* assoc) {
  auto* connection = dynamic_cast<WatchedConnection*>(DUL_getTransportConnection(assoc->DULassociation));
  if (!connection) return;
  for (int i = 0; i < ASC_countPresentationContexts(assoc->params); ++i) {
    T_ASC_PresentationContext pc;
    if (ASC_getPresentationContext(assoc->params, i, &pc).bad() || pc.resultReason != ASC_P_ACCEPTANCE) continue;
    connection->Watch().WatchDataSets(pc.presentationContextID, DcmXfer(pc.acceptedTransferSyntax).getXfer());
  }
}
