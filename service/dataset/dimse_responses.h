// What the client modes do alike with the DIMSE responses they receive: the status texts (one
// table a service, the ranges they share stated once), the owner of a status detail the toolkit
// hands over, and the cancel after a given number of responses (find and move).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

// Our own tables: the toolkit's status strings spell and map some of these differently, and the
// control reads these words. A status no table names reads "Unknown Status: 0x" + hex.
// C-ECHO response status ("Success", "Error: CannotUnderstand", ...).
std::string EchoStatusText(uint16_t status);
// C-FIND response status, for response headers and the "Response: " line.
std::string FindStatusText(uint16_t status);
// C-MOVE response status ("Pending", "Failed: MoveDestinationUnknown", ...).
std::string MoveStatusText(uint16_t status);

// A data set the toolkit hands over through a DcmDataset** (a status detail, response
// identifiers) is the caller's to free: it goes straight into an owner.
using ReceivedDataset = std::unique_ptr<DcmDataset>;

// The out parameter for such a data set: pass DatasetSlot(owner) in the call; when the call's
// expression ends, what the toolkit wrote there is the owner's (and what the owner held is freed).
class DatasetSlot {
 public:
  explicit DatasetSlot(ReceivedDataset& owner) : owner_(owner) {}
  ~DatasetSlot() { owner_.reset(raw_); }
  DatasetSlot(const DatasetSlot&) = delete;
  DatasetSlot& operator=(const DatasetSlot&) = delete;
  operator DcmDataset**() { return &raw_; }

 private:
  ReceivedDataset& owner_;
  DcmDataset* raw_ = nullptr;
};

// The --cancel rule of find and move: when responseNumber is cancelAfter, sends a C-CANCEL for the
// request on its own presentation context ("Sending Cancel RQ, ..." first when verbose); a cancel
// that cannot be sent is reported and the exchange goes on.
void CancelAfterResponse(T_ASC_Association* assoc, T_ASC_PresentationContextID presId, DIC_US messageId,
                         int responseNumber, int32_t cancelAfter, bool verbose);
