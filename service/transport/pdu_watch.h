// What a connection reads, checked for its nesting before the toolkit parses it. The toolkit reads
// a command set (group 0000, always implicit little endian) with the same recursive parser as a
// data set, fragment by fragment inside its receive of a message, so nothing of ours sees it
// before the parse: a peer could nest sequences there deep enough to overflow the stack. Where the
// toolkit's own services receive data sets as well (the C-MOVE responses' identifiers), those
// reach the parser the same way. The watch follows the upper-layer PDUs as the bytes pass through
// the connection and walks the command fragments (and the data set fragments of the contexts it
// is told of); bytes that take one of them deeper than the limit are never handed on. It also
// checks every association request (association_request_check.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dcmtrans.h"
#include "association_request_check.h"
#include "nesting_guard.h"
#include "pdv_reframer.h"

class PduNestingWatch {
 public:
  enum class Refusal { None, CommandSet, DataSet, AssociationRequest };

  PduNestingWatch();
  ~PduNestingWatch();
  PduNestingWatch(const PduNestingWatch&) = delete;
  PduNestingWatch& operator=(const PduNestingWatch&) = delete;

  // Data sets on this presentation context are watched too, read in `xfer`.
  void WatchDataSets(uint8_t presentationContextId, E_TransferSyntax xfer);

  // The next bytes of the stream; false when they take a command set (or a watched data set)
  // deeper than the limit, and from then on.
  bool Feed(const unsigned char* data, size_t length);
  Refusal Refused() const { return refused_; }
  // What is wrong with the association request that was refused.
  const AssociationRequestProblem& RequestProblem() const { return requestProblem_; }
  // After a Feed that refused: how many of its bytes came before the PDU it refused (whole PDUs,
  // or the rest of one begun before), which may still be handed on.
  size_t Passable() const { return passable_; }

 private:
  void Fragment(const unsigned char* data, size_t length);
  void EndOfFragment();
  void EndOfRequest();

  unsigned char pduHeader_[6] = {};
  size_t pduHeaderGot_ = 0;
  uint32_t pduLeft_ = 0;  // body bytes of the current PDU still to come
  bool inPdu_ = false;
  bool dataPdu_ = false;
  // An A-ASSOCIATE-RQ is gathered whole and checked before its last byte is handed on.
  bool requestPdu_ = false;
  std::string requestBody_;
  AssociationRequestProblem requestProblem_;
  unsigned char pdvHeader_[6] = {};
  size_t pdvHeaderGot_ = 0;
  uint32_t pdvLeft_ = 0;  // fragment bytes of the current PDV item still to come
  bool command_ = false, last_ = false;
  E_TransferSyntax dataSyntax_[256];
  std::unique_ptr<NestingWatch> commandWatch_, dataWatch_;
  Refusal refused_ = Refusal::None;
  size_t passable_ = 0;
  static constexpr size_t kNone = static_cast<size_t>(-1);
};

// A TCP connection whose reads pass the watch: P-DATA-TF PDUs reach the toolkit one PDV item
// each (see pdv_reframer.h), and a read that would take a command set (or watched data set) too
// deep, or that breaks the arrangement of PDV items, fails instead, with a message, and the
// association is lost before the toolkit parses those bytes.
class WatchedConnection : public DcmTCPConnection {
 public:
  explicit WatchedConnection(DcmNativeSocketType socket) : DcmTCPConnection(socket) {}
  ssize_t read(void* buf, size_t nbyte) override;
  // Re-framed bytes may wait here that the socket no longer shows, and a refusal that the next
  // read reports: the toolkit must look here before it waits on the socket.
  OFBool networkDataAvailable(int timeout) override;
  OFBool isTransparentConnection() override { return !HoldsInput() ? OFTrue : OFFalse; }
  PduNestingWatch& Watch() { return watch_; }

 protected:
  bool HoldsInput() const { return pendingPos_ < pending_.size() || Refused(); }

 private:
  bool Refused() const { return watch_.Refused() != PduNestingWatch::Refusal::None || reframer_.Refused(); }
  ssize_t Refuse();
  PduNestingWatch watch_;
  PdvReframer reframer_;
  // Re-framed bytes that did not fit into the read that made them (headers added to it).
  std::vector<unsigned char> pending_;
  size_t pendingPos_ = 0;
  bool reported_ = false;
};

// Gives every connection the network makes from now on the watch (and nothing else).
OFCondition UseWatchedTransport(T_ASC_Network* network);

// The data sets that arrive on the association's accepted contexts are watched too (for an
// association whose responses the toolkit's own services receive).
void WatchIncomingDataSets(T_ASC_Association* assoc);
