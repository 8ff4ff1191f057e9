// One C-FIND exchange of the "DFINDSCU" mode and its output: the presentation context, the request,
// every pending response as a response block, the optional response files and cancel.
#include "find_exchange.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/diutil.h"
#include "dataset_dump.h"
#include "dimse_responses.h"
#include "identity.h"
#include "nesting_guard.h"
#include "output.h"
#include "status_detail.h"

namespace {

// Handed to OnFindResponse as its untyped data pointer; it carries what that callback needs to
// print, save and cancel.
struct FindCallbackRecord {
  T_ASC_Association* assoc = nullptr;
  T_ASC_PresentationContextID presId = 0;
  const FindSettings* settings = nullptr;
};

void OnFindResponse(void* data, T_DIMSE_C_FindRQ* request, int responseNumber, T_DIMSE_C_FindRSP* response,
                    DcmDataset* identifiers) {
  auto* record = static_cast<FindCallbackRecord*>(data);
  const FindSettings& settings = *record->settings;
  // Null identifiers are shown and saved as an empty dataset rather than skipped.
  DcmDataset empty;
  DcmDataset& shown = identifiers ? *identifiers : empty;
  // One write per block: the block reaches the pipe whole and in one system call.
  WriteOut(FindResponseBlock(responseNumber, response->DimseStatus, shown));

  if (settings.extract) {
    // Response 7 becomes "rsp0007.dcm"; numbers above 9999 simply get more digits, and 32 bytes
    // holds any int with the prefix and suffix.
    char name[32];
    snprintf(name, sizeof name, "rsp%04d.dcm", responseNumber);
    WriteResponseFile(name, shown);
  }

  // Called after the block is written and saved, so the response that triggers a cancel still
  // appears in the output.
  CancelAfterResponse(record->assoc, record->presId, request->MessageID, responseNumber, settings.cancelAfter,
                      settings.client.verbose);
}

// The toolkit's summary of a final response, under our own first line.
void PrintFinalResponseSummary(T_DIMSE_C_FindRSP& rsp) {
  PrintOut("C-Find RSP: MsgID: %d [Status=%s]\n", rsp.MessageIDBeingRespondedTo,
           FindStatusText(rsp.DimseStatus).c_str());
  // The toolkit's dump starts with its own first line, which is cut in favour of the line above; a
  // dump of one line without a newline leaves nothing more to print.
  OFString dump;
  DIMSE_dumpMessage(dump, rsp, DIMSE_INCOMING);
  std::string text(dump.c_str(), dump.length());
  const size_t firstLineEnd = text.find('\n');
  text = firstLineEnd == std::string::npos ? std::string() : text.substr(firstLineEnd + 1);
  if (!text.empty()) {
    // A trailing newline is added so the next output starts on its own line; the text is escaped
    // before it goes out.
    if (text.back() != '\n') text += '\n';
    WriteOut(EscapeMultilineText(text));
  }
}

// "DIMSE Warning: (calling,called): " + text, as the toolkit words its find warnings.
void FindWarning(T_ASC_Association* assoc, const char* text) {
  // The titles are escaped so control characters in either cannot alter the error output.
  const std::string titles =
      std::string(assoc->params->DULparams.callingAPTitle) + "," + assoc->params->DULparams.calledAPTitle;
  WriteErr("DIMSE Warning: (" + EscapeControlCharacters(titles) + "): " + text + "\n");
}

// The identifiers that follow a response command, collected and checked for their nesting before
// they are parsed (see nesting_guard.h): the toolkit's own find service parses them straight off
// the wire, and a peer's deeply nested identifiers would overflow its stack.
OFCondition ReceiveIdentifiers(T_ASC_Association* assoc, T_ASC_PresentationContextID presId,
                               const ClientSettings& client, std::unique_ptr<DcmDataset>& identifiers) {
  // Shared by every call in the process, so its capacity carries over between responses;
  // TrimKeptBuffer after the parse decides how much of it stays.
  static std::string buffer;  // kept from one response to the next
  CollectedDataset collected(buffer);
  T_ASC_PresentationContextID dataPresId = 0;
  // The identifier bytes are collected unparsed into the buffer, not handed to the toolkit's
  // parser.
  OFCondition cond = DIMSE_receiveDataSetInFile(assoc, client.dimseBlockMode, client.dimseTimeout, &dataPresId,
                                                &collected, NULL, NULL);
  if (cond.bad()) return cond;
  T_ASC_PresentationContext pc;
  // The identifiers must arrive on the command's own context, and that context must be accepted,
  // because its transfer syntax decides how the bytes are read.
  if (dataPresId != presId || ASC_findAcceptedPresentationContext(assoc->params, dataPresId, &pc).bad())
    return makeDcmnetCondition(DIMSEC_INVALIDPRESENTATIONCONTEXTID, OF_error,
                               "DIMSE Data set received on another presentation context");
  const E_TransferSyntax xfer = DcmXfer(pc.acceptedTransferSyntax).getXfer();
  const std::string& bytes = collected.bytes();
  // The nesting check runs on the raw bytes before any parse, with the same transfer syntax the
  // parse will use.
  if (CheckNesting(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), xfer) == NestingVerdict::TooDeep)
    return makeDcmnetCondition(DIMSEC_RECEIVEFAILED, OF_error,
                               "DIMSE Failed to receive message: response identifiers nested too deeply");
  identifiers.reset(new DcmDataset);
  cond = ParseCollectedDataset(bytes, xfer, *identifiers);
  TrimKeptBuffer(buffer);
  // Any parse failure is reported as a receive failure; the parser's own condition is not passed
  // on.
  return cond.good() ? cond : OFCondition(DIMSE_RECEIVEFAILED);
}

// The C-FIND exchange: the request, then every response until one that is not pending; each
// pending response goes to OnFindResponse with its number (from 1).
OFCondition RunFindExchange(FindCallbackRecord& record, T_DIMSE_C_FindRQ& request, DcmDataset* query,
                            T_DIMSE_C_FindRSP& finalResponse, ReceivedDataset& statusDetail) {
  T_ASC_Association* assoc = record.assoc;
  const ClientSettings& client = record.settings->client;
  T_DIMSE_Message message;
  // The message is zeroed so its unused fields hold nothing stale before the request is copied in.
  memset(&message, 0, sizeof message);
  message.CommandField = DIMSE_C_FIND_RQ;
  message.msg.CFindRQ = request;
  OFCondition cond = DIMSE_sendMessageUsingMemoryData(assoc, record.presId, &message, NULL, query, NULL, NULL);
  if (cond.bad()) return cond;

  // The responses that arrived together go out in one write (the connection sends what waits
  // before it waits for the peer): a write per response would cost more than its parse.
  OutputGathering gathering;
  // The count advances only through pending responses, so they are numbered 1, 2, 3 and the final
  // response ends the loop without a number.
  for (int responseCount = 1;; ++responseCount) {
    T_DIMSE_Message reply;
    memset(&reply, 0, sizeof reply);
    T_ASC_PresentationContextID presId = 0;
    ReceivedDataset detail;
    cond =
        DIMSE_receiveCommand(assoc, client.dimseBlockMode, client.dimseTimeout, &presId, &reply, DatasetSlot(detail));
    if (cond.bad()) return cond;
    // A command of any other kind ends the exchange with an error; nothing more is read.
    if (reply.CommandField != DIMSE_C_FIND_RSP) {
      char text[96];
      snprintf(text, sizeof text, "DIMSE: Unexpected Response Command Field: 0x%x",
               static_cast<unsigned>(reply.CommandField));
      return makeDcmnetCondition(DIMSEC_UNEXPECTEDRESPONSE, OF_error, text);
    }
    T_DIMSE_C_FindRSP& response = reply.msg.CFindRSP;
    // A response to another message ID ends the exchange the same way.
    if (response.MessageIDBeingRespondedTo != request.MessageID) {
      char text[96];
      snprintf(text, sizeof text, "DIMSE: Unexpected Response MsgId: %d (expected: %d)",
               response.MessageIDBeingRespondedTo, request.MessageID);
      return makeDcmnetCondition(DIMSEC_UNEXPECTEDRESPONSE, OF_error, text);
    }
    const Uint16 status = response.DimseStatus;
    // Only these two statuses are pending; any other status is final and ends the exchange.
    if (status == STATUS_FIND_Pending_MatchesAreContinuing ||
        status == STATUS_FIND_Pending_WarningUnsupportedOptionalKeys) {
      // A status detail on a pending response is dropped after the warning.
      if (detail) {
        FindWarning(assoc, "findUser: Pending with statusDetail, ignoring detail");
        detail.reset();
      }
      // The identifiers are still read after this warning, whatever the data set type says.
      if (response.DataSetType == DIMSE_DATASET_NULL) {
        FindWarning(assoc, "findUser: Status Pending, but DataSetType==NULL");
        FindWarning(assoc, "  Assuming response identifiers are present");
      }
      std::unique_ptr<DcmDataset> identifiers;
      cond = ReceiveIdentifiers(assoc, presId, client, identifiers);
      if (cond.bad()) return cond;
      OnFindResponse(&record, &request, responseCount, &response, identifiers.get());
      continue;
    }
    // On a final response the data set type is only warned about; no identifiers are read.
    if (response.DataSetType != DIMSE_DATASET_NULL) {
      if (status == STATUS_FIND_Success)
        FindWarning(assoc, "findUser: Status Success, but DataSetType!=NULL");
      else
        FindWarning(assoc, "findUser: Status is not Pending, but DataSetType!=NULL");
      FindWarning(assoc, "  Assuming NO response identifiers are present");
    }
    // The final response and its status detail go back to the caller, which prints them.
    finalResponse = response;
    statusDetail = std::move(detail);
    return EC_Normal;
  }
}

}  // namespace

OFCondition AddFindContext(T_ASC_Parameters* params, const FindSettings& settings) {
  // Every case fills as many slots as count says: one for Implicit, three for the rest.
  const char* syntaxes[3] = {nullptr, nullptr, nullptr};
  int count = 3;
  switch (settings.proposal) {
    case FindProposal::Implicit:
      syntaxes[0] = UID_LittleEndianImplicitTransferSyntax;
      count = 1;
      break;
    case FindProposal::Little:
      syntaxes[0] = UID_LittleEndianExplicitTransferSyntax;
      syntaxes[1] = UID_BigEndianExplicitTransferSyntax;
      syntaxes[2] = UID_LittleEndianImplicitTransferSyntax;
      break;
    case FindProposal::Big:
      syntaxes[0] = UID_BigEndianExplicitTransferSyntax;
      syntaxes[1] = UID_LittleEndianExplicitTransferSyntax;
      syntaxes[2] = UID_LittleEndianImplicitTransferSyntax;
      break;
    case FindProposal::Uncompressed:
      // The explicit syntax of this machine's byte order first.
      if (gLocalByteOrder == EBO_LittleEndian) {
        syntaxes[0] = UID_LittleEndianExplicitTransferSyntax;
        syntaxes[1] = UID_BigEndianExplicitTransferSyntax;
      } else {
        syntaxes[0] = UID_BigEndianExplicitTransferSyntax;
        syntaxes[1] = UID_LittleEndianExplicitTransferSyntax;
      }
      syntaxes[2] = UID_LittleEndianImplicitTransferSyntax;
      break;
  }
  // A single context, ID 1, whose abstract syntax is the chosen query model.
  return ASC_addPresentationContext(params, 1, settings.model.c_str(), syntaxes, count);
}

bool WriteResponseFile(const std::string& name, DcmDataset& response) {
  DcmFileFormat file(&response);  // copies the dataset
  // The response is saved in the transfer syntax it arrived in.
  const E_TransferSyntax xfer = response.getOriginalXfer();
  OFCondition cond = SaveFileWithIdentity(file, name, xfer, EET_UndefinedLength, EGL_recalcGL, EPD_noChange);
  if (cond.bad()) {
    // The failure is only printed; OnFindResponse ignores the result, so the exchange carries on.
    PrintProgramMessage("error writing file: %s: %s", name.c_str(), cond.text());
    return false;
  }
  return true;
}

OFCondition SendFindQuery(T_ASC_Association* assoc, const FindSettings& settings, const std::string* queryFile,
                          bool* unsuccessful) {
  // The message ID is used up even when the query file fails to load.
  const DIC_US msgId = assoc->nextMsgID++;

  DcmFileFormat file;
  if (queryFile) {
    OFCondition cond = file.loadFile(queryFile->c_str(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect);
    if (cond.bad()) {
      PrintProgramMessage("Bad DICOM file: %s: %s", queryFile->c_str(), cond.text());
      return cond;
    }
  }
  // With no query file this is the empty dataset of a fresh file, so the keys alone form the
  // query.
  DcmDataset* query = file.getDataset();

  OFCondition keysApplied = ApplyQueryKeys(settings.keys, *query);
  if (keysApplied.bad()) {
    PrintProgramMessage("Cannot send query file: %s: %s", queryFile ? queryFile->c_str() : "", keysApplied.text());
    return keysApplied;
  }

  FindCallbackRecord record;
  record.assoc = assoc;
  record.settings = &settings;
  // Zero means the peer accepted no context for the model.
  record.presId = ASC_findAcceptedPresentationContextID(assoc, settings.model.c_str());
  if (record.presId == 0) {
    PrintProgramMessage("No presentation context");
    return DIMSE_NOVALIDPRESENTATIONCONTEXTID;
  }

  T_DIMSE_C_FindRQ request;
  memset(&request, 0, sizeof request);
  request.MessageID = msgId;
  OFStandard::strlcpy(request.AffectedSOPClassUID, settings.model.c_str(), sizeof request.AffectedSOPClassUID);
  request.Priority = DIMSE_PRIORITY_LOW;
  request.DataSetType = DIMSE_DATASET_PRESENT;

  if (settings.client.verbose) {
    PrintOut("Find SCU RQ: MsgID %d\n", msgId);
    WriteOut("REQUEST:\n" + DatasetDump(*query) + kFindResponseSeparator + "\n");
  }

  T_DIMSE_C_FindRSP response;
  memset(&response, 0, sizeof response);
  ReceivedDataset statusDetail;
  OFCondition cond = RunFindExchange(record, request, query, response, statusDetail);

  if (cond.good()) {
    // Only ever set to true, never reset, so one unsuccessful final status among all files and
    // repeats marks the whole run; a null pointer skips it.
    if (response.DimseStatus != STATUS_Success && unsuccessful) *unsuccessful = true;
    // Verbose output shows the full summary; otherwise only a status other than success gets a
    // line.
    if (settings.client.verbose)
      PrintFinalResponseSummary(response);
    else if (response.DimseStatus != STATUS_Success)
      PrintOut("Response: %s\n", FindStatusText(response.DimseStatus).c_str());
  } else {
    // A query built from keys alone has no file name to identify it, so its dump is printed
    // instead.
    if (queryFile) {
      PrintProgramMessage("Find Failed, file: %s:", queryFile->c_str());
    } else {
      PrintProgramMessage("Find Failed, query keys:");
      WriteOut(DatasetDump(*query));
    }
    PrintConditionLine(cond);
  }

  // A status detail is printed whether or not the exchange succeeded.
  if (statusDetail) {
    WriteOut(StatusDetailBlock(*statusDetail));
  }
  return cond;
}

OFCondition RunFindRepeats(T_ASC_Association* assoc, const FindSettings& settings, const std::string* queryFile,
                           bool* unsuccessful) {
  OFCondition cond = EC_Normal;
  // Only an exchange that broke stops the repeats; an unsuccessful final status leaves the
  // condition good, so the next repeat still runs.
  for (uint32_t i = 0; i < settings.client.repeatCount && cond.good(); ++i)
    cond = SendFindQuery(assoc, settings, queryFile, unsuccessful);
  return cond;
}
