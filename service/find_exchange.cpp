// One C-FIND exchange of the "DFINDSCU" mode and its output: the presentation context, the request,
// every pending response as a response block, the optional response files and cancel.
#include "service/find_client.h"

#include <cstdio>
#include <cstring>

#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/diutil.h"
#include "service/dataset_dump.h"
#include "service/identity.h"
#include "service/output.h"
#include "service/service_run.h"

// Read by AddFindContext, SendFindQuery and the response callback: the proposal, the model's SOP
// class UID, the keys, extraction and the cancel point.
FindSettings gFindSettings;

namespace {

// Passed to the toolkit as the callback's opaque data, so that OnFindResponse can cancel on the
// same association and context; it lives on SendFindQuery's stack for one DIMSE_findUser call.
struct FindCallbackRecord {
    T_ASC_Association* assoc = nullptr;
    T_ASC_PresentationContextID presId = 0;
};

// Runs for each pending response in turn: it prints the response's block, saves the response when
// extraction is on, and sends the cancel when the response's number equals the configured one.
void OnFindResponse(void* data, T_DIMSE_C_FindRQ* request, int responseNumber, T_DIMSE_C_FindRSP* response,
                    DcmDataset* identifiers)
{
    auto* record = static_cast<FindCallbackRecord*>(data);
    DcmDataset empty;
    // A response without identifiers is printed and saved as an empty dataset.
    DcmDataset& shown = identifiers ? *identifiers : empty;
    // One write per block: the block reaches the pipe whole and in one system call.
    WriteOut(FindResponseBlock(responseNumber, response->DimseStatus, shown));

    if (gFindSettings.extract) {
        char name[32];
        // Four-digit zero padding, so response 7 becomes rsp0007.dcm; 32 bytes hold the name for
        // any int.
        snprintf(name, sizeof name, "rsp%04d.dcm", responseNumber);
        WriteResponseFile(name, shown);
    }

    if (gFindSettings.cancelAfter == responseNumber) {
        if (gSettings.verbose)
            PrintOut("Sending Cancel RQ, MsgId: %d, PresId: %d\n", request->MessageID, record->presId);
        OFCondition cond = DIMSE_sendCancelRequest(record->assoc, record->presId, request->MessageID);
        // A failed cancel is only reported. The callback returns nothing, so the exchange goes on.
        if (cond.bad()) {
            PrintProgramMessage("Cancel RQ Failed:");
            PrintConditionLine(cond);
        }
    }
}

// The toolkit's summary of a final response, under our own first line.
void PrintFinalResponseSummary(T_DIMSE_C_FindRSP& rsp)
{
    PrintOut("C-Find RSP: MsgID: %d [Status=%s]\n", rsp.MessageIDBeingRespondedTo,
             FindStatusText(rsp.DimseStatus).c_str());
    OFString dump;
    DIMSE_dumpMessage(dump, rsp, DIMSE_INCOMING);
    std::string text(dump.c_str(), dump.length());
    // The toolkit's dump opens with its own header line, and only what follows the first newline
    // is kept. A one-line dump adds nothing.
    const size_t firstLineEnd = text.find('\n');
    text = firstLineEnd == std::string::npos ? std::string() : text.substr(firstLineEnd + 1);
    if (!text.empty()) {
        if (text.back() != '\n') text += '\n';
        WriteOut(text);
    }
}

}  // namespace

OFCondition AddFindContext(T_ASC_Parameters* params)
{
    // Context 1 carries the model's SOP class. The proposal picks which transfer syntaxes are
    // offered and in what order of preference: three, except for Implicit, which offers one.
    const char* syntaxes[3] = {nullptr, nullptr, nullptr};
    int count = 3;
    switch (gFindSettings.proposal) {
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
    return ASC_addPresentationContext(params, 1, gFindSettings.model.c_str(), syntaxes, count);
}

bool WriteResponseFile(const std::string& name, DcmDataset& response)
{
    DcmFileFormat file(&response);  // copies the dataset
    const E_TransferSyntax xfer = response.getOriginalXfer();
    // Written in the transfer syntax the response arrived in, with undefined-length sequences and
    // items, and with group lengths recalculated.
    OFCondition cond = SaveFileWithIdentity(file, name, xfer, EET_UndefinedLength, EGL_recalcGL, EPD_noChange);
    if (cond.bad()) {
        PrintProgramMessage("error writing file: %s: %s", name.c_str(), cond.text());
        return false;
    }
    return true;
}

OFCondition SendFindQuery(T_ASC_Association* assoc, const std::string* queryFile)
{
    const DIC_US msgId = assoc->nextMsgID++;

    DcmFileFormat file;
    // Without a query file, the query starts as the empty dataset of a fresh file, so the keys
    // alone make it up.
    if (queryFile) {
        // The transfer syntax is detected, and so is whether the file has meta information. Values
        // longer than 4096 bytes are not read into memory at load.
        OFCondition cond = file.loadFile(queryFile->c_str(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect);
        if (cond.bad()) {
            PrintProgramMessage("Bad DICOM file: %s: %s", queryFile->c_str(), cond.text());
            return cond;
        }
    }
    DcmDataset* query = file.getDataset();

    // Keys replace file attributes of the same tag before the verbose dump, so the dump shows what
    // is sent.
    ApplyQueryKeys(gFindSettings.keys, *query);

    FindCallbackRecord record;
    record.assoc = assoc;
    record.presId = ASC_findAcceptedPresentationContextID(assoc, gFindSettings.model.c_str());
    // An ID of 0 means the peer accepted no context for the model.
    if (record.presId == 0) {
        PrintProgramMessage("No presentation context");
        return DIMSE_NOVALIDPRESENTATIONCONTEXTID;
    }

    T_DIMSE_C_FindRQ request;
    memset(&request, 0, sizeof request);
    request.MessageID = msgId;
    OFStandard::strlcpy(request.AffectedSOPClassUID, gFindSettings.model.c_str(), sizeof request.AffectedSOPClassUID);
    request.Priority = DIMSE_PRIORITY_LOW;
    request.DataSetType = DIMSE_DATASET_PRESENT;

    if (gSettings.verbose) {
        PrintOut("Find SCU RQ: MsgID %d\n", msgId);
        WriteOut("REQUEST:\n" + DatasetDump(*query) + kFindResponseSeparator + "\n");
    }

    T_DIMSE_C_FindRSP response;
    memset(&response, 0, sizeof response);
    DcmDataset* statusDetail = nullptr;
    int responseCount = 0;
    // Sends the request and calls OnFindResponse for each pending response. The final response
    // lands in `response`; any status detail is allocated for this function to delete.
    OFCondition cond = DIMSE_findUser(assoc, record.presId, &request, query, responseCount, OnFindResponse,
                                      &record, gSettings.dimseBlockMode, gSettings.dimseTimeout, &response,
                                      &statusDetail);

    if (cond.good()) {
        // Verbose runs print the full final summary. Otherwise only a final status other than
        // success is printed.
        if (gSettings.verbose)
            PrintFinalResponseSummary(response);
        else if (response.DimseStatus != STATUS_Success)
            PrintOut("Response: %s\n", FindStatusText(response.DimseStatus).c_str());
    } else {
        if (queryFile) {
            PrintProgramMessage("Find Failed, file: %s:", queryFile->c_str());
        } else {
            PrintProgramMessage("Find Failed, query keys:");
            WriteOut(DatasetDump(*query));
        }
        PrintConditionLine(cond);
    }

    if (statusDetail) {
        WriteOut("  Status Detail:\n" + DatasetDump(*statusDetail));
        delete statusDetail;
    }
    return cond;
}

// Sends the query repeatCount times on one association, reloading the file and reapplying the keys
// each time, and stops at the first failure. A count of 0 sends nothing and returns EC_Normal.
OFCondition RunFindRepeats(T_ASC_Association* assoc, const std::string* queryFile, uint32_t repeatCount)
{
    OFCondition cond = EC_Normal;
    for (uint32_t i = 0; i < repeatCount && cond.good(); ++i) cond = SendFindQuery(assoc, queryFile);
    return cond;
}

