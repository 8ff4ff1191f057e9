/*
 * Serves the store tests' associations on the recording peer's thread: the constructor binds the
 * peer's callback to ServeOne, which accepts contexts, acknowledges, then answers C-STORE requests
 * while filling the Association record the peer hands in. Each store is recorded before its
 * outcome is decided, and storeCount_ is never reset, so abortAtStore and the statuses index one
 * running count over every association this object serves.
 */
#include "store_client_fixture.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

#include "tests/support/testsupport.h"

StoreFixtureScp::StoreFixtureScp(Config config)
    : config_(std::move(config)),
      peer_([this](T_ASC_Association* assoc, Association& seen) { ServeOne(assoc, seen); }) {}

void StoreFixtureScp::ServeOne(T_ASC_Association* assoc, Association& seen) {
  T_ASC_Parameters* params = assoc->params;
  std::vector<const char*> syntaxes;
  for (const auto& ts : config_.transferSyntaxes) syntaxes.push_back(ts.c_str());
  // With no classes configured, every proposed abstract syntax is accepted with the configured
  // syntaxes in preference order.
  std::vector<std::string> classes = config_.acceptedClasses;
  if (classes.empty()) {
    for (int i = 0; i < ASC_countPresentationContexts(params); ++i) {
      T_ASC_PresentationContext pc;
      ASC_getPresentationContext(params, i, &pc);
      classes.push_back(pc.abstractSyntax);
    }
  }
  std::vector<const char*> abstract;
  for (const auto& c : classes) abstract.push_back(c.c_str());
  ASC_acceptContextsWithPreferredTransferSyntaxes(params, abstract.data(), static_cast<int>(abstract.size()),
                                                  syntaxes.data(), static_cast<int>(syntaxes.size()));
  // When AcknowledgeRecorded returns false the record ends as Closed and no command is read.
  if (!testsupport::AcknowledgeRecorded(assoc, seen)) {
    seen.end = End::Closed;
    return;
  }

  seen.end =
      peer_.ReceiveCommands(assoc, [&](T_ASC_PresentationContextID presId, T_DIMSE_Message& msg) -> std::optional<End> {
        if (msg.CommandField != DIMSE_C_STORE_RQ) return std::nullopt;

        T_DIMSE_C_StoreRQ& req = msg.msg.CStoreRQ;
        DcmDataset* received = nullptr;
        T_ASC_PresentationContextID dataPresId = 0;
        OFCondition cond =
            DIMSE_receiveDataSetInMemory(assoc, DIMSE_BLOCKING, 0, &dataPresId, &received, nullptr, nullptr);
        // datasetSopInstance stays empty when no data set was received.
        Store store{req.MessageID, presId, req.AffectedSOPClassUID, req.AffectedSOPInstanceUID, "", req.Priority};
        if (received) {
          OFString uid;
          received->findAndGetOFString(DCM_SOPInstanceUID, uid);
          store.datasetSopInstance = uid.c_str();
          delete received;
        }
        seen.stores.push_back(store);
        if (cond.bad()) return End::Closed;

        // Only stores whose data set arrived advance the count, from 0.
        const int index = storeCount_++;
        if (index == config_.abortAtStore) {
          ASC_abortAssociation(assoc);
          return End::Closed;
        }
        T_DIMSE_C_StoreRSP rsp;
        memset(&rsp, 0, sizeof rsp);
        rsp.MessageIDBeingRespondedTo = req.MessageID;
        // The index clamps to the last status: with {0, 0xA700} the first response is success and
        // every later one 0xA700.
        rsp.DimseStatus = config_.statuses[std::min<size_t>(index, config_.statuses.size() - 1)];
        OFStandard::strlcpy(rsp.AffectedSOPClassUID, req.AffectedSOPClassUID, sizeof rsp.AffectedSOPClassUID);
        OFStandard::strlcpy(rsp.AffectedSOPInstanceUID, req.AffectedSOPInstanceUID, sizeof rsp.AffectedSOPInstanceUID);
        rsp.opts = O_STORE_AFFECTEDSOPCLASSUID | O_STORE_AFFECTEDSOPINSTANCEUID;
        rsp.DataSetType = DIMSE_DATASET_NULL;
        DcmDataset detail;
        detail.putAndInsertString(DCM_ErrorComment, "fixture detail");
        // The detail set is attached only when withStatusDetail is on.
        DIMSE_sendStoreResponse(assoc, presId, &req, &rsp, config_.withStatusDetail ? &detail : nullptr);
        return std::nullopt;
      });
}
