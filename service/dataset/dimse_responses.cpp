/*
 * Maps the DIMSE status codes of C-ECHO, C-FIND and C-MOVE to fixed texts, and sends a C-CANCEL
 * once a chosen response arrives. Each service builds its table once, as a function-local static,
 * and all three share one lookup. LookUp tries the table's exact codes first, then its high-byte
 * classes, then its word for the 0xCxxx range, and finally formats the code in hex.
 */
#include "dimse_responses.h"

#include <cstdio>
#include <vector>

#include "output.h"

namespace {

struct StatusName {
  uint16_t status;
  const char* text;
};

// One service's texts: the statuses it names exactly, then the classes it names by their high
// byte, then its word for the whole 0xCxxx range of failures.
struct StatusTable {
  std::vector<StatusName> exact;
  std::vector<StatusName> classes;
  const char* unableToProcess;
};

// Example with the echo table: 0xA712 matches no exact code, but 0xA712 & 0xFF00 = 0xA700 gives
// "Refused: OutOfResources". A find status of 0xC123 falls through to "Failed: UnableToProcess".
std::string LookUp(const StatusTable& table, uint16_t status) {
  for (const StatusName& name : table.exact)
    if (name.status == status) return name.text;
  for (const StatusName& name : table.classes)
    if (name.status == (status & 0xFF00)) return name.text;
  if ((status & 0xF000) == 0xC000) return table.unableToProcess;
  // The code is printed as lowercase hex without padding: 0x1234 reads "Unknown Status: 0x1234".
  // That needs at most 22 characters, which fits the buffer.
  char buf[32];
  snprintf(buf, sizeof buf, "Unknown Status: 0x%x", status);
  return buf;
}

}  // namespace

std::string EchoStatusText(uint16_t status) {
  static const StatusTable table = {
      {{0x0000, "Success"},
       {0xB000, "Warning: CoersionOfDataElements"},
       {0xB007, "Warning: DataSetDoesNotMatchSOPClass"},
       {0xB006, "Warning: ElementsDiscarded"}},
      {{0xA700, "Refused: OutOfResources"},
       {0xA800, "Error: SOPClassNotSupported"},
       {0xA900, "Error: DataSetDoesNotMatchSOPClass"}},
      "Error: CannotUnderstand",
  };
  return LookUp(table, status);
}

std::string FindStatusText(uint16_t status) {
  // With no class entries, a status like 0xA701 matches nothing here and reads "Unknown Status:
  // 0xa701".
  static const StatusTable table = {
      {{0x0000, "Success"},
       {0xFF00, "Pending"},
       {0xFF01, "Pending: WarningUnsupportedOptionalKeys"},
       {0xA700, "Refused: OutOfResources"},
       {0xA800, "Refused: SOPClassNotSupported"},
       {0xA900, "Failed: IdentifierDoesNotMatchSOPClass"},
       {0xFE00, "Cancel: MatchingTerminatedDueToCancelRequest"}},
      {},
      "Failed: UnableToProcess",
  };
  return LookUp(table, status);
}

std::string MoveStatusText(uint16_t status) {
  static const StatusTable table = {
      {{0x0000, "Success"},
       {0xFF00, "Pending"},
       {0xA701, "Refused: OutOfResourcesNumberOfMatches"},
       {0xA702, "Refused: OutOfResourcesSubOperations"},
       {0xA800, "Failed: SOPClassNotSupported"},
       {0xA801, "Failed: MoveDestinationUnknown"},
       {0xA900, "Failed: IdentifierDoesNotMatchSOPClass"},
       {0xFE00, "Cancel: SubOperationsTerminatedDueToCancelIndication"},
       {0xB000, "Warning: SubOperationsCompleteOneOrMoreFailures"}},
      {},
      "Failed: UnableToProcess",
  };
  return LookUp(table, status);
}

void CancelAfterResponse(T_ASC_Association* assoc, T_ASC_PresentationContextID presId, DIC_US messageId,
                         int responseNumber, int32_t cancelAfter, bool verbose) {
  // Only the response whose number equals cancelAfter sends anything. A cancelAfter that no
  // response number reaches never cancels.
  if (responseNumber != cancelAfter) return;
  if (verbose) PrintOut("Sending Cancel RQ, MsgId: %d, PresId: %d\n", messageId, presId);
  OFCondition cond = DIMSE_sendCancelRequest(assoc, presId, messageId);
  // The failed condition is printed but not returned, so the caller cannot tell whether the cancel
  // went out.
  if (cond.bad()) {
    PrintProgramMessage("Cancel RQ Failed:");
    PrintConditionLine(cond);
  }
}
