/*
 * Builds the text the move client prints for C-MOVE responses. MoveStatusText names a status, and
 * MoveResponseDump puts that name in a header line, then adds one line for each optional field
 * that the response's opts flags mark as present.
 */
#include "service/move_status.h"

#include "service/output.h"

#include <cstdio>

std::string MoveStatusText(uint16_t status) {
  switch (status) {
    case 0x0000:
      return "Success";
    case 0xFF00:
      return "Pending";
    case 0xA701:
      return "Refused: OutOfResourcesNumberOfMatches";
    case 0xA702:
      return "Refused: OutOfResourcesSubOperations";
    case 0xA800:
      return "Failed: SOPClassNotSupported";
    case 0xA801:
      return "Failed: MoveDestinationUnknown";
    case 0xA900:
      return "Failed: IdentifierDoesNotMatchSOPClass";
    case 0xFE00:
      return "Cancel: SubOperationsTerminatedDueToCancelIndication";
    case 0xB000:
      return "Warning: SubOperationsCompleteOneOrMoreFailures";
    default:
      break;
  }
  // Statuses not listed above whose top nibble is C share one failure text; for example 0xC123
  // prints "Failed: UnableToProcess", and 0xB001 falls through to hex.
  if ((status & 0xF000) == 0xC000) return "Failed: UnableToProcess";
  char text[32];
  snprintf(text, sizeof text, "Unknown Status: 0x%x", status);
  return text;
}

std::string MoveResponseDump(const T_DIMSE_C_MoveRSP& response) {
  char line[160];
  std::string out;
  snprintf(line, sizeof line, "C-Move RSP: MsgID: %d [Status=%s]\n", response.MessageIDBeingRespondedTo,
           MoveStatusText(response.DimseStatus).c_str());
  out += line;
  // The SOP class UID is printed only when its opts flag is set, with control characters escaped.
  if (response.opts & O_MOVE_AFFECTEDSOPCLASSUID) {
    out += "  AffectedSOPClassUID: ";
    out += EscapeControlCharacters(response.AffectedSOPClassUID);
    out += "\n";
  }
  out += "  Data Set: ";
  // This line appears in every dump, unlike the flagged fields.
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
  // Counts print in table order, and only those whose flag is set in opts.
  for (const auto& count : counts) {
    if (!(response.opts & count.flag)) continue;
    snprintf(line, sizeof line, "  %s: %d\n", count.name, count.value);
    out += line;
  }
  return out;
}
