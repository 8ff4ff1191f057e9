// One association of the store server, from the wait for its request to the release of its
// resources: refusal and rejection, presentation-context negotiation, acknowledgement with our
// identity, the command loop, release or abort, and the stop association that ends the server.
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dcasccfg.h"
#include "dcmtk/dcmnet/dimse.h"

#include "message_failure.h"

struct sockaddr;
struct StoreServerSettings;
class ObjectStore;
class StudyEvents;
struct QuotedTitles;

// What ServeAssociation returns once it has served the stop association: the end of the server
// with exit code 1 and nothing more to print.
inline const OFConditionConst kStopAssociationServed = {kServiceConditionModule, kStopAssociationServedCode, OF_error,
                                                        "stop association served"};

// Why a failed receipt of an association failed, when it was for want of a descriptor (this
// process's or the system's): the toolkit's accept failed, and no descriptor can be had now
// either. EMFILE or ENFILE, else 0.
int DescriptorShortage(const OFCondition& cond);

// The wait of a receiver that cannot accept a waiting connection for want of a descriptor: the
// connection stays queued and every try fails at once, so the shortage is said once and the tries
// are spaced out, at growing intervals up to a second, until one no longer fails for that reason.
class DescriptorWait {
 public:
  // Takes the outcome of a try to receive an association; returns its shortage (DescriptorShortage).
  int After(const OFCondition& cond);
  // Whether the last try began a shortage (the try before it did not fail for want of a descriptor).
  bool Began() const { return began_; }
  // Waits the pause due before the next try (none while descriptors are free).
  void Pause() const;

 private:
  int pauseMs_ = 0;
  bool began_ = false;
};

class AssociationAcceptor {
 public:
  AssociationAcceptor(const StoreServerSettings& settings, DcmAssociationConfiguration& config, ObjectStore& store,
                      StudyEvents* studies, QuotedTitles& titles);

  // Serves one association. A good condition lets the server go on with the next one. After the
  // stop association from this machine it returns kStopAssociationServed; when an association
  // cannot be let go, the toolkit's condition for that. Either ends the server with exit code 1,
  // the second with its ConditionLine.
  OFCondition ServeAssociation(T_ASC_Network* network);

 private:
  // What the wait for an association brought.
  enum class Receipt {
    HandedToChild,  // the toolkit's fork serves it: nothing is left to do here
    None,           // no request (timeout, or the receipt failed); the association is only cleaned up
    Request,        // a request to answer
  };
  // Whether an association goes on to its next step, or was answered (refused, rejected, or it
  // failed) and only its end is left.
  enum class Step { Next, Answered };
  // The titles of a request as it came, and whether its peer is on this machine: the stop test
  // after the association needs them.
  struct Request {
    char calling[DIC_AE_LEN + 1] = "";
    char called[DIC_AE_LEN + 1] = "";
    bool peerIsLocal = false;
  };

  Receipt Receive(T_ASC_Network* network, T_ASC_Association*& assoc);
  Request ReadRequest(T_ASC_Association* assoc);
  Step Screen(T_ASC_Association* assoc, const Request& request);
  Step Acknowledge(T_ASC_Association* assoc);
  void Serve(T_ASC_Association* assoc);
  OFCondition End(T_ASC_Association*& assoc, bool stop);
  OFCondition Negotiate(T_ASC_Association* assoc);
  void Reject(T_ASC_Association* assoc, T_ASC_RejectParametersReason reason, bool alwaysReport);

  const StoreServerSettings& settings_;
  DcmAssociationConfiguration& config_;
  ObjectStore& store_;
  StudyEvents* studies_;
  QuotedTitles& titles_;
  // The pause before the next try while no descriptor is free to accept with.
  DescriptorWait descriptorWait_;
};

// The command loop of an acknowledged association: C-ECHO and C-STORE are served, any other
// command ends it. Returns the condition that ended it (release or abort by the peer, or a failure).
OFCondition ServeCommands(T_ASC_Association* assoc, ObjectStore& store, const StoreServerSettings& settings,
                          StudyEvents* studies);

// Promiscuous acceptance of SOP classes the toolkit does not know.
OFCondition AcceptUnknownContexts(T_ASC_Parameters* params, const char* const* transferSyntaxes, int count,
                                  T_ASC_SC_ROLE role);
OFCondition AcceptUnknownContextsWithSyntax(T_ASC_Parameters* params, const char* transferSyntax, T_ASC_SC_ROLE role);
// The answered context with that id, or false when there is none.
bool FindAcceptedContext(T_ASC_Parameters* params, T_ASC_PresentationContextID id, T_ASC_PresentationContext& out);

// Whether a socket address is one of this machine's loopback addresses (127.0.0.0/8, ::1, and
// IPv4-mapped 127.x). The decision uses the numeric address only: a name from reverse lookup can
// be chosen by whoever controls the peer's address records.
bool IsLoopbackAddress(const sockaddr* address);
// Whether the peer of the association's connection is on this machine.
bool PeerIsLocal(T_ASC_Association* assoc);
// Whether a title from a request can be an AE title at all: no control characters (and so none of
// the line ends that could forge an output line).
bool IsValidAETitle(const char* title);
// The stop association: both titles equal the stop title and the peer is local.
bool IsStopAssociation(const char* calling, const char* called, bool peerIsLocal);
