// The "DMOVESCU" mode: one association to an archive, one C-MOVE request per query (each query
// file, or the keys alone), the move destination named by --move or else our own calling title.
// With a receive port the program is also a storage provider for the archive's sub-associations
// (move_receiver.cpp), served on this thread inside the toolkit's C-MOVE call.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/diutil.h"
#include "dcmtk/dcmnet/dimse.h"
#include "client_association.h"
#include "client_options.h"
#include "dataset_dump.h"
#include "dimse_responses.h"
#include "message_failure.h"
#include "modes.h"
#include "move_options.h"
#include "move_receiver.h"
#include "move_status.h"
#include "move_transport.h"
#include "options.h"
#include "output.h"
#include "query_keys.h"
#include "service_run.h"
#include "status_detail.h"
#include "storage.h"
#include "transfer_syntax_preference.h"
#include "write_options.h"

namespace {

// Handed to the response handler so that a cancel goes out on the request's own context; it keeps
// the last pending response, whose counts tell how far a move got that never saw its final one.
struct MoveRequestContext {
  T_ASC_Association* association = nullptr;
  T_ASC_PresentationContextID presentationContextId = 0;
  const MoveSettings* settings = nullptr;
  bool pendingSeen = false;
  T_DIMSE_C_MoveRSP lastPending{};
};

OFCondition AddMoveContext(T_ASC_Parameters* params, T_ASC_PresentationContextID id, const char* abstractSyntax,
                           const std::vector<const char*>& syntaxes) {
  std::vector<const char*> list(syntaxes);  // the toolkit takes a modifiable array
  return ASC_addPresentationContext(params, id, abstractSyntax, list.data(), static_cast<int>(list.size()));
}

void OnMoveResponse(void* callerData, T_DIMSE_C_MoveRQ* request, int responseCount, T_DIMSE_C_MoveRSP* response) {
  auto* context = static_cast<MoveRequestContext*>(callerData);
  context->pendingSeen = true;
  context->lastPending = *response;
  const bool verbose = context->settings->client.verbose;
  if (verbose) {
    PrintOut("Move Response %d: ", responseCount);
    WriteOut(MoveResponseDump(*response));
  }
  CancelAfterResponse(context->association, context->presentationContextId, request->MessageID, responseCount,
                      context->settings->cancelAfter, verbose);
}

class MoveRun {
 public:
  MoveRun(MoveSettings& settings, T_ASC_Association* association, T_ASC_Network* network)
      : settings_(settings), association_(association), network_(network) {
    if (settings_.receivePort != 0) receiver_ = std::make_unique<MoveReceiver>(settings_.receiver, settings_.client);
  }

  // Whether a move was sent that did not complete (its final status, or none; for a move to
  // ourselves also what the receiver got).
  bool AnyIncomplete() const { return anyIncomplete_; }

  // Every query in order; the next file only while the previous one's requests all worked.
  OFCondition SendAll() {
    if (settings_.queryFiles.empty()) return RunMoveRepeats(nullptr);
    OFCondition outcome = EC_Normal;
    for (const std::string& file : settings_.queryFiles) {
      outcome = RunMoveRepeats(&file);
      if (outcome != EC_Normal) break;
    }
    return outcome;
  }

 private:
  OFCondition RunMoveRepeats(const std::string* queryFile) {
    OFCondition outcome = EC_Normal;
    for (uint32_t sent = 0; outcome.good() && sent < settings_.client.repeatCount; ++sent)
      outcome = SendMoveQuery(queryFile);
    return outcome;
  }

  OFCondition SendMoveQuery(const std::string* queryFile) {
    const DIC_US messageId = association_->nextMsgID++;
    if (settings_.client.verbose) {
      PrintOut("================================\n");
      if (queryFile)
        PrintOut("Sending query file: %s\n", queryFile->c_str());
      else
        PrintOut("Sending query\n");
    }

    DcmFileFormat file;
    DcmDataset emptyQuery;
    DcmDataset* query = &emptyQuery;
    if (queryFile) {
      OFCondition cond = file.loadFile(queryFile->c_str(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect);
      if (cond.bad()) {
        PrintProgramMessage("Bad DICOM file: %s: %s", queryFile->c_str(), cond.text());
        return DIMSE_BADDATA;
      }
      query = file.getDataset();
    }
    OFCondition keysApplied = ApplyQueryKeys(settings_.keys, *query);
    if (keysApplied.bad()) {
      PrintProgramMessage("Cannot send query file: %s: %s", queryFile ? queryFile->c_str() : "", keysApplied.text());
      return keysApplied;
    }

    const T_ASC_PresentationContextID presId =
        ASC_findAcceptedPresentationContextID(association_, settings_.model.moveClass);
    if (presId == 0) return DIMSE_NOVALIDPRESENTATIONCONTEXTID;

    if (settings_.client.verbose) {
      PrintOut("Move SCU RQ: MsgID %d\n", messageId);
      PrintOut("Request:\n");
      WriteOut(DatasetDump(*query));
    }

    T_DIMSE_C_MoveRQ request;
    memset(&request, 0, sizeof request);
    request.MessageID = messageId;
    OFStandard::strlcpy(request.AffectedSOPClassUID, settings_.model.moveClass, sizeof request.AffectedSOPClassUID);
    request.Priority = DIMSE_PRIORITY_MEDIUM;
    request.DataSetType = DIMSE_DATASET_PRESENT;
    // Our calling title as the association carries it.
    DIC_AE calling = {0};
    ASC_getAPTitles(association_->params, calling, sizeof calling, nullptr, 0, nullptr, 0);
    OFStandard::strlcpy(request.MoveDestination,
                        settings_.moveDestinationGiven ? settings_.moveDestination.c_str() : calling,
                        sizeof request.MoveDestination);
    // With a receive port and our own title as the destination, the objects are to come here: the
    // archive's counts alone cannot tell whether they did (it may count refused or lost objects
    // as done, or have sent them to wherever it thinks we are). Another title may name another
    // program, whose objects the receiver never sees.
    const bool toOurselves = receiver_ && strcmp(request.MoveDestination, calling) == 0;

    MoveRequestContext context;
    context.association = association_;
    context.presentationContextId = presId;
    context.settings = &settings_;

    T_DIMSE_C_MoveRSP response;
    memset(&response, 0, sizeof response);
    ReceivedDataset statusDetail;
    ReceivedDataset responseIdentifiers;
    // Without a receive port there is nothing to listen on, so no network goes to the service.
    if (receiver_) ExpectSubAssociation(network_);
    OFCondition cond = DIMSE_moveUser(
        association_, presId, &request, query, OnMoveResponse, &context, settings_.client.dimseBlockMode,
        settings_.client.dimseTimeout, receiver_ ? network_ : nullptr,
        receiver_ ? MoveReceiver::HandleSubOperation : nullptr, receiver_.get(), &response, DatasetSlot(statusDetail),
        DatasetSlot(responseIdentifiers), settings_.ignorePendingDatasets ? OFTrue : OFFalse);
    const SubStoreTally received = receiver_ ? receiver_->EndOfMove() : SubStoreTally();

    if (cond == EC_Normal) {
      if (settings_.client.verbose) {
        WriteOut(MoveResponseDump(response));
        if (responseIdentifiers) {
          PrintOut("Response Identifiers:\n");
          WriteOut(DatasetDump(*responseIdentifiers));
        }
      }
    } else {
      PrintProgramMessage("Move Failed:");
      PrintConditionLine(cond);
    }
    if (statusDetail) WriteOut(StatusDetailBlock(*statusDetail));
    // A move that did not bring everything says so in one line, verbose or not: without --verbose
    // nothing else would tell that objects are missing, nor how many.
    const bool completed =
        cond == EC_Normal && MoveCompleted(response) && (!toOurselves || ReceivedWhatWasCompleted(response, received));
    if (!completed) {
      anyIncomplete_ = true;
      PrintProgramMessage("%s", MoveIncompleteLine(cond == EC_Normal ? &response : nullptr,
                                                   context.pendingSeen ? &context.lastPending : nullptr,
                                                   toOurselves ? &received : nullptr)
                                    .c_str());
    }
    return cond;
  }

  MoveSettings& settings_;
  T_ASC_Association* association_;
  T_ASC_Network* network_;
  std::unique_ptr<MoveReceiver> receiver_;
  bool anyIncomplete_ = false;
};

}  // namespace

int RunMoveClient(ServiceRun& run) {
  MoveSettings settings;
  OptionReader reader(run);
  OFCondition cond = ReadMoveSettings(reader, run, settings);
  if (cond.bad()) return PrintErrorReport(cond);
  ApplyToolkitSwitches(run.toolkit);

  for (size_t i = 3; i < run.parameters.size(); ++i) {
    const std::string& file = run.parameters[i];
    if (access(file.c_str(), R_OK) != 0) return PrintErrorReport(ErrorReportFailure("cannot access file: " + file));
    settings.queryFiles.push_back(file);
  }
  if (settings.queryFiles.empty() && settings.keys.empty())
    return PrintErrorReport(ErrorReportFailure("either query file or override keys (or both) must be specified"));

  ClientAssociationOptions options;
  options.moveClient = true;
  options.receivePort = settings.receivePort;
  ClientAssociation association(settings.client, options);
  const bool opened = association.Open([&settings](T_ASC_Parameters* params) {
    AddMoveContext(params, 1, settings.model.findClass, settings.proposedSyntaxes);
    return AddMoveContext(params, 3, settings.model.moveClass, settings.proposedSyntaxes);
  });
  if (!opened) return 1;

  OFCondition outcome;
  bool incomplete = false;
  {
    MoveRun moveRun(settings, association.association(), association.network());
    outcome = moveRun.SendAll();
    incomplete = moveRun.AnyIncomplete();
  }
  if (!association.Close(outcome)) return 1;
  // Only moves that brought everything make a success; a move the archive refused, failed,
  // cancelled or broke off (or one that could not be sent), and a move to ourselves whose objects
  // did not all arrive stored, leaves the caller without objects it asked for, whatever stands in
  // the working directory.
  return outcome.good() && !incomplete ? 0 : kIncompleteExitCode;
}
