/*
 * Turns C-MOVE responses into the text the move client prints and judges whether a move brought
 * everything. One table of the four sub-operation counts drives both the response dump and the
 * incomplete-move line. Each entry holds the count's flag, its two display names and a pointer to
 * its member. So both texts list the counts in the same order and skip any count the response did
 * not carry. MoveCompleted judges the final response alone; ReceivedWhatWasCompleted checks it
 * against the receiver's own tally.
 */
#include "move_status.h"

#include "dimse_responses.h"
#include "output.h"

#include <cstdio>

namespace {

// The four sub-operation counts a C-MOVE response may carry, each present only when its flag is set:
// the name the response dump gives it and the one the incomplete-move line gives it.
struct SubOperationCount {
  unsigned flag;
  const char* dumpName;
  const char* lineName;
  // A pointer to member, so one loop can read whichever count an entry names through
  // `response.*count.value`.
  DIC_US T_DIMSE_C_MoveRSP::*value;
};

const SubOperationCount kSubOperationCounts[] = {
    {O_MOVE_NUMBEROFREMAININGSUBOPERATIONS, "NumberOfRemainingSubOperations", "remaining",
     &T_DIMSE_C_MoveRSP::NumberOfRemainingSubOperations},
    {O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS, "NumberOfCompletedSubOperations", "completed",
     &T_DIMSE_C_MoveRSP::NumberOfCompletedSubOperations},
    {O_MOVE_NUMBEROFFAILEDSUBOPERATIONS, "NumberOfFailedSubOperations", "failed",
     &T_DIMSE_C_MoveRSP::NumberOfFailedSubOperations},
    {O_MOVE_NUMBEROFWARNINGSUBOPERATIONS, "NumberOfWarningSubOperations", "warning",
     &T_DIMSE_C_MoveRSP::NumberOfWarningSubOperations},
};

}  // namespace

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
  for (const auto& count : kSubOperationCounts) {
    if (!(response.opts & count.flag)) continue;
    // The 16-bit count is promoted to int, so %d prints it unsigned as received.
    snprintf(line, sizeof line, "  %s: %d\n", count.dumpName, response.*count.value);
    out += line;
  }
  return out;
}

bool MoveCompleted(const T_DIMSE_C_MoveRSP& final) {
  // Worked cases: Success with 2 failures counted gives false here. 0xB000 with 0 failures counted
  // gives true. 0xB000 without the failure flag gives false, since then it cannot tell failures
  // from warnings.
  const bool failuresCounted = (final.opts & O_MOVE_NUMBEROFFAILEDSUBOPERATIONS) != 0;
  if (failuresCounted && final.NumberOfFailedSubOperations != 0) return false;
  if (final.DimseStatus == STATUS_Success) return true;
  // A warning (B000: one or more failures or warnings) says by its count which of the two it was.
  return (final.DimseStatus & 0xF000) == 0xB000 && failuresCounted;
}

bool ReceivedWhatWasCompleted(const T_DIMSE_C_MoveRSP& final, const SubStoreTally& received) {
  const uint64_t completed =
      (final.opts & O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS) != 0 ? final.NumberOfCompletedSubOperations : 0;
  // A response without the completed count asks for 0 stored, so only refusals or lost
  // sub-associations fail it; storing more than the count passes.
  return received.stored >= completed && received.refused == 0 && received.lost == 0;
}

std::string MoveIncompleteLine(const T_DIMSE_C_MoveRSP* final, const T_DIMSE_C_MoveRSP* lastPending,
                               const SubStoreTally* received) {
  std::string line = "Move incomplete: ";
  if (final) {
    char number[16];
    // A 16-bit status prints as at most four hex digits, well within the buffer.
    snprintf(number, sizeof number, " (0x%04x)", final->DimseStatus);
    line += MoveStatusText(final->DimseStatus) + number;
  } else {
    line += "no final response";
  }
  line += "; sub-operations: ";
  // Without a final response the last pending counts still show how far a broken-off move got.
  const T_DIMSE_C_MoveRSP* counted = final ? final : lastPending;
  std::string counts;
  if (counted) {
    for (const auto& count : kSubOperationCounts) {
      if (!(counted->opts & count.flag)) continue;
      if (!counts.empty()) counts += ", ";
      counts += std::string(count.lineName) + " " + std::to_string(counted->*count.value);
    }
  }
  // Also when the counted response carried none of the four flags.
  line += counts.empty() ? "none reported" : counts;
  if (received)
    line += "; received: stored " + std::to_string(received->stored) + ", refused " +
            std::to_string(received->refused) + ", sub-associations lost " + std::to_string(received->lost);
  return line;
}
