// A bound on the reading of an association request. The toolkit reads the rest of a request
// without any limit once its first bytes have come, so a peer that sends half a request would
// hold a server that serves one association at a time (and with it the stop association). The
// connections made by this transport layer give up reading when the deadline, counted from the
// moment the connection was accepted, has passed; the deadline is lifted once the request has
// been received, after which the association's own timeouts apply.
#pragma once

#include <chrono>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dcmlayer.h"
#include "dcmtk/dcmnet/dcmtrans.h"
#include "buffered_transport.h"

// Reads are buffered and writes gathered (see buffered_transport.h): the server sends each of its
// messages as a whole, with SendGatheredWrites.
class DeadlineConnection : public BufferedConnection {
 public:
  DeadlineConnection(DcmNativeSocketType socket, std::chrono::steady_clock::time_point deadline);
  ssize_t read(void* buffer, size_t length) override;
  OFBool networkDataAvailable(int timeout) override;
  void LiftDeadline() { armed_ = false; }

 private:
  // Milliseconds left until the deadline (0 when it has passed); -1 when none is armed.
  int RemainingMs() const;

  std::chrono::steady_clock::time_point deadline_;
  bool armed_ = true;
};

// In a child of the toolkit's fork (--fork) the first connection it makes is the child's one
// association: the child lets go of the listening socket it inherited at once, so that the port is
// free for a server started after the parent has ended, while the child still serves.
class DeadlineTransportLayer : public DcmTransportLayer {
 public:
  DeadlineTransportLayer(int seconds, T_ASC_Network* network) : seconds_(seconds), network_(network) {}
  DcmTransportConnection* createConnection(DcmNativeSocketType socket, OFBool useSecureLayer) override;

 private:
  int seconds_;
  T_ASC_Network* network_;
};

// Gives the acceptor's network the deadline layer: every connection it accepts must deliver its
// whole association request within `seconds`.
OFCondition InstallRequestDeadline(T_ASC_Network* network, int seconds);

// Lifts the deadline of the association's connection (after its request has been received).
void LiftRequestDeadline(T_ASC_Association* assoc);
