/*
 * Turns the request that DCMTK's association parameters hold into a plain AssociationRequest, and
 * wraps acknowledging or rejecting an association so that the request is recorded before the
 * answer goes out. The record is read from the parameters as they stand at that moment, so it
 * shows the presentation contexts with the peer's decision already applied.
 */
#include "tests/support/recording_peer.h"

namespace testsupport {

std::vector<std::string> AssociationRequest::AbstractSyntaxes() const {
  std::vector<std::string> out;
  // One entry per context in the requestor's order; an abstract syntax proposed in two contexts
  // appears twice.
  for (const PresentationContext& pc : contexts) out.push_back(pc.abstractSyntax);
  return out;
}

std::vector<std::vector<std::string>> AssociationRequest::ProposedSyntaxes() const {
  std::vector<std::vector<std::string>> out;
  for (const PresentationContext& pc : contexts) out.push_back(pc.transferSyntaxes);
  return out;
}

AssociationRequest ReadAssociationRequest(T_ASC_Parameters* params) {
  AssociationRequest request;
  // The fixed-size title and UID fields are copied into strings, so the record outlives the
  // association.
  request.callingTitle = params->DULparams.callingAPTitle;
  request.calledTitle = params->DULparams.calledAPTitle;
  request.implementationClassUID = params->theirImplementationClassUID;
  request.implementationVersionName = params->theirImplementationVersionName;
  for (int i = 0; i < ASC_countPresentationContexts(params); ++i) {
    T_ASC_PresentationContext pc;
    ASC_getPresentationContext(params, i, &pc);
    PresentationContext context;
    context.id = pc.presentationContextID;
    context.abstractSyntax = pc.abstractSyntax;
    for (int t = 0; t < pc.transferSyntaxCount; ++t) context.transferSyntaxes.push_back(pc.proposedTransferSyntaxes[t]);
    // Only ASC_P_ACCEPTANCE counts as accepted; every other result reason leaves `accepted` false.
    context.accepted = pc.resultReason == ASC_P_ACCEPTANCE;
    context.acceptedSyntax = pc.acceptedTransferSyntax;
    request.contexts.push_back(context);
  }
  return request;
}

bool AcknowledgeRecorded(T_ASC_Association* assoc, AssociationRequest& record) {
  record = ReadAssociationRequest(assoc->params);
  return ASC_acknowledgeAssociation(assoc).good();
}

void RejectRecorded(T_ASC_Association* assoc, AssociationRequest& record, T_ASC_RejectParametersReason reason) {
  record = ReadAssociationRequest(assoc->params);
  // The rejection is always permanent and attributed to the service user; only the reason comes
  // from the caller.
  T_ASC_RejectParameters rej = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER, reason};
  ASC_rejectAssociation(assoc, &rej);
}

}  // namespace testsupport
