#include "fixture_peer.h"

#include <stdexcept>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"
#include "tests/support/testsupport.h"

FixturePeer::FixturePeer(Behaviour behaviour, uint16_t status, std::string detailText)
    : behaviour_(behaviour),
      status_(status),
      detailText_(std::move(detailText)),
      server_([this](T_ASC_Association* assoc) { ServeOne(assoc); }) {}

FixturePeer::~FixturePeer() = default;

bool FixturePeer::WaitForAssociations(size_t count, std::chrono::seconds deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, deadline, [&] { return seen_.size() >= count && seen_[count - 1].end != End::None; });
}

std::vector<FixturePeer::Seen> FixturePeer::Associations() {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

void FixturePeer::ServeOne(T_ASC_Association* assoc) {
  Seen seen;
  T_ASC_Parameters* params = assoc->params;
  seen.callingTitle = params->DULparams.callingAPTitle;
  seen.calledTitle = params->DULparams.calledAPTitle;
  seen.implementationClassUID = params->theirImplementationClassUID;
  seen.implementationVersionName = params->theirImplementationVersionName;
  for (int i = 0; i < ASC_countPresentationContexts(params); ++i) {
    T_ASC_PresentationContext pc;
    ASC_getPresentationContext(params, i, &pc);
    ProposedContext proposed;
    proposed.id = pc.presentationContextID;
    proposed.abstractSyntax = pc.abstractSyntax;
    for (int t = 0; t < pc.transferSyntaxCount; ++t)
      proposed.transferSyntaxes.push_back(pc.proposedTransferSyntaxes[t]);
    seen.contexts.push_back(proposed);
  }
  auto finish = [&](End end) {
    seen.end = end;
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(seen);
    changed_.notify_all();
  };

  if (behaviour_ == Behaviour::Reject) {
    T_ASC_RejectParameters rej = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                  ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED};
    ASC_rejectAssociation(assoc, &rej);
    finish(End::Closed);
    return;
  }
  {
    // Accepting only a class nobody proposes refuses every proposed context.
    const char* abstract[] = {behaviour_ == Behaviour::AcceptNoContext ? UID_CTImageStorage : UID_VerificationSOPClass};
    const char* syntaxes[] = {UID_LittleEndianImplicitTransferSyntax, UID_LittleEndianExplicitTransferSyntax,
                              UID_BigEndianExplicitTransferSyntax};
    ASC_acceptContextsWithPreferredTransferSyntaxes(params, abstract, 1, syntaxes, 3);
  }
  if (ASC_acknowledgeAssociation(assoc).bad()) {
    finish(End::Closed);
    return;
  }

  finish(server_.ReceiveCommands(assoc,
                                 [&](T_ASC_PresentationContextID presId, T_DIMSE_Message& msg) -> std::optional<End> {
                                   if (msg.CommandField != DIMSE_C_ECHO_RQ) return std::nullopt;
                                   {
                                     std::lock_guard<std::mutex> lock(mutex_);
                                     seen.echoMessageIds.push_back(msg.msg.CEchoRQ.MessageID);
                                   }
                                   switch (behaviour_) {
                                     case Behaviour::Answer:
                                       DIMSE_sendEchoResponse(assoc, presId, &msg.msg.CEchoRQ, status_, nullptr);
                                       break;
                                     case Behaviour::AnswerWithDetail: {
                                       DcmDataset detail;
                                       detail.putAndInsertString(DCM_ErrorComment, detailText_.c_str());
                                       DIMSE_sendEchoResponse(assoc, presId, &msg.msg.CEchoRQ, status_, &detail);
                                       break;
                                     }
                                     case Behaviour::AbortOnEcho:
                                       ASC_abortAssociation(assoc);
                                       return End::Closed;
                                     case Behaviour::ReleaseOnEcho: {
                                       // A provider asking for release in the middle of an exchange; whatever the
                                       // requestor answers ends the association.
                                       OFCondition rel = ASC_releaseAssociation(assoc);
                                       return rel == DUL_PEERABORTEDASSOCIATION ? End::Aborted : End::Closed;
                                     }
                                     case Behaviour::CloseOnEcho:
                                       ASC_closeTransportConnection(assoc);
                                       return End::Closed;
                                     case Behaviour::SilentOnEcho:
                                     default:
                                       break;
                                   }
                                   return std::nullopt;
                                 }));
}
