// A small verification peer of the tests' own, run on a thread of the test process: it accepts
// (or rejects) one association at a time and then behaves as the test asks — answers, aborts,
// stays silent, or asks for release — and records what the requestor sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/recording_peer.h"

class FixturePeer {
 public:
  enum class Behaviour {
    Answer,            // answers every C-ECHO with the configured status
    AnswerWithDetail,  // answers with the status and a status-detail data set
    Reject,            // rejects the association: permanent, service user, calling title
    AcceptNoContext,   // accepts the association but none of its contexts
    AbortOnEcho,       // aborts the association on the first C-ECHO request
    SilentOnEcho,      // never answers; waits for the requestor to give up
    ReleaseOnEcho,     // asks for release instead of answering
    CloseOnEcho,       // drops the TCP connection without a word
  };

  using End = testsupport::AssociationEnd;

  // What one association brought.
  struct Seen : testsupport::AssociationRequest {
    std::vector<int> echoMessageIds;
    End end = End::None;
  };

  // `detailText` is the error comment of the status detail (AnswerWithDetail), as bytes.
  explicit FixturePeer(Behaviour behaviour, uint16_t status = 0x0000, std::string detailText = "fixture detail");

  uint16_t port() const { return static_cast<uint16_t>(peer_.port()); }

  // Waits (with a deadline) until an association has ended; false on timeout.
  bool WaitForAssociations(size_t count, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    return peer_.WaitForAssociations(count, deadline);
  }
  std::vector<Seen> Associations() { return peer_.Associations(); }

 private:
  void ServeOne(T_ASC_Association* assoc, Seen& seen);

  Behaviour behaviour_;
  uint16_t status_;
  std::string detailText_;
  testsupport::RecordingPeer<Seen> peer_;  // last: stops before the state above goes
};
