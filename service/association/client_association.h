// The life cycle of the one association every client mode opens: network, request parameters,
// request (rejection and failure reports), the accepted-context check, then release or abort
// by the outcome of the mode's work, destruction, drop, socket library release.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

struct ClientSettings;

struct ClientAssociationOptions {
  uint32_t receivePort = 0;            // move client: also acceptor on this port (0: requestor only)
  bool moveClient = false;             // "cannot create network:" message, transport layer left as is
  bool dumpConnectionOnDebug = false;  // store client: connection parameters after the request
};

// The toolkit silently cuts presentation addresses to 63 characters, which would connect to
// another port (AE titles it cuts likewise: client_options.h). Returns the ErrorReport message
// for such an address, or an empty text when it fits.
inline constexpr size_t kMaxPresentationAddressLength = 63;
std::string PresentationAddressProblem(const std::string& peer, uint32_t port);

class ClientAssociation {
 public:
  explicit ClientAssociation(const ClientSettings& settings, ClientAssociationOptions options = {});
  ~ClientAssociation();
  ClientAssociation(const ClientAssociation&) = delete;
  ClientAssociation& operator=(const ClientAssociation&) = delete;

  // Steps up to the accepted association. Before anything else, overlong calling or called
  // titles and an overlong peer address are refused with the ErrorReport. addContexts adds the mode's presentation
  // contexts and returns a failure condition it has not reported yet, or EC_Normal. Returns false when the run must end
  // with exit code 1 (everything already reported).
  bool Open(const std::function<OFCondition(T_ASC_Parameters*)>& addContexts);

  T_ASC_Association* association() const { return assoc_; }
  T_ASC_Network* network() const { return net_; }

  // Ends the association according to the work outcome, destroys it, drops the network.
  // Returns false when that end failed (exit code 1, already reported).
  bool Close(const OFCondition& workOutcome);

 private:
  // The steps of Open, in its order. The first hands back the ErrorReportFailure of a title or
  // address the toolkit would cut; every later one writes the report of its own failure where it
  // happens and returns the condition.
  OFCondition CheckAddresses() const;
  OFCondition InitializeNetwork();  // the network and its transport layer
  // The request parameters: our identity, the titles, the addresses and the mode's contexts.
  OFCondition PrepareRequest(const std::function<OFCondition(T_ASC_Parameters*)>& addContexts);
  OFCondition RequestAssociation();  // the request; a rejection or failure is reported
  OFCondition CheckAccepted();       // the negotiated parameters; at least one accepted context

  const ClientSettings& settings_;
  ClientAssociationOptions options_;
  T_ASC_Network* net_ = nullptr;
  T_ASC_Association* assoc_ = nullptr;
  T_ASC_Parameters* params_ = nullptr;  // ours until the request hands them to the association
};
