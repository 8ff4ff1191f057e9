/*
 * Serves each association the recording peer hands over, as the configured behaviour asks. It
 * rejects, or accepts verification only (or only CT storage, so every proposed context is
 * refused), then answers, aborts, releases, closes on, or ignores each C-ECHO. It records each
 * echo's message ID and how the association ended in Seen.
 */
#include "fixture_peer.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"
#include "tests/support/testsupport.h"

// peer_ is built last because ServeOne, called through the captured this, reads the three fields
// before it.
FixturePeer::FixturePeer(Behaviour behaviour, uint16_t status, std::string detailText)
    : behaviour_(behaviour),
      status_(status),
      detailText_(std::move(detailText)),
      peer_([this](T_ASC_Association* assoc, Seen& seen) { ServeOne(assoc, seen); }) {}

void FixturePeer::ServeOne(T_ASC_Association* assoc, Seen& seen) {
  T_ASC_Parameters* params = assoc->params;
  if (behaviour_ == Behaviour::Reject) {
    testsupport::RejectRecorded(assoc, seen, ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED);
    seen.end = End::Closed;
    return;
  }
  {
    // Accepting only a class nobody proposes refuses every proposed context.
    const char* abstract[] = {behaviour_ == Behaviour::AcceptNoContext ? UID_CTImageStorage : UID_VerificationSOPClass};
    const char* syntaxes[] = {UID_LittleEndianImplicitTransferSyntax, UID_LittleEndianExplicitTransferSyntax,
                              UID_BigEndianExplicitTransferSyntax};
    // One abstract syntax, with the three transfer syntaxes in this order of preference.
    ASC_acceptContextsWithPreferredTransferSyntaxes(params, abstract, 1, syntaxes, 3);
  }
  // A failed acknowledgement counts as closed, and no commands are read.
  if (!testsupport::AcknowledgeRecorded(assoc, seen)) {
    seen.end = End::Closed;
    return;
  }

  seen.end =
      peer_.ReceiveCommands(assoc, [&](T_ASC_PresentationContextID presId, T_DIMSE_Message& msg) -> std::optional<End> {
        // Commands other than C-ECHO get no answer, and the loop keeps reading.
        if (msg.CommandField != DIMSE_C_ECHO_RQ) return std::nullopt;
        seen.echoMessageIds.push_back(msg.msg.CEchoRQ.MessageID);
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
            // Aborted only when the requestor aborts instead of answering the release request.
            return rel == DUL_PEERABORTEDASSOCIATION ? End::Aborted : End::Closed;
          }
          case Behaviour::CloseOnEcho:
            ASC_closeTransportConnection(assoc);
            return End::Closed;
          case Behaviour::SilentOnEcho:
          default:
            break;
        }
        // nullopt keeps the association open for the next command, so SilentOnEcho leaves the
        // requestor waiting.
        return std::nullopt;
      });
}
