#include "move_receiver.h"

#include <cstring>
#include <vector>

#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/diutil.h"
#include "association_acceptor.h"
#include "dimse_responses.h"
#include "identity.h"
#include "move_transport.h"
#include "output.h"
#include "pdu_size.h"
#include "temporary_file.h"

namespace {

// The object store's options: the receiver's storage with the move client's verbose output and DIMSE
// parameters, with which every received object is read.
StorageOptions ReceiverStorage(StorageOptions storage, const ClientSettings& client) {
  storage.verbose = client.verbose;
  storage.blockMode = client.dimseBlockMode;
  storage.dimseTimeout = client.dimseTimeout;
  return storage;
}

}  // namespace

MoveReceiver::MoveReceiver(const MoveReceiverSettings& settings, const ClientSettings& client)
    : settings_(settings),
      client_(client),
      store_(ReceiverStorage(settings.storage, client)),
      lastActivity_(std::chrono::steady_clock::now()) {
  // Hidden files of a receiver that was ended while it wrote (where files cannot be made unnamed)
  // would stay for good in the directory it writes in: they go before this one writes there.
  if (!settings.storage.ignore) RemoveAbandonedTemporaryFiles(settings.storage.outputDirectory);
}

void MoveReceiver::HandleSubOperation(void* callerData, T_ASC_Network* network, T_ASC_Association** subAssociation) {
  auto* receiver = static_cast<MoveReceiver*>(callerData);
  if (receiver == nullptr || network == nullptr || subAssociation == nullptr) return;
  if (*subAssociation == nullptr)
    receiver->AdmitSubAssociation(network, subAssociation);
  else
    receiver->ServeSubAssociation(subAssociation);
  receiver->open_ = *subAssociation;
}

SubStoreTally MoveReceiver::EndOfMove() {
  if (open_ != nullptr) {
    ASC_abortAssociation(open_);
    Discard(&open_);
    ++tally_.lost;
  }
  const SubStoreTally ended = tally_;
  tally_ = SubStoreTally();
  return ended;
}

bool MoveReceiver::Bounded() const { return client_.dimseBlockMode == DIMSE_NONBLOCKING && client_.dimseTimeout > 0; }

void MoveReceiver::Discard(T_ASC_Association** slot) {
  if (*slot == nullptr) return;
  ASC_dropAssociation(*slot);
  ASC_destroyAssociation(slot);
  *slot = nullptr;
}

OFCondition MoveReceiver::AdmitSubAssociation(T_ASC_Network* network, T_ASC_Association** slot) {
  // The network's ACSE timeout bounds the wait for the request of an accepted connection.
  OFCondition cond = ASC_receiveAssociation(network, slot, static_cast<int>(client_.pduSize));
  if (const int shortage = descriptorWait_.After(cond)) {
    Discard(slot);
    const auto now = std::chrono::steady_clock::now();
    if (descriptorWait_.Began()) {
      PrintProgramMessage("Cannot accept a sub-association: %s; waiting for a free descriptor", strerror(shortage));
      shortageSince_ = now;
    }
    if (Bounded() && now - shortageSince_ >= std::chrono::seconds(client_.dimseTimeout))
      StopListening(network);
    else
      descriptorWait_.Pause();
    return cond;
  }
  if (cond.good() && *slot != nullptr) {
    char calling[DIC_AE_LEN + 1] = "";
    char called[DIC_AE_LEN + 1] = "";
    ASC_getAPTitles((*slot)->params, calling, sizeof calling, called, sizeof called, NULL, 0);
    const bool titles = IsValidAETitle(calling) && IsValidAETitle(called);
    if (!titles || !PeerMaxPDUUsable((*slot)->params->theirMaxPDUReceiveSize)) {
      // Not AE titles at all, or a peer the toolkit cannot send to: the sub-association is
      // rejected as the store server rejects it.
      T_ASC_RejectParameters rej = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                    titles                    ? ASC_REASON_SU_NOREASON
                                    : IsValidAETitle(calling) ? ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED
                                                              : ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED};
      ASC_rejectAssociation(*slot, &rej);
      Discard(slot);
      lastActivity_ = std::chrono::steady_clock::now();
      return EC_IllegalParameter;
    }
    std::vector<const char*> syntaxes = PreferenceList(settings_.preference);
    const char* verification[] = {UID_VerificationSOPClass};
    cond = ASC_acceptContextsWithPreferredTransferSyntaxes((*slot)->params, verification, 1, syntaxes.data(),
                                                           static_cast<int>(syntaxes.size()));
    if (cond.good())
      cond = ASC_acceptContextsWithPreferredTransferSyntaxes((*slot)->params, dcmAllStorageSOPClassUIDs,
                                                             numberOfDcmAllStorageSOPClassUIDs, syntaxes.data(),
                                                             static_cast<int>(syntaxes.size()));
    if (cond.good()) {
      ApplyImplementationIdentity((*slot)->params);
      cond = ASC_acknowledgeAssociation(*slot);
    }
  }
  if (cond.bad()) Discard(slot);
  lastActivity_ = std::chrono::steady_clock::now();
  return cond;
}

OFCondition MoveReceiver::ServeSubAssociation(T_ASC_Association** slot) {
  OFCondition cond = EC_Normal;
  bool silent = false;  // ended for its silence, not for what came
  if (!ASC_dataWaiting(*slot, kDataWaitSeconds)) {
    // With a DIMSE timeout, a sub-association that stays silent longer than that is a DIMSE
    // timeout like any other; without one the archive decides when it ends.
    if (!Bounded() || std::chrono::steady_clock::now() - lastActivity_ < std::chrono::seconds(client_.dimseTimeout))
      return DIMSE_NODATAAVAILABLE;
    cond = DIMSE_NODATAAVAILABLE;
    silent = true;
  } else {
    lastActivity_ = std::chrono::steady_clock::now();
    T_ASC_PresentationContextID presId = 0;
    T_DIMSE_Message message;
    // A status detail on a request means nothing to a receiver: it is dropped.
    ReceivedDataset statusDetail;
    cond = DIMSE_receiveCommand(*slot, client_.dimseBlockMode, client_.dimseTimeout, &presId, &message,
                                DatasetSlot(statusDetail));
    if (cond.good()) {
      switch (message.CommandField) {
        case DIMSE_C_STORE_RQ: {
          // A store that failed before its answer went out breaks the sub-association off (below).
          const uint64_t storedBefore = store_.StoredCount();
          cond = store_.StoreObject(*slot, message.msg.CStoreRQ, presId);
          if (cond.good()) ++(store_.StoredCount() > storedBefore ? tally_.stored : tally_.refused);
          break;
        }
        case DIMSE_C_ECHO_RQ:
          cond = store_.AnswerEcho(*slot, message.msg.CEchoRQ, presId);
          break;
        default:
          cond = DIMSE_BADCOMMANDTYPE;
          break;
      }
    }
    lastActivity_ = std::chrono::steady_clock::now();
  }

  if (cond == DUL_PEERREQUESTEDRELEASE) {
    cond = ASC_acknowledgeRelease(*slot);
    ASC_dropSCPAssociation(*slot);
    ASC_destroyAssociation(slot);
    *slot = nullptr;
    return cond;
  }
  if (cond == DUL_PEERABORTEDASSOCIATION) {
    Discard(slot);
    ++tally_.lost;
    return cond;
  }
  if (cond.bad()) {
    if (!silent) ++tally_.lost;
    PrintProgramMessage("DIMSE Failure (aborting sub-association):\n\n");
    PrintConditionLine(cond);
    cond = ASC_abortAssociation(*slot);
    // Whether or not the abort went out, the sub-association is over: keeping it in the slot
    // would have it read again (and fail a second time) before the move could end.
    Discard(slot);
  }
  return cond;
}
