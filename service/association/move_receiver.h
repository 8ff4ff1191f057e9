// The move client's receiver of storage sub-associations: while a C-MOVE request is
// outstanding, the toolkit's C-MOVE service hands it every connection that arrives on the
// receive port and every sub-association that has data; the receiver admits the sub-association
// with the mode's transfer-syntax preference and serves its C-STORE and C-ECHO requests with the
// shared storage of received objects. It has no thread and no loop of its own.
#pragma once

#include <chrono>
#include <cstdint>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"
#include "association_acceptor.h"
#include "client_options.h"
#include "move_options.h"
#include "storage.h"
#include "transfer_syntax_preference.h"

// What became of the sub-stores of one move: a move that names this client as its destination is
// complete only when they account for what the archive counts as done.
struct SubStoreTally {
  uint64_t stored = 0;   // answered with Success (kept, or let go under --ignore)
  uint64_t refused = 0;  // answered with a failure status
  // Sub-associations that broke off: aborted by the archive, or by the receiver after a failure
  // while the archive was sending. One the receiver ends after it stayed silent past the DIMSE
  // timeout has lost nothing: what it brought is counted above.
  uint64_t lost = 0;
};

class MoveReceiver {
 public:
  // Both records belong to the move client's settings and outlive the receiver.
  MoveReceiver(const MoveReceiverSettings& settings, const ClientSettings& client);

  // The sub-operation handler of the toolkit's C-MOVE service (callerData is the receiver).
  // Without a network it does nothing; with an empty slot it admits the waiting connection,
  // otherwise it serves the open sub-association. Outcomes are not passed on to the toolkit:
  // what became of the sub-stores is counted for the move client instead (EndOfMove).
  static void HandleSubOperation(void* callerData, T_ASC_Network* network, T_ASC_Association** subAssociation);

  // Receives, negotiates and acknowledges one sub-association. On any failure the slot is
  // empty again (the sub-association dropped and destroyed); nothing is printed, but for a
  // connection that cannot be accepted for want of a descriptor: that is said once, and the tries
  // are spaced out (the toolkit offers the waiting connection again at once). With a DIMSE timeout,
  // a shortage that lasts longer closes the receive port (StopListening), so that the toolkit
  // reads the archive's answer again and its own timeout bounds the move; without one, the wait
  // lasts until a descriptor is free.
  OFCondition AdmitSubAssociation(T_ASC_Network* network, T_ASC_Association** slot);

  // Serves one command of the open sub-association, or returns DIMSE_NODATAAVAILABLE when none
  // arrives within a short wait. Empties the slot when the sub-association ends: released,
  // aborted by the peer, or aborted by us after a failure.
  OFCondition ServeSubAssociation(T_ASC_Association** slot);

  // After the toolkit's C-MOVE service has returned. When the move ends in a failure while a
  // sub-association is open, the service forgets it (the slot is its own local): it is aborted
  // and freed here (and counted as lost). Returns the sub-stores of the move that ended, and
  // starts the count of the next one.
  SubStoreTally EndOfMove();

  // How long one call waits for data on the open sub-association. The toolkit calls the
  // handler in a loop after the final move response while the archive keeps its
  // sub-association open; waiting on the socket (rather than testing it without waiting)
  // keeps that loop from spinning a core.
  static constexpr int kDataWaitSeconds = 1;

 private:
  // Drops and destroys the sub-association; the slot is empty afterwards.
  static void Discard(T_ASC_Association** slot);

  // Whether the DIMSE timeout bounds the waits (non-blocking mode with a timeout).
  bool Bounded() const;

  const MoveReceiverSettings& settings_;
  const ClientSettings& client_;
  ObjectStore store_;
  T_ASC_Association* open_ = nullptr;  // what the toolkit's slot holds after the last call
  std::chrono::steady_clock::time_point lastActivity_;
  SubStoreTally tally_;  // of the move under way
  DescriptorWait descriptorWait_;
  std::chrono::steady_clock::time_point shortageSince_;
};
