// A small archive of the tests' own for the move client, run on a thread of the test process:
// it accepts one association, answers each C-MOVE request by opening a storage sub-association
// to a port the test names, sends generated objects over it with pending responses in between,
// and then behaves as the test asks: keeps the sub-association open after its final response,
// sends a command a storage provider must refuse, proposes contexts of the test's choice, waits
// for a cancel. It records what it saw.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/recording_peer.h"

class FakeMoveArchive {
 public:
  struct SubContext {
    std::string abstractSyntax;
    std::vector<std::string> transferSyntaxes;
  };

  struct Options {
    std::string knownDestination = "KORVANTIS";  // other titles get 0xA801
    bool acceptMoveContexts = true;              // false: only the FIND contexts are accepted
    int destinationPort = 0;                     // where the sub-association goes
    int objects = 2;                             // CT images sent per request (0 and nothing else
                                                 // asked of the sub-association: none is opened)
    std::string uidRoot = "1.2.826.0.1.3680043.2.1143.77";
    std::vector<SubContext> subContexts;          // empty: CT storage and verification, uncompressed
    bool echoOnSub = false;                       // a C-ECHO before the stores
    bool badCommandOnSub = false;                 // a C-ECHO response (no request) after the stores
    std::chrono::milliseconds holdAfterFinal{0};  // sub-association kept open after the final response
    bool abortSubInsteadOfRelease = false;
    // After the objects, one more C-STORE whose data set stops halfway, then an A-ABORT of the
    // sub-association.
    bool truncatedStoreOnSub = false;
    // Called on the archive's thread right before it requests the sub-association, and once the
    // request has been answered or has failed.
    std::function<void()> beforeSubAssociation, afterSubAssociationRequest;
    // The completed sub-operations the final response claims; -1: the stores that were answered,
    // whatever their status.
    int claimedCompleted = -1;
    bool waitForCancel = false;  // after the first pending response
    uint16_t finalStatus = 0x0000;
    int failedSubOperations = 0;  // the number of failed sub-operations the final response reports
    // >= 0: after this many pending responses (0: right after the request) the archive ends the
    // association without a final response: by an A-ABORT, or with breakByClose by closing the
    // connection. An open sub-association is released first.
    int breakAfterPendings = -1;
    bool breakByClose = false;
    std::string finalErrorComment;                // status detail of the final response
    std::string subCallingTitle = "FAKEARCHIVE";  // calling title of the sub-association
    // One more C-STORE after the objects whose data set is these bytes as they stand (explicit
    // little endian), written past the toolkit's encoder.
    std::string rawDatasetOnSub;
    // A command set written as it stands on the sub-association's storage context after the
    // objects (no data set follows).
    std::string rawCommandOnSub;
    // Bytes written as they stand on the sub-association after the objects (P-DATA-TF PDUs that
    // the test arranges: it is given the storage context and the next message ID), after which
    // the archive reads up to rawBytesAnswers C-STORE responses.
    std::function<std::string(uint8_t storeContext, uint16_t messageId)> rawBytesOnSub;
    int rawBytesAnswers = 0;
    // One more C-MOVE response after the objects, written past the toolkit's encoder (a pending
    // one, or with rawResponseIsFinal the final one): its command set carries this many nested
    // sequences, and its identifier is these bytes (explicit little endian; none when empty).
    int rawResponseCommandNesting = 0;
    std::string rawResponseIdentifier;
    bool rawResponseIsFinal = false;
    // The sub-association's A-ASSOCIATE-RQ written as it stands, instead of the toolkit's: the
    // archive records the first PDU of the answer, closes the connection and reports the move failed.
    std::string rawSubRequest;
  };

  struct SubContextResult {
    std::string abstractSyntax;
    bool accepted = false;
    std::string transferSyntax;  // accepted one
    int result = -1;             // the toolkit's result code
  };

  struct MoveSeen {
    int messageId = 0;
    std::string destination;
    std::string studyUid;  // of the identifier
    bool subAssociationAcknowledged = false;
    std::vector<SubContextResult> contexts;
    std::vector<uint16_t> storeStatuses;
    int echoStatus = -1;
    bool subEndedByPeerAbort = false;  // the move client aborted the sub-association
    bool cancelSeen = false;
    int cancelMessageId = 0;
    std::chrono::steady_clock::time_point finalSent, subEnded;
    int rawSubAnswer = -1;  // the PDU type that answered rawSubRequest; 0 when none came
  };

  struct Seen : testsupport::AssociationRequest {
    std::vector<MoveSeen> moves;
    bool released = false;
    std::string error;  // what went wrong inside the fixture
  };

  explicit FakeMoveArchive(Options options);

  int port() const { return peer_.port(); }
  // Waits until the association has ended; false when the deadline passes.
  bool WaitDone(std::chrono::seconds deadline = std::chrono::seconds(60)) {
    return peer_.WaitForAssociations(1, deadline);
  }
  // What the association brought (all empty while it lasts).
  Seen Result();

 private:
  void Serve(T_ASC_Association* assoc, Seen& seen);
  void ServeMove(T_ASC_Association* assoc, unsigned char presId, void* request, MoveSeen& seen);
  void SendFinal(T_ASC_Association* assoc, unsigned char presId, struct T_DIMSE_C_MoveRQ& request, MoveSeen& seen,
                 int completed);

  Options options_;
  bool served_ = false;                    // the archive serves the first association only
  bool broken_ = false;                    // the archive ended the association in the middle of a move
  testsupport::RecordingPeer<Seen> peer_;  // last: stops before the state above goes
};

// The arguments of a move to the fake archive at study level, with `extra` options after them.
std::vector<std::string> FakeMoveArgs(const FakeMoveArchive& archive, std::vector<std::string> extra = {});
