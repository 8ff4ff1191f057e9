/*
 * Runs the scripted C-FIND provider for one association at a time: FindFixturePeer hands ServeOne
 * to its RecordingPeer, which calls it for each incoming association together with the record to
 * fill. ServeOne either rejects the association outright, or negotiates its contexts,
 * acknowledges, and then answers every C-FIND request from the FindScript: scripted pending
 * responses, optional raw bytes, an optional wait for C-CANCEL, and a final status. Each request
 * that arrives is stored in seen.requests before any answer goes out, and seen.end says how the
 * association ended. MakeIdentifier builds the datasets that scripts list as pending identifiers.
 */
#include "find_fixture_peer.h"

#include <cstring>

#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"
#include "dataset_dump.h"
#include "service/tests/raw_peer.h"

std::shared_ptr<DcmDataset> MakeIdentifier(const std::vector<std::pair<DcmTagKey, std::string>>& values) {
  auto ds = std::make_shared<DcmDataset>();
  for (const auto& [tag, value] : values) ds->putAndInsertString(tag, value.c_str());
  return ds;
}

// The lambda captures this and reads script_ when it runs; script_ is declared before peer_, so it
// is already built when the peer can first call ServeOne.
FindFixturePeer::FindFixturePeer(FindScript script)
    : script_(std::move(script)),
      peer_([this](T_ASC_Association* assoc, Association& seen) { ServeOne(assoc, seen); }) {}

void FindFixturePeer::ServeOne(T_ASC_Association* assoc, Association& seen) {
  T_ASC_Parameters* params = assoc->params;
  // A rejection happens before any context is looked at, and no command loop runs, so seen.end has
  // to be set here.
  if (script_.reject) {
    testsupport::RejectRecorded(assoc, seen, ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED);
    seen.end = "closed";
    return;
  }
  // These four models are the only abstract syntaxes accepted; a context for any other SOP class
  // is refused even when its transfer syntax would match.
  static const char* const models[] = {
      UID_FINDModalityWorklistInformationModel, UID_FINDPatientRootQueryRetrieveInformationModel,
      UID_FINDStudyRootQueryRetrieveInformationModel, UID_RETIRED_FINDPatientStudyOnlyQueryRetrieveInformationModel};
  for (int i = 0; i < ASC_countPresentationContexts(params); ++i) {
    T_ASC_PresentationContext pc;
    ASC_getPresentationContext(params, i, &pc);
    std::vector<std::string> proposed;
    for (int t = 0; t < pc.transferSyntaxCount; ++t) proposed.push_back(pc.proposedTransferSyntaxes[t]);

    bool known = false;
    for (const char* m : models) known = known || strcmp(m, pc.abstractSyntax) == 0;
    std::string chosen;
    // With no acceptSyntaxes the requestor's first proposal wins; otherwise the peer's own order
    // decides, e.g. acceptSyntaxes {A, B} against proposed {B, A} picks A, because chosen is set
    // once and never overwritten. When nothing matches, chosen stays empty and the context is
    // refused with the same reason as an unknown model.
    if (script_.acceptSyntaxes.empty()) {
      if (!proposed.empty()) chosen = proposed.front();
    } else {
      for (const std::string& want : script_.acceptSyntaxes)
        for (const std::string& p : proposed)
          if (chosen.empty() && p == want) chosen = p;
    }
    if (known && !chosen.empty())
      ASC_acceptPresentationContext(params, pc.presentationContextID, chosen.c_str());
    else
      ASC_refusePresentationContext(params, pc.presentationContextID, ASC_P_ABSTRACTSYNTAXNOTSUPPORTED);
  }
  // The toolkit's name is only replaced when the script gives one; strlcpy cuts a longer name to
  // the field's size.
  if (!script_.implementationVersionName.empty())
    OFStandard::strlcpy(params->ourImplementationVersionName, script_.implementationVersionName.c_str(),
                        sizeof params->ourImplementationVersionName);
  // If the acknowledgement cannot be sent, no commands can follow, so the association is recorded
  // as closed at once.
  if (!testsupport::AcknowledgeRecorded(assoc, seen)) {
    seen.end = "closed";
    return;
  }

  using testsupport::AssociationEnd;
  const char* abortedHere = nullptr;  // set when this peer aborts, so the record says who did
  const AssociationEnd end = peer_.ReceiveCommands(
      assoc, [&](T_ASC_PresentationContextID presId, T_DIMSE_Message& msg) -> std::optional<AssociationEnd> {
        // Commands other than C-FIND get no answer here and return nullopt, the same as after a
        // served request, so the receive loop keeps going.
        if (msg.CommandField != DIMSE_C_FIND_RQ) return std::nullopt;

        T_DIMSE_C_FindRQ request = msg.msg.CFindRQ;
        DcmDataset* received = nullptr;
        // The identifier is read on the presentation context the command came on; if it cannot be
        // read, the association ends as closed and nothing is recorded for this request.
        if (DIMSE_receiveDataSetInMemory(assoc, DIMSE_BLOCKING, 0, &presId, &received, nullptr, nullptr).bad())
          return AssociationEnd::Closed;
        Request record;
        record.messageId = request.MessageID;
        record.sopClass = request.AffectedSOPClassUID;
        T_ASC_PresentationContext pc;
        if (ASC_findAcceptedPresentationContext(params, presId, &pc).good())
          record.transferSyntax = pc.acceptedTransferSyntax;
        // The dataset allocated by the receive call is owned from here on by record.query, and the
        // copy pushed into seen.requests shares it.
        record.query.reset(received);
        record.queryDump = DatasetDump(*received);
        seen.requests.push_back(record);
        // This reference into seen.requests is used below to mark the request cancelled; it stays
        // valid because nothing else is appended while this request is served.
        Request& current = seen.requests.back();

        if (script_.silentAfterRequest) return std::nullopt;  // the requestor's timeout ends it

        // A response counts as final when its status differs from pendingStatus, e.g. 0x0000
        // against the default 0xFF00; only a final response may carry finalAffectedSOPClass in
        // place of the request's class.
        auto respond = [&](uint16_t status, DcmDataset* identifiers, DcmDataset* detail) {
          T_DIMSE_C_FindRSP rsp;
          memset(&rsp, 0, sizeof rsp);
          rsp.MessageIDBeingRespondedTo = request.MessageID;
          const bool final = status != script_.pendingStatus;
          OFStandard::strlcpy(rsp.AffectedSOPClassUID,
                              final && !script_.finalAffectedSOPClass.empty() ? script_.finalAffectedSOPClass.c_str()
                                                                              : request.AffectedSOPClassUID,
                              sizeof rsp.AffectedSOPClassUID);
          rsp.opts = O_FIND_AFFECTEDSOPCLASSUID;
          rsp.DimseStatus = status;
          rsp.DataSetType = identifiers ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
          return DIMSE_sendFindResponse(assoc, presId, &request, &rsp, identifiers, detail);
        };

        // Before each pending send, the count already sent is compared with closeAfter and
        // abortAfter, so closeAfter 1 with three pendings sends P1 and then drops.
        // waitForCancelAfter stops the loop with pendings still unsent, and holdUntil runs on this
        // thread just before the pending whose index is holdAfter.
        bool ended = false;
        int sent = 0;
        for (const auto& identifier : script_.pending) {
          if (script_.closeAfter == sent) {
            ASC_dropAssociation(assoc);  // the connection closes without a word
            return AssociationEnd::Closed;
          }
          if (script_.abortAfter == sent) {
            ASC_abortAssociation(assoc);
            abortedHere = "aborted by peer";
            return AssociationEnd::Closed;
          }
          if (script_.waitForCancelAfter > 0 && sent == script_.waitForCancelAfter) break;
          if (script_.holdAfter > 0 && sent == script_.holdAfter && script_.holdUntil) script_.holdUntil();
          // A copy goes to the send call, so the script's shared dataset, reused by every
          // association, is never handed to it.
          DcmDataset copy(*identifier);
          respond(script_.pendingStatus, &copy, nullptr);
          ++sent;
        }
        // The same checks follow the loop, so a count equal to the number of pendings, e.g.
        // closeAfter 2 with two pendings, ends the association after all of them and before any
        // final response.
        if (script_.closeAfter == sent) {
          ASC_dropAssociation(assoc);
          return AssociationEnd::Closed;
        }
        if (script_.abortAfter == sent) {
          ASC_abortAssociation(assoc);
          abortedHere = "aborted by peer";
          return AssociationEnd::Closed;
        }
        // This extra pending carries pendingStatus and goes out after every scripted one; its
        // command set is built by rawpeer rather than by the toolkit, and a failed send ends the
        // association as closed.
        if (!script_.rawPendingIdentifier.empty()) {
          const std::string command = rawpeer::WithNestedSequences(
              rawpeer::FindResponseCommand(request.MessageID, request.AffectedSOPClassUID, script_.pendingStatus, true),
              script_.rawPendingCommandNesting);
          if (!rawpeer::SendRawMessage(assoc, presId, command, script_.rawPendingIdentifier))
            return AssociationEnd::Closed;
        }
        // The callback is given this request's context and message ID, so the bytes it returns can
        // answer this exchange.
        if (script_.rawPendingBytes &&
            !rawpeer::SendRawBytes(assoc, script_.rawPendingBytes(presId, request.MessageID)))
          return AssociationEnd::Closed;
        if (script_.waitForCancelAfter > 0) {
          // The requestor is to cancel now; wait for it with a deadline, then end the matching.
          T_DIMSE_Message cancel;
          T_ASC_PresentationContextID cancelPres = 0;
          // Only a C-CANCEL naming this message ID counts; it is answered with the cancel status
          // and no scripted final response. Any other command, or none within the timeout, falls
          // through to the scripted final status.
          if (DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 20, &cancelPres, &cancel, nullptr).good() &&
              cancel.CommandField == DIMSE_C_CANCEL_RQ &&
              cancel.msg.CCancelRQ.MessageIDBeingRespondedTo == request.MessageID) {
            current.cancelled = true;
            respond(STATUS_FIND_Cancel_MatchingTerminatedDueToCancelRequest, nullptr, nullptr);
            ended = true;
          }
        }
        if (!ended) {
          // The detail set always starts with the error comment, followed by the extra elements in
          // script order, and is attached only when finalStatusDetail is set.
          DcmDataset detail;
          detail.putAndInsertString(DCM_ErrorComment, "fixture says no");
          for (const auto& [tag, value] : script_.finalStatusDetailExtra) detail.putAndInsertString(tag, value.c_str());
          respond(script_.finalStatus, nullptr, script_.finalStatusDetail ? &detail : nullptr);
        }
        // Returning nullopt after the final response keeps the association open for further
        // requests.
        return std::nullopt;
      });
  // When this peer aborted, the lambda returned Closed, so abortedHere is what marks the record as
  // aborted by the peer; otherwise the AssociationEnd is mapped to its word.
  if (abortedHere)
    seen.end = abortedHere;
  else
    seen.end = end == AssociationEnd::Released ? "released" : end == AssociationEnd::Aborted ? "aborted" : "closed";
}
