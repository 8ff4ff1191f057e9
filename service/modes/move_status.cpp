#include "move_status.h"

#include "dimse_responses.h"
#include "output.h"

#include <cstdio>

std::string MoveResponseDump(const T_DIMSE_C_MoveRSP& response) {
  char line[160];
  std::string out;
  snprintf(line, sizeof line, "C-Move RSP: MsgID: %d [Status=%s]\n", response.MessageIDBeingRespondedTo,
           MoveStatusText(response.DimseStatus).c_str());
  out += line;
  if (response.opts & O_MOVE_AFFECTEDSOPCLASSUID) {
    out += "  AffectedSOPClassUID: ";
    out += EscapeControlCharacters(response.AffectedSOPClassUID);
    out += "\n";
  }
  out += "  Data Set: ";
  out += response.DataSetType == DIMSE_DATASET_NULL ? "Not Present" : "Present";
  out += "\n";
  const struct {
    unsigned flag;
    const char* name;
    DIC_US value;
  } counts[] = {
      {O_MOVE_NUMBEROFREMAININGSUBOPERATIONS, "NumberOfRemainingSubOperations",
       response.NumberOfRemainingSubOperations},
      {O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS, "NumberOfCompletedSubOperations",
       response.NumberOfCompletedSubOperations},
      {O_MOVE_NUMBEROFFAILEDSUBOPERATIONS, "NumberOfFailedSubOperations", response.NumberOfFailedSubOperations},
      {O_MOVE_NUMBEROFWARNINGSUBOPERATIONS, "NumberOfWarningSubOperations", response.NumberOfWarningSubOperations},
  };
  for (const auto& count : counts) {
    if (!(response.opts & count.flag)) continue;
    snprintf(line, sizeof line, "  %s: %d\n", count.name, count.value);
    out += line;
  }
  return out;
}

bool MoveCompleted(const T_DIMSE_C_MoveRSP& final) {
  const bool failuresCounted = (final.opts & O_MOVE_NUMBEROFFAILEDSUBOPERATIONS) != 0;
  if (failuresCounted && final.NumberOfFailedSubOperations != 0) return false;
  if (final.DimseStatus == STATUS_Success) return true;
  // A warning (B000: one or more failures or warnings) says by its count which of the two it was.
  return (final.DimseStatus & 0xF000) == 0xB000 && failuresCounted;
}

bool ReceivedWhatWasCompleted(const T_DIMSE_C_MoveRSP& final, const SubStoreTally& received) {
  const uint64_t completed =
      (final.opts & O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS) != 0 ? final.NumberOfCompletedSubOperations : 0;
  return received.stored >= completed && received.refused == 0 && received.lost == 0;
}

std::string MoveIncompleteLine(const T_DIMSE_C_MoveRSP* final, const T_DIMSE_C_MoveRSP* lastPending,
                               const SubStoreTally* received) {
  std::string line = "Move incomplete: ";
  if (final) {
    char number[16];
    snprintf(number, sizeof number, " (0x%04x)", final->DimseStatus);
    line += MoveStatusText(final->DimseStatus) + number;
  } else {
    line += "no final response";
  }
  line += "; sub-operations: ";
  const T_DIMSE_C_MoveRSP* counted = final ? final : lastPending;
  std::string counts;
  if (counted) {
    const struct {
      unsigned flag;
      const char* name;
      DIC_US value;
    } fields[] = {
        {O_MOVE_NUMBEROFREMAININGSUBOPERATIONS, "remaining", counted->NumberOfRemainingSubOperations},
        {O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS, "completed", counted->NumberOfCompletedSubOperations},
        {O_MOVE_NUMBEROFFAILEDSUBOPERATIONS, "failed", counted->NumberOfFailedSubOperations},
        {O_MOVE_NUMBEROFWARNINGSUBOPERATIONS, "warning", counted->NumberOfWarningSubOperations},
    };
    for (const auto& field : fields) {
      if (!(counted->opts & field.flag)) continue;
      if (!counts.empty()) counts += ", ";
      counts += std::string(field.name) + " " + std::to_string(field.value);
    }
  }
  line += counts.empty() ? "none reported" : counts;
  if (received)
    line += "; received: stored " + std::to_string(received->stored) + ", refused " +
            std::to_string(received->refused) + ", sub-associations lost " + std::to_string(received->lost);
  return line;
}
