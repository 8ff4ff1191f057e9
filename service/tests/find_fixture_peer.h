// A small query provider of the tests' own, on a thread of the test process: it accepts C-FIND
// associations and answers every request from a script (pending identifiers and their status, the
// final status, a wait for C-CANCEL, an abort or silence in the middle), and records what came.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "tests/support/recording_peer.h"

struct FindScript {
  std::vector<std::shared_ptr<DcmDataset>> pending;  // identifiers of the pending responses
  uint16_t pendingStatus = 0xFF00;
  uint16_t finalStatus = 0x0000;
  bool finalStatusDetail = false;  // the final response carries an error comment
  // Further elements of that status detail, after the error comment (a peer may put any element
  // into a command set).
  std::vector<std::pair<DcmTagKey, std::string>> finalStatusDetailExtra;
  int closeAfter = -1;              // >= 0: close the connection (no A-ABORT) after this many pendings
  int waitForCancelAfter = 0;       // > 0: after this many pendings, wait for C-CANCEL, answer FE00
  int abortAfter = -1;              // >= 0: abort after this many pendings
  bool silentAfterRequest = false;  // never answer
  // > 0: after this many pendings the peer calls holdUntil (on its own thread) and answers on
  // once it returns: a peer that makes the requestor wait in the middle of its answers.
  int holdAfter = 0;
  std::function<void()> holdUntil;
  bool reject = false;  // reject every association
  // One more pending response after the scripted ones whose identifier is these bytes as they
  // stand (encoded in the syntax of the context), written past the toolkit's encoder.
  std::string rawPendingIdentifier;
  // That response's command set carries this many nested sequences (0: none).
  int rawPendingCommandNesting = 0;
  // Bytes written as they stand after the scripted pending responses (P-DATA-TF PDUs that the
  // test arranges: it is given the context and the ID of the request they answer).
  std::function<std::string(uint8_t presentationContext, uint16_t messageId)> rawPendingBytes;
  std::string finalAffectedSOPClass;      // in place of the request's in the final response
  std::string implementationVersionName;  // announced in the acknowledgement
  // Transfer syntaxes the peer accepts, in its order of preference (default: the requestor's).
  std::vector<std::string> acceptSyntaxes;
};

class FindFixturePeer {
 public:
  struct Request {
    int messageId = 0;
    std::string sopClass;
    std::string transferSyntax;  // of the context the request came on
    std::string queryDump;       // the identifier, in our dump format
    std::shared_ptr<DcmDataset> query;
    bool cancelled = false;  // a C-CANCEL arrived for it
  };
  struct Association : testsupport::AssociationRequest {
    std::vector<Request> requests;
    std::string end;  // "released", "aborted", "closed"
  };

  explicit FindFixturePeer(FindScript script);

  uint16_t port() const { return static_cast<uint16_t>(peer_.port()); }
  bool WaitForAssociations(size_t count, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    return peer_.WaitForAssociations(count, deadline);
  }
  std::vector<Association> Associations() { return peer_.Associations(); }

 private:
  void ServeOne(T_ASC_Association* assoc, Association& seen);

  FindScript script_;
  testsupport::RecordingPeer<Association> peer_;  // last: stops before the state above goes
};

// An identifier from (tag, value) pairs, as an archive would answer.
std::shared_ptr<DcmDataset> MakeIdentifier(const std::vector<std::pair<DcmTagKey, std::string>>& values);
