/*
 * Acts as a fake query/retrieve archive for tests: it serves only the first association its peer
 * passes to Serve, accepts the FIND contexts and optionally the MOVE contexts, and answers each
 * C-MOVE request through ServeMove. ServeMove reads the identifier and then does one of several
 * things: refuses the destination, breaks the association, answers at once, probes the destination
 * with raw PDU bytes, or opens a sub-association to the destination and stores generated CT
 * images, sending a pending response after each. Options select the deviations, such as raw or
 * truncated messages, cancel handling, a custom final status and holding the sub-association open.
 * Observations go into Seen and MoveSeen, which Result returns, and broken_ tells Serve to cut the
 * main association.
 */
#include "move_fake_archive.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"
#include "service/tests/raw_peer.h"
#include "tests/support/testsupport.h"

namespace {

std::unique_ptr<DcmDataset> MakeImage(const std::string& root, int moveNumber, int index) {
  auto ds = std::make_unique<DcmDataset>();
  const std::string study = root + "." + std::to_string(moveNumber);
  ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, (study + ".1." + std::to_string(index)).c_str());
  ds->putAndInsertString(DCM_StudyInstanceUID, study.c_str());
  ds->putAndInsertString(DCM_SeriesInstanceUID, (study + ".1").c_str());
  ds->putAndInsertString(DCM_Modality, "CT");
  ds->putAndInsertString(DCM_PatientID, "FAKEPID");
  ds->putAndInsertString(DCM_PatientName, "FAKE^ARCHIVE");
  ds->putAndInsertString(DCM_StudyDate, "20240102");
  ds->putAndInsertUint16(DCM_Rows, 2);
  ds->putAndInsertUint16(DCM_Columns, 2);
  ds->putAndInsertUint16(DCM_BitsAllocated, 8);
  ds->putAndInsertUint16(DCM_BitsStored, 8);
  ds->putAndInsertUint16(DCM_HighBit, 7);
  ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
  ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
  ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  const Uint8 pixels[4] = {1, 2, 3, 4};
  // Four bytes match Rows x Columns x one 8-bit sample.
  ds->putAndInsertUint8Array(DCM_PixelData, pixels, 4);
  return ds;
}

// Sends one C-MOVE response that echoes the request's message ID and SOP class, with the counts
// narrowed to DIC_US. The warning count is flagged but stays zero from the memset.
void SendMoveResponse(T_ASC_Association* assoc, T_ASC_PresentationContextID presId, T_DIMSE_C_MoveRQ& request,
                      uint16_t status, int remaining, int completed, DcmDataset* detail = nullptr, int failed = 0) {
  T_DIMSE_C_MoveRSP rsp;
  memset(&rsp, 0, sizeof rsp);
  rsp.MessageIDBeingRespondedTo = request.MessageID;
  OFStandard::strlcpy(rsp.AffectedSOPClassUID, request.AffectedSOPClassUID, sizeof rsp.AffectedSOPClassUID);
  rsp.DimseStatus = status;
  rsp.DataSetType = DIMSE_DATASET_NULL;
  rsp.opts = O_MOVE_AFFECTEDSOPCLASSUID | O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS | O_MOVE_NUMBEROFFAILEDSUBOPERATIONS |
             O_MOVE_NUMBEROFWARNINGSUBOPERATIONS;
  // Only pending responses carry the remaining count; final responses leave it out.
  if (status == STATUS_Pending) rsp.opts |= O_MOVE_NUMBEROFREMAININGSUBOPERATIONS;
  rsp.NumberOfRemainingSubOperations = static_cast<DIC_US>(remaining);
  rsp.NumberOfCompletedSubOperations = static_cast<DIC_US>(completed);
  rsp.NumberOfFailedSubOperations = static_cast<DIC_US>(failed);
  DIMSE_sendMoveResponse(assoc, presId, &request, &rsp, nullptr, detail);
}

}  // namespace

// The peer calls Serve for each incoming association, and because it both accepts and requests,
// ServeMove can use the same network to open sub-associations.
FakeMoveArchive::FakeMoveArchive(Options options)
    : options_(std::move(options)),
      peer_([this](T_ASC_Association* assoc, Seen& seen) { Serve(assoc, seen); }, NET_ACCEPTORREQUESTOR, 10) {}

// Returns the record of the first association the peer saw, or an empty Seen if none has arrived.
FakeMoveArchive::Seen FakeMoveArchive::Result() {
  const std::vector<Seen> all = peer_.Associations();
  return all.empty() ? Seen() : all.front();
}

void FakeMoveArchive::Serve(T_ASC_Association* assoc, Seen& seen) {
  // Later associations return here without accepting contexts or being acknowledged, so they
  // appear in the peer's list with an empty record.
  if (served_) return;
  served_ = true;
  const char* models[] = {
      UID_FINDStudyRootQueryRetrieveInformationModel, UID_FINDPatientRootQueryRetrieveInformationModel,
      UID_MOVEStudyRootQueryRetrieveInformationModel, UID_MOVEPatientRootQueryRetrieveInformationModel};
  const char* syntaxes[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
  // With acceptMoveContexts false, only the first two models (the FIND ones) are accepted, so a
  // C-MOVE has no context to arrive on.
  ASC_acceptContextsWithPreferredTransferSyntaxes(assoc->params, models, options_.acceptMoveContexts ? 4 : 2, syntaxes,
                                                  2);
  // If acknowledging fails, only the error is noted and no command is read.
  if (!testsupport::AcknowledgeRecorded(assoc, seen)) {
    seen.error = "acknowledge failed";
    return;
  }

  using testsupport::AssociationEnd;
  // Each C-MOVE is served fully, sub-association included, before the next command is read.
  const AssociationEnd end = peer_.ReceiveCommands(
      assoc, [&](T_ASC_PresentationContextID presId, T_DIMSE_Message& msg) -> std::optional<AssociationEnd> {
        // Any other command is noted and ends the loop.
        if (msg.CommandField != DIMSE_C_MOVE_RQ) {
          seen.error += "unexpected command; ";
          return AssociationEnd::Closed;
        }
        MoveSeen move;
        ServeMove(assoc, presId, &msg.msg.CMoveRQ, move);
        seen.moves.push_back(move);
        // Once ServeMove has set broken_, no further command is read, so the association is cut
        // below instead of released.
        if (broken_) return AssociationEnd::Closed;
        return std::nullopt;
      });
  seen.released = end == AssociationEnd::Released;
  if (broken_) {
    // breakByClose drops the connection without sending an A-ABORT; otherwise the abort goes out
    // first.
    if (!options_.breakByClose) ASC_abortAssociation(assoc);
    ASC_dropAssociation(assoc);
  } else {
    ASC_dropSCPAssociation(assoc, 5);
  }
}

void FakeMoveArchive::SendFinal(T_ASC_Association* assoc, unsigned char presId, T_DIMSE_C_MoveRQ& request,
                                MoveSeen& seen, int completed) {
  // A seen cancel overrides the configured final status with the cancel status.
  const uint16_t finalStatus =
      seen.cancelSeen ? STATUS_MOVE_Cancel_SubOperationsTerminatedDueToCancelIndication : options_.finalStatus;
  std::unique_ptr<DcmDataset> detail;
  // The error comment is sent in a detail dataset only when one is configured.
  if (!options_.finalErrorComment.empty()) {
    detail = std::make_unique<DcmDataset>();
    detail->putAndInsertString(DCM_ErrorComment, options_.finalErrorComment.c_str());
  }
  SendMoveResponse(assoc, presId, request, finalStatus, 0, completed, detail.get(), options_.failedSubOperations);
  // Stamped after sending, because the hold on the sub-association is measured from this time.
  seen.finalSent = std::chrono::steady_clock::now();
}

void FakeMoveArchive::ServeMove(T_ASC_Association* assoc, unsigned char presIdByte, void* requestPointer,
                                MoveSeen& seen) {
  T_ASC_PresentationContextID presId = presIdByte;
  // The cast relies on the caller passing the C-MOVE request taken from the received message, as
  // Serve does.
  T_DIMSE_C_MoveRQ& request = *static_cast<T_DIMSE_C_MoveRQ*>(requestPointer);
  seen.messageId = request.MessageID;
  seen.destination = request.MoveDestination;

  DcmDataset* identifier = nullptr;
  T_ASC_PresentationContextID dataPresId = 0;
  // The identifier may arrive on any context within 30. If receiving fails or yields nothing,
  // studyUid stays unset and the move still goes on.
  if (DIMSE_receiveDataSetInMemory(assoc, DIMSE_NONBLOCKING, 30, &dataPresId, &identifier, nullptr, nullptr).good() &&
      identifier) {
    OFString study;
    identifier->findAndGetOFString(DCM_StudyInstanceUID, study);
    seen.studyUid = study.c_str();
  }
  delete identifier;

  // An unknown destination gets the refused status with zero counts, and no sub-association is
  // opened.
  if (seen.destination != options_.knownDestination) {
    SendMoveResponse(assoc, presId, request, STATUS_MOVE_Refused_MoveDestinationUnknown, 0, 0);
    return;
  }

  // A value of 0 breaks before any response is sent; Serve then aborts or closes the main
  // association.
  if (options_.breakAfterPendings == 0) {
    broken_ = true;
    return;
  }

  // With no objects and no sub-association behaviour configured, the final response goes out at
  // once, and a negative claimedCompleted becomes 0.
  if (options_.objects == 0 && !options_.echoOnSub && !options_.badCommandOnSub && options_.rawDatasetOnSub.empty() &&
      options_.rawCommandOnSub.empty() && !options_.rawBytesOnSub && !options_.truncatedStoreOnSub) {
    SendFinal(assoc, presId, request, seen, std::max(options_.claimedCompleted, 0));
    return;
  }

  // rawSubRequest bypasses DIMSE. The bytes go over a plain connection to the destination port,
  // the PDU type of the first answer within 60 seconds is kept (0 if none), and the move is
  // reported failed.
  if (!options_.rawSubRequest.empty()) {
    rawpeer::Connection raw;
    uint8_t type = 0;
    std::string body;
    seen.rawSubAnswer = 0;
    if (raw.Connect(options_.destinationPort) && raw.Send(options_.rawSubRequest) &&
        raw.ReadPdu(type, body, testsupport::Seconds(60)))
      seen.rawSubAnswer = type;
    raw.Close();
    SendMoveResponse(assoc, presId, request, STATUS_MOVE_Failed_UnableToProcess, 0, 0);
    return;
  }

  // The sub-association to the move destination.
  T_ASC_Parameters* params = nullptr;
  ASC_createAssociationParameters(&params, ASC_DEFAULTMAXPDU);
  // The calling title is subCallingTitle and the called title is the requested move destination.
  ASC_setAPTitles(params, options_.subCallingTitle.c_str(), seen.destination.c_str(), nullptr);
  const std::string address = "127.0.0.1:" + std::to_string(options_.destinationPort);
  ASC_setPresentationAddresses(params, "localhost", address.c_str());
  std::vector<SubContext> contexts = options_.subContexts;
  // Without configured contexts, CT storage with both little-endian syntaxes and verification with
  // implicit little endian are proposed.
  if (contexts.empty())
    contexts = {{UID_CTImageStorage, {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax}},
                {UID_VerificationSOPClass, {UID_LittleEndianImplicitTransferSyntax}}};
  for (size_t i = 0; i < contexts.size(); ++i) {
    std::vector<const char*> ts;
    for (const std::string& t : contexts[i].transferSyntaxes) ts.push_back(t.c_str());
    // Presentation context IDs must be odd, so the contexts get IDs 1, 3, 5 and so on.
    ASC_addPresentationContext(params, static_cast<T_ASC_PresentationContextID>(1 + 2 * i),
                               contexts[i].abstractSyntax.c_str(), ts.data(), static_cast<int>(ts.size()));
  }
  // These hooks let a test act just before the request and right after the destination answers,
  // whether or not it accepted.
  if (options_.beforeSubAssociation) options_.beforeSubAssociation();
  T_ASC_Association* sub = nullptr;
  OFCondition cond = ASC_requestAssociation(peer_.network(), params, &sub);
  if (options_.afterSubAssociationRequest) options_.afterSubAssociationRequest();
  if (cond.bad()) {
    // A failed request may or may not have created an association. If it did, destroying the
    // association releases its parameters; otherwise the parameters are freed directly.
    if (sub)
      ASC_destroyAssociation(&sub);
    else
      ASC_destroyAssociationParameters(&params);
    SendMoveResponse(assoc, presId, request, STATUS_MOVE_Failed_UnableToProcess, 0, 0);
    return;
  }
  seen.subAssociationAcknowledged = true;
  // Each proposed context's outcome is recorded, with the transfer syntax only where it was
  // accepted.
  for (int i = 0; i < ASC_countPresentationContexts(sub->params); ++i) {
    T_ASC_PresentationContext pc;
    ASC_getPresentationContext(sub->params, i, &pc);
    SubContextResult r;
    r.abstractSyntax = pc.abstractSyntax;
    r.accepted = pc.resultReason == ASC_P_ACCEPTANCE;
    r.result = pc.resultReason;
    if (r.accepted) r.transferSyntax = pc.acceptedTransferSyntax;
    seen.contexts.push_back(r);
  }

  bool subAlive = true;
  // Marks the sub-association gone after any failed call and notes whether a peer abort caused it.
  // Every later step checks subAlive and skips once it is false.
  auto subGone = [&](const OFCondition& c) {
    if (c.bad()) {
      seen.subEndedByPeerAbort = c == DUL_PEERABORTEDASSOCIATION;
      subAlive = false;
    }
  };

  if (options_.echoOnSub) {
    DIC_US status = 0;
    DcmDataset* detail = nullptr;
    cond = DIMSE_echoUser(sub, sub->nextMsgID++, DIMSE_NONBLOCKING, 30, &status, &detail);
    delete detail;
    // The echo status is kept only when the round trip succeeded.
    if (cond.good()) seen.echoStatus = status;
    subGone(cond);
  }

  // If the destination did not accept CT storage, storeId is 0, so no images are sent and the raw
  // steps that need storeId are skipped.
  const T_ASC_PresentationContextID storeId = ASC_findAcceptedPresentationContextID(sub, UID_CTImageStorage);
  const int objects = storeId ? options_.objects : 0;
  // The move's message ID numbers the study, so separate moves on one association get distinct
  // UIDs.
  const int moveNumber = static_cast<int>(request.MessageID);
  // After each store, a pending response reports objects - i remaining and i completed; with 3
  // objects the pendings read 2/1, 1/2 and 0/3. The count reflects attempts, not successful
  // stores.
  for (int i = 1; subAlive && i <= objects; ++i) {
    std::unique_ptr<DcmDataset> image = MakeImage(options_.uidRoot, moveNumber, i);
    T_DIMSE_C_StoreRQ store;
    memset(&store, 0, sizeof store);
    store.MessageID = sub->nextMsgID++;
    OFStandard::strlcpy(store.AffectedSOPClassUID, UID_CTImageStorage, sizeof store.AffectedSOPClassUID);
    OFString instance;
    image->findAndGetOFString(DCM_SOPInstanceUID, instance);
    OFStandard::strlcpy(store.AffectedSOPInstanceUID, instance.c_str(), sizeof store.AffectedSOPInstanceUID);
    store.DataSetType = DIMSE_DATASET_PRESENT;
    store.Priority = DIMSE_PRIORITY_MEDIUM;
    store.opts = O_STORE_MOVEORIGINATORAETITLE | O_STORE_MOVEORIGINATORID;
    OFStandard::strlcpy(store.MoveOriginatorApplicationEntityTitle, seen.destination.c_str(),
                        sizeof store.MoveOriginatorApplicationEntityTitle);
    // The store names the C-MOVE's message ID as its move originator ID.
    store.MoveOriginatorID = request.MessageID;
    T_DIMSE_C_StoreRSP rsp;
    memset(&rsp, 0, sizeof rsp);
    DcmDataset* detail = nullptr;
    cond = DIMSE_storeUser(sub, storeId, &store, nullptr, image.get(), nullptr, nullptr, DIMSE_NONBLOCKING, 30, &rsp,
                           &detail);
    delete detail;
    // Only stores that got an answer add a status, so storeStatuses can be shorter than objects.
    if (cond.good()) seen.storeStatuses.push_back(rsp.DimseStatus);
    subGone(cond);
    SendMoveResponse(assoc, presId, request, STATUS_Pending, objects - i, i);
    // Breaking here follows the i-th pending response, and no final move response is sent
    // afterwards.
    if (i == options_.breakAfterPendings) {
      broken_ = true;
      break;
    }
    // Only after the first image does it wait up to 10 for a C-CANCEL. Any other command read here
    // is discarded, while a cancel stops the sending so that SendFinal reports the cancel status.
    if (i == 1 && options_.waitForCancel) {
      T_ASC_PresentationContextID cancelPresId = 0;
      T_DIMSE_Message msg;
      if (DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 10, &cancelPresId, &msg, nullptr).good() &&
          msg.CommandField == DIMSE_C_CANCEL_RQ) {
        seen.cancelSeen = true;
        seen.cancelMessageId = msg.msg.CCancelRQ.MessageIDBeingRespondedTo;
        break;
      }
    }
  }

  // The receiver's answer to what was sent raw: a store response's status is noted.
  auto takeStoreAnswer = [&] {
    T_ASC_PresentationContextID answeredOn = 0;
    T_DIMSE_Message msg;
    // This assigns the outer cond, which is not read again after this point.
    cond = DIMSE_receiveCommand(sub, DIMSE_NONBLOCKING, 30, &answeredOn, &msg, nullptr);
    if (cond.good() && msg.CommandField == DIMSE_C_STORE_RSP)
      seen.storeStatuses.push_back(msg.msg.CStoreRSP.DimseStatus);
    subGone(cond);
  };

  // A valid store command is sent with a caller-given raw dataset under instance root.999, and the
  // status of the answer is noted.
  if (subAlive && storeId && !options_.rawDatasetOnSub.empty()) {
    const std::string instance = options_.uidRoot + ".999";
    const uint16_t messageId = sub->nextMsgID++;
    if (!rawpeer::SendRawMessage(sub, storeId, rawpeer::StoreCommand(messageId, UID_CTImageStorage, instance),
                                 options_.rawDatasetOnSub)) {
      subAlive = false;
    } else {
      takeStoreAnswer();
    }
  }

  if (subAlive && storeId && !options_.rawCommandOnSub.empty()) {
    // The raw command is sent without a dataset, and whatever comes back is read only to learn
    // whether the sub-association survived.
    if (!rawpeer::SendRawMessage(sub, storeId, options_.rawCommandOnSub, "")) {
      subAlive = false;
    } else {
      T_ASC_PresentationContextID answeredOn = 0;
      T_DIMSE_Message msg;
      subGone(DIMSE_receiveCommand(sub, DIMSE_NONBLOCKING, 30, &answeredOn, &msg, nullptr));
    }
  }

  if (subAlive && storeId && options_.rawBytesOnSub) {
    // Sixteen message IDs are reserved for the callback's bytes, which are built from the store
    // context and the first ID; rawBytesAnswers answers are then collected.
    const uint16_t messageId = sub->nextMsgID;
    sub->nextMsgID += 16;
    if (!rawpeer::SendRawBytes(sub, options_.rawBytesOnSub(storeId, messageId))) {
      subAlive = false;
    } else {
      for (int i = 0; subAlive && i < options_.rawBytesAnswers; ++i) takeStoreAnswer();
    }
  }

  // Half of an encoded dataset is sent under instance root.998, then the sub-association is
  // aborted without waiting for an answer, leaving the receiver with an incomplete store.
  if (subAlive && storeId && options_.truncatedStoreOnSub) {
    const std::string instance = options_.uidRoot + ".998";
    const std::string dataset = rawpeer::Dataset(rawpeer::Syntax::ExplicitLittle, UID_CTImageStorage, instance);
    rawpeer::SendRawMessage(sub, storeId, rawpeer::StoreCommand(sub->nextMsgID++, UID_CTImageStorage, instance),
                            dataset.substr(0, dataset.size() / 2), 16000, true);
    ASC_abortAssociation(sub);
    subAlive = false;
  }

  if (subAlive && options_.badCommandOnSub) {
    // A response where the storage provider expects requests.
    T_DIMSE_C_EchoRQ echo;
    memset(&echo, 0, sizeof echo);
    echo.MessageID = 4711;
    OFStandard::strlcpy(echo.AffectedSOPClassUID, UID_VerificationSOPClass, sizeof echo.AffectedSOPClassUID);
    echo.DataSetType = DIMSE_DATASET_NULL;
    // If verification was not accepted, this ID is 0.
    const T_ASC_PresentationContextID echoId = ASC_findAcceptedPresentationContextID(sub, UID_VerificationSOPClass);
    DIMSE_sendEchoResponse(sub, echoId, &echo, STATUS_Success, nullptr);
    // The move client answers it with an abort.
    T_ASC_PresentationContextID ignored = 0;
    T_DIMSE_Message msg;
    subGone(DIMSE_receiveCommand(sub, DIMSE_NONBLOCKING, 30, &ignored, &msg, nullptr));
  }

  // After a break, no final response is sent; the sub-association is released if still up, then
  // dropped and freed.
  if (broken_) {
    if (subAlive) ASC_releaseAssociation(sub);
    seen.subEnded = std::chrono::steady_clock::now();
    ASC_dropAssociation(sub);
    ASC_destroyAssociation(&sub);
    return;
  }

  // A non-negative claimedCompleted overrides the count of answered stores in the final response.
  const int completed =
      options_.claimedCompleted >= 0 ? options_.claimedCompleted : static_cast<int>(seen.storeStatuses.size());
  // The raw response wraps the command in rawResponseCommandNesting levels of nested sequences and
  // adds rawResponseIdentifier when it is set. It is either the final response with finalStatus,
  // or an extra pending response before the normal final.
  if (options_.rawResponseCommandNesting > 0 || !options_.rawResponseIdentifier.empty()) {
    const uint16_t status = options_.rawResponseIsFinal ? options_.finalStatus : STATUS_Pending;
    const std::string command = rawpeer::WithNestedSequences(
        rawpeer::MoveResponseCommand(request.MessageID, request.AffectedSOPClassUID, status,
                                     !options_.rawResponseIdentifier.empty(), 0, static_cast<uint16_t>(completed)),
        options_.rawResponseCommandNesting);
    rawpeer::SendRawMessage(assoc, presId, command, options_.rawResponseIdentifier);
    if (options_.rawResponseIsFinal) seen.finalSent = std::chrono::steady_clock::now();
  }
  // When the raw response was the final one, no normal final follows, and finalSent refers to the
  // raw response.
  if (!options_.rawResponseIsFinal) SendFinal(assoc, presId, request, seen, completed);

  if (subAlive) {
    // Anything arriving on the sub-association while it is held open (an abort) ends the hold.
    const auto until = seen.finalSent + options_.holdAfterFinal;
    // Polls in one-unit waits until holdAfterFinal has passed since the final response; a failed
    // receive ends the hold early.
    while (subAlive && std::chrono::steady_clock::now() < until) {
      if (ASC_dataWaiting(sub, 1)) {
        T_ASC_PresentationContextID ignored = 0;
        T_DIMSE_Message msg;
        subGone(DIMSE_receiveCommand(sub, DIMSE_NONBLOCKING, 1, &ignored, &msg, nullptr));
      }
    }
  }
  if (subAlive) {
    // abortSubInsteadOfRelease ends the sub-association with an A-ABORT instead of a release.
    if (options_.abortSubInsteadOfRelease)
      ASC_abortAssociation(sub);
    else
      ASC_releaseAssociation(sub);
  }
  // Stamped before the drop, so tests can compare it with finalSent.
  seen.subEnded = std::chrono::steady_clock::now();
  ASC_dropAssociation(sub);
  ASC_destroyAssociation(&sub);
}

// Builds a command line aimed at the archive's port for a study-level move with -aec FAKE and
// study UID 1.2.3.4. The extra arguments are appended in order after the built-in ones.
std::vector<std::string> FakeMoveArgs(const FakeMoveArchive& archive, std::vector<std::string> extra) {
  std::vector<std::string> args{"DMOVESCU",
                                "127.0.0.1",
                                std::to_string(archive.port()),
                                "--study",
                                "-aec",
                                "FAKE",
                                "-k",
                                "0008,0052=STUDY",
                                "-k",
                                "0020,000d=1.2.3.4"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}
