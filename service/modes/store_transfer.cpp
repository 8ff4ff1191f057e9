#include "store_transfer.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/diutil.h"

#include "buffered_transport.h"
#include "dataset_dump.h"
#include "dimse_responses.h"
#include "invent_identity.h"
#include "output.h"

namespace {

const char* OrNull(const char* text) { return text ? text : "(null)"; }

bool IsSuccessOrWarning(Uint16 status) { return status == STATUS_Success || (status >= 0xB000 && status <= 0xBFFF); }

// Values up to this size are read with the rest of the file, larger ones when they go out, as the
// PDUs that carry them are made: the first PDU of a large object leaves after its small values
// are read, not after the whole object, and the peer works on it while the rest is read.
constexpr Uint32 kReadWithTheFile = 64 * 1024;

StoreTransfer::LoadedFile LoadForSending(const std::string& fileName) {
  StoreTransfer::LoadedFile loaded;
  loaded.name = fileName;
  loaded.file = std::make_unique<DcmFileFormat>();
  loaded.cond = loaded.file->loadFile(fileName.c_str(), EXS_Unknown, EGL_noChange, kReadWithTheFile, ERM_autoDetect);
  return loaded;
}

// Progress marks of one C-STORE; flushed after each so a watcher sees the data go out.
void ShowSendProgress(const T_DIMSE_StoreProgress* progress) {
  switch (progress->state) {
    case DIMSE_StoreBegin:
      fputs("XMIT:", stdout);
      break;
    case DIMSE_StoreEnd:
      fputs(kLineEnd, stdout);
      break;
    default:
      fputc('.', stdout);
      break;
  }
  fflush(stdout);
}

void PrintStoreResponse(const T_DIMSE_C_StoreRSP& rsp) {
  PrintOut("C-Store RSP: MsgID: %d [Status=%s]\n", rsp.MessageIDBeingRespondedTo,
           DU_cstoreStatusString(rsp.DimseStatus));
  if (rsp.opts & O_STORE_AFFECTEDSOPCLASSUID)
    PrintOut("  AffectedSOPClassUID: =%s\n", OrNull(dcmFindNameOfUID(rsp.AffectedSOPClassUID)));
  if (rsp.opts & O_STORE_AFFECTEDSOPINSTANCEUID)
    PrintOut("  AffectedSOPInstanceUID: %s\n", EscapeControlCharacters(rsp.AffectedSOPInstanceUID).c_str());
  PrintOut("  Data Set: %s\n", rsp.DataSetType == DIMSE_DATASET_NULL ? "Not Present" : "Present");
}

}  // namespace

// What the toolkit's progress callback needs of the store in progress.
struct StoreTransfer::SendProgress {
  StoreTransfer* transfer;
  T_ASC_Association* assoc;

  static void Callback(void* data, T_DIMSE_StoreProgress* progress, T_DIMSE_C_StoreRQ*) {
    auto* self = static_cast<SendProgress*>(data);
    if (self->transfer->settings_.verbose) ShowSendProgress(progress);
    // The whole request has been handed to the connection; the toolkit waits for the answer next.
    if (progress->state == DIMSE_StoreEnd) self->transfer->WhileTheAnswerComes(self->assoc);
  }
};

StoreTransfer::StoreTransfer(const TransferSettings& settings) : settings_(settings) {}
StoreTransfer::~StoreTransfer() = default;

void StoreTransfer::WhileTheAnswerComes(T_ASC_Association* assoc) {
  ahead_ = LoadedFile();
  if (nextAttempt_.empty()) return;
  // The end of the request may still wait in the connection's buffer: the peer needs it first.
  // A failed send shows when the toolkit reads the answer.
  if (!SendGatheredWrites(assoc)) return;
  ahead_ = LoadForSending(nextAttempt_);
}

std::vector<AcceptedContext> AcceptedContexts(T_ASC_Parameters* params) {
  std::vector<AcceptedContext> accepted;
  const int count = ASC_countPresentationContexts(params);
  for (int i = 0; i < count; ++i) {
    T_ASC_PresentationContext pc;
    if (ASC_getPresentationContext(params, i, &pc).bad()) continue;
    if (pc.resultReason != ASC_P_ACCEPTANCE) continue;
    accepted.push_back({pc.presentationContextID, pc.abstractSyntax, pc.acceptedTransferSyntax});
  }
  return accepted;
}

T_ASC_PresentationContextID ChooseStoreContext(const std::vector<AcceptedContext>& accepted,
                                               const std::string& sopClassUID, E_TransferSyntax fileSyntax) {
  const DcmXfer fileXfer(fileSyntax);
  const bool known = fileSyntax != EXS_Unknown && fileXfer.getXfer() != EXS_Unknown;
  const std::string fileXferUid = known ? fileXfer.getXferID() : "";
  T_ASC_PresentationContextID sameSyntax = 0, explicitVR = 0, implicitVR = 0, any = 0;
  for (const AcceptedContext& pc : accepted) {
    if (sopClassUID != pc.abstractSyntax) continue;
    const std::string& syntax = pc.transferSyntax;
    if (!any) any = pc.id;
    if (!sameSyntax && known && syntax == fileXferUid) sameSyntax = pc.id;
    if (!explicitVR &&
        (syntax == UID_LittleEndianExplicitTransferSyntax || syntax == UID_BigEndianExplicitTransferSyntax))
      explicitVR = pc.id;
    if (!implicitVR && syntax == UID_LittleEndianImplicitTransferSyntax) implicitVR = pc.id;
  }
  if (!known) return any;
  if (sameSyntax) return sameSyntax;
  if (explicitVR) return explicitVR;
  if (implicitVR) return implicitVR;
  return any;
}

T_ASC_PresentationContextID ChooseStoreContext(T_ASC_Parameters* params, const std::string& sopClassUID,
                                               E_TransferSyntax fileSyntax) {
  return ChooseStoreContext(AcceptedContexts(params), sopClassUID, fileSyntax);
}

std::string SopClassLabel(const std::string& sopClassUID) {
  if (const char* modality = dcmSOPClassUIDToModality(sopClassUID.c_str())) return modality;
  if (const char* name = dcmFindNameOfUID(sopClassUID.c_str())) return name;
  return "unknown SOP class";
}

int StoreClientExitCode(bool lastStoreFailed, uint16_t lastResponseStatus) {
  if (!lastStoreFailed) return 0;
  // A failure status below 0100H has no high byte; it must not read as success.
  const int highByte = lastResponseStatus >> 8;
  return highByte == 0 ? 255 : highByte;
}

OFCondition StoreTransfer::SendFileRepeated(T_ASC_Association* assoc, const std::string& fileName,
                                            const std::string& nextFile) {
  OFCondition cond = EC_Normal;
  uint32_t remaining = settings_.repeatCount;
  // A failed attempt in a normal exchange stops all further sending without ending the association.
  while (cond.good() && remaining-- > 0 && !lastStoreFailed_) {
    nextAttempt_ = remaining > 0 ? fileName : nextFile;
    cond = SendOneFile(assoc, fileName);
  }
  nextAttempt_.clear();
  return cond;
}

OFCondition StoreTransfer::SendOneFile(T_ASC_Association* assoc, const std::string& fileName) {
  const DIC_US msgId = assoc->nextMsgID++;
  lastStoreFailed_ = true;

  if (settings_.verbose) {
    PrintOut("--------------------------\n");
    PrintOut("Sending file: %s\n", fileName.c_str());
  }

  LoadedFile loaded;
  if (ahead_.file && ahead_.name == fileName) {
    loaded = std::move(ahead_);
    ++loadedAhead_;
  } else {
    loaded = LoadForSending(fileName);
  }
  ahead_ = LoadedFile();
  OFCondition cond = loaded.cond;
  if (cond.bad()) {
    PrintProgramMessage("Bad DICOM file: %s: %s", fileName.c_str(), cond.text());
    return cond;
  }
  DcmDataset* dataset = loaded.file->getDataset();

  if (settings_.invent) {
    if (!inventor_) inventor_ = std::make_unique<IdentityInventor>(settings_.invention);
    inventor_->Invent(dataset);
  }

  DIC_UI sopClass, sopInstance;
  if (!DU_findSOPClassAndInstanceInDataSet(dataset, sopClass, sizeof sopClass, sopInstance, sizeof sopInstance,
                                           settings_.uidPadding)) {
    PrintProgramMessage("No SOP Class & Instance UIDs in file: %s", fileName.c_str());
    return DIMSE_BADDATA;
  }

  const E_TransferSyntax fileSyntax = dataset->getOriginalXfer();
  if (contextsOf_ != assoc) {
    accepted_ = AcceptedContexts(assoc->params);
    contextsOf_ = assoc;
  }
  const T_ASC_PresentationContextID presId = ChooseStoreContext(accepted_, sopClass, fileSyntax);
  if (presId == 0) {
    PrintProgramMessage("No presentation context for: (%s) %s", SopClassLabel(sopClass).c_str(), sopClass);
    return DIMSE_NOVALIDPRESENTATIONCONTEXTID;
  }

  if (settings_.verbose) {
    T_ASC_PresentationContext pc;
    ASC_findAcceptedPresentationContext(assoc->params, presId, &pc);
    const DcmXfer fileXfer(fileSyntax);
    PrintOut("Transfer: %s -> %s\n", OrNull(dcmFindNameOfUID(fileXfer.getXferID())),
             OrNull(dcmFindNameOfUID(pc.acceptedTransferSyntax)));
  }

  T_DIMSE_C_StoreRQ req;
  memset(&req, 0, sizeof req);
  req.MessageID = msgId;
  OFStandard::strlcpy(req.AffectedSOPClassUID, sopClass, sizeof req.AffectedSOPClassUID);
  OFStandard::strlcpy(req.AffectedSOPInstanceUID, sopInstance, sizeof req.AffectedSOPInstanceUID);
  req.DataSetType = DIMSE_DATASET_PRESENT;
  req.Priority = DIMSE_PRIORITY_LOW;

  if (settings_.verbose) PrintOut("Store SCU RQ: MsgID %d, (%s)\n", msgId, OrNull(dcmSOPClassUIDToModality(sopClass)));

  struct stat st;
  const long fileSize = stat(fileName.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;

  T_DIMSE_C_StoreRSP rsp;
  memset(&rsp, 0, sizeof rsp);
  ReceivedDataset detail;
  SendProgress progress{this, assoc};
  cond = DIMSE_storeUser(assoc, presId, &req, nullptr, dataset, SendProgress::Callback, &progress, settings_.blockMode,
                         settings_.dimseTimeout, &rsp, DatasetSlot(detail), nullptr, fileSize);
  // The response record is filled only when a response arrived; it then answers our message ID.
  const bool responded = cond.good();

  if (cond.good() && IsSuccessOrWarning(rsp.DimseStatus)) lastStoreFailed_ = false;
  lastResponseStatus_ = responded ? rsp.DimseStatus : 0;

  if (cond.good()) {
    if (settings_.verbose) PrintStoreResponse(rsp);
  } else {
    PrintProgramMessage("Store Failed, file: %s:", fileName.c_str());
    PrintConditionLine(cond);
  }
  if (detail) {
    PrintOut("  Status Detail:\n");
    WriteOut(DatasetDump(*detail));
  }
  return cond;
}
