/*
 * Runs the client side of one association through the toolkit. Open checks titles and the peer
 * address, then builds the network and its transport, the request parameters and the request, and
 * checks that a context was accepted, stopping at the first failure. Each step reports its own
 * failure. Close releases or aborts by the outcome of the caller's work, then destroys the
 * association and drops the network. The destructor frees whatever a failed step left behind.
 * params_ belongs here only until the request creates an association, which then takes it over.
 */
#include "client_association.h"

#include <unistd.h>

#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmnet/cond.h"
#include "dcmtk/dcmnet/dul.h"
#include "buffered_transport.h"
#include "client_options.h"
#include "pdu_watch.h"
#include "identity.h"
#include "message_failure.h"
#include "move_transport.h"
#include "output.h"

// Refuses only what exceeds the limit: a 57-character host with port 11112 gives 57 + 1 + 5 = 63
// characters and passes, while a 60-character host with that port gives 66 and is refused.
std::string PresentationAddressProblem(const std::string& peer, uint32_t port) {
  std::string address = peer + ":" + std::to_string(port);
  if (address.size() <= kMaxPresentationAddressLength) return {};
  return "Invalid presentation address " + address + " (more than " + std::to_string(kMaxPresentationAddressLength) +
         " characters)";
}

ClientAssociation::ClientAssociation(const ClientSettings& settings, ClientAssociationOptions options)
    : settings_(settings), options_(options) {}

ClientAssociation::~ClientAssociation() {
  // Only reached with objects left after a failed step (the normal end frees them in Close);
  // nothing is sent, the connection just closes.
  if (assoc_) ASC_destroyAssociation(&assoc_);
  // Still set only when the request never produced an association; otherwise RequestAssociation
  // has already handed it over and cleared it.
  if (params_) ASC_destroyAssociationParameters(&params_);
  if (net_) ASC_dropNetwork(&net_);
}

// The dump is escaped as multi-line text. A newline is added only when the text does not already
// end with one, so an empty dump prints the title followed by a newline.
static void WriteDump(const char* title, const OFString& dump) {
  PrintOut("%s", title);
  WriteOut(EscapeMultilineText(std::string(dump.c_str(), dump.length())));
  if (dump.length() == 0 || dump[dump.length() - 1] != '\n') PrintOut("\n");
}

// The steps short-circuit on the first bad condition. Whatever they have built so far stays in the
// members for Close or the destructor to free.
bool ClientAssociation::Open(const std::function<OFCondition(T_ASC_Parameters*)>& addContexts) {
  OFCondition cond = CheckAddresses();
  if (cond.bad()) {
    PrintErrorReport(cond);
    return false;
  }
  // A missing dictionary is only a warning; the run goes on.
  if (!dcmDataDict.isDictionaryLoaded())
    PrintErr("Warning: no data dictionary loaded, check environment variable: %s\n", DCM_DICT_ENVIRONMENT_VARIABLE);

  cond = InitializeNetwork();
  if (cond.good()) cond = PrepareRequest(addContexts);
  if (cond.good()) cond = RequestAssociation();
  if (cond.good()) cond = CheckAccepted();
  return cond.good();
}

OFCondition ClientAssociation::CheckAddresses() const {
  OFCondition cond = RefuseOverlongAETitle("--aetitle", settings_.callingAETitle);
  if (cond.good()) cond = RefuseOverlongAETitle("--call", settings_.calledAETitle);
  if (cond.bad()) return cond;
  std::string addressProblem = PresentationAddressProblem(settings_.peer, settings_.port);
  if (!addressProblem.empty()) return ErrorReportFailure(addressProblem);
  return EC_Normal;
}

OFCondition ClientAssociation::InitializeNetwork() {
  // Only a move client with a nonzero receive port also listens, on that port, for the archive's
  // sub-associations; every other case is a plain requestor on port 0.
  const bool acceptor = options_.moveClient && options_.receivePort != 0;
  OFCondition cond =
      ASC_initializeNetwork(acceptor ? NET_ACCEPTORREQUESTOR : NET_REQUESTOR,
                            acceptor ? static_cast<int>(options_.receivePort) : 0, settings_.acseTimeout, &net_);
  if (cond.bad()) {
    if (options_.moveClient) PrintProgramMessage("cannot create network:");
    PrintConditionLine(cond);
    return cond;
  }
  // The move client waits on its association and a sub-association at once: no buffers of
  // our own there, only the wait for the archive's first connection (and, as on every
  // connection, the check of the command sets that arrive).
  cond = acceptor              ? UseMoveTransport(net_)
         : options_.moveClient ? UseWatchedTransport(net_)
                               : UseBufferedTransport(net_);
  if (cond.bad()) PrintConditionLine(cond);
  return cond;
}

OFCondition ClientAssociation::PrepareRequest(const std::function<OFCondition(T_ASC_Parameters*)>& addContexts) {
  OFCondition cond = ASC_createAssociationParameters(&params_, static_cast<long>(settings_.pduSize));
  if (cond.bad()) {
    PrintConditionLine(cond);
    return cond;
  }
  ApplyImplementationIdentity(params_);

  ASC_setAPTitles(params_, settings_.callingAETitle.c_str(), settings_.calledAETitle.c_str(), nullptr);

  // Non-move clients select the plain, non-secure transport layer here; the move client leaves the
  // parameters' default.
  if (!options_.moveClient) {
    cond = ASC_setTransportLayerType(params_, OFFalse);
    if (cond.bad()) {
      PrintConditionLine(cond);
      return cond;
    }
  }

  char localHost[128];
  // On failure the local name is empty, and the forced last byte terminates a name that
  // gethostname truncated without a terminator.
  if (gethostname(localHost, sizeof localHost) != 0) localHost[0] = '\0';
  localHost[sizeof localHost - 1] = '\0';
  const std::string peerAddress = settings_.peer + ":" + std::to_string(settings_.port);
  ASC_setPresentationAddresses(params_, localHost, peerAddress.c_str());

  // The callback reports nothing itself, so its failure is printed here.
  cond = addContexts(params_);
  if (cond.bad()) {
    PrintConditionLine(cond);
    return cond;
  }

  if (settings_.debug) {
    OFString dump;
    WriteDump("Request Parameters:\n", ASC_dumpParameters(dump, params_, ASC_ASSOC_RQ));
  }
  return EC_Normal;
}

OFCondition ClientAssociation::RequestAssociation() {
  if (settings_.verbose) PrintOut("Requesting Association\n");
  OFCondition cond = ASC_requestAssociation(net_, params_, &assoc_);
  // From here the association (when the toolkit made one) owns the parameters.
  T_ASC_Parameters* params = params_;
  // The association can exist even when the request failed, for example on rejection. The local
  // copy keeps the parameters reachable for reading the reject reasons.
  if (assoc_) params_ = nullptr;
  if (cond.bad()) {
    if (cond == DUL_ASSOCIATIONREJECTED) {
      T_ASC_RejectParameters rej;
      ASC_getRejectParameters(params, &rej);
      PrintProgramMessage("Association Rejected:");
      OFString report;
      ASC_printRejectParameters(report, &rej);
      PrintErr("%s\n", report.c_str());
    } else {
      PrintProgramMessage("Association Request Failed:");
      PrintConditionLine(cond);
    }
  }
  return cond;
}

OFCondition ClientAssociation::CheckAccepted() {
  // The toolkit's C-MOVE service receives the responses' identifiers itself, straight into its
  // parser: they are watched on their way in, as every command set is.
  if (options_.moveClient) WatchIncomingDataSets(assoc_);

  if (options_.dumpConnectionOnDebug && settings_.debug) {
    OFString dump;
    WriteDump("", ASC_dumpConnectionParameters(dump, assoc_));
  }

  if (settings_.debug) {
    OFString dump;
    WriteDump("Association Parameters Negotiated:\n", ASC_dumpParameters(dump, assoc_->params, ASC_ASSOC_AC));
  }

  // Zero accepted contexts fails Open even though the association is up; the failure condition is
  // printed here.
  if (ASC_countAcceptedPresentationContexts(assoc_->params) == 0) {
    const OFCondition failure = MessageFailure("No Acceptable Presentation Contexts");
    PrintProgramMessage("%s", failure.text());
    return failure;
  }

  if (settings_.verbose) PrintOut("Association Accepted (Max Send PDV: %lu)\n", assoc_->sendPDVLength);
  return EC_Normal;
}

// Returns false as soon as a release, abort or destroy fails, leaving the remaining objects for
// the destructor.
bool ClientAssociation::Close(const OFCondition& workOutcome) {
  auto abortAssociation = [this]() {
    if (settings_.verbose) PrintOut("Aborting Association\n");
    OFCondition cond = ASC_abortAssociation(assoc_);
    if (cond.bad()) {
      PrintProgramMessage("Association Abort Failed:");
      PrintConditionLine(cond);
      return false;
    }
    return true;
  };

  if (assoc_) {
    if (workOutcome.good()) {
      if (settings_.abortInsteadOfRelease) {
        if (!abortAssociation()) return false;
      } else {
        if (settings_.verbose) PrintOut("Releasing Association\n");
        OFCondition cond = ASC_releaseAssociation(assoc_);
        if (cond.bad()) {
          PrintProgramMessage("Association Release Failed:");
          PrintConditionLine(cond);
          return false;
        }
      }
    } else if (workOutcome == DUL_PEERREQUESTEDRELEASE) {
      PrintProgramMessage("Protocol Error: peer requested release (Aborting)");
      if (!abortAssociation()) return false;
    } else if (workOutcome == DUL_PEERABORTEDASSOCIATION) {
      if (settings_.verbose) PrintOut("Peer Aborted Association\n");
    } else {
      PrintProgramMessage("SCU Failed:");
      PrintConditionLine(workOutcome);
      if (!abortAssociation()) return false;
    }

    // Reached after a successful release or abort, or after a peer abort.
    OFCondition cond = ASC_destroyAssociation(&assoc_);
    if (cond.bad()) {
      PrintConditionLine(cond);
      return false;
    }
  }

  // Runs whether or not an association was ever made, so a network from a failed Open is dropped
  // here too.
  OFCondition cond = ASC_dropNetwork(&net_);
  if (cond.bad()) {
    PrintConditionLine(cond);
    return false;
  }
  // The socket library needs no release on this platform.
  return true;
}
