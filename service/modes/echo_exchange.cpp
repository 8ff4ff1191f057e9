// The C-ECHO exchange of the "DECHOSCU" mode: its presentation contexts, the requests and their lines.
#include "echo_exchange.h"

#include <cstdio>

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/dimse.h"
#include "dataset_dump.h"
#include "dimse_responses.h"
#include "output.h"

// The order is what --propose-ts relies on: a count of N proposes the first N entries, so a new
// syntax added anywhere but the end changes what existing counts propose. The entry count must
// stay kEchoTransferSyntaxCount.
const char* const kEchoTransferSyntaxList[kEchoTransferSyntaxCount] = {
    "1.2.840.10008.1.2",      "1.2.840.10008.1.2.1",    "1.2.840.10008.1.2.2",    "1.2.840.10008.1.2.4.50",
    "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.52", "1.2.840.10008.1.2.4.53", "1.2.840.10008.1.2.4.54",
    "1.2.840.10008.1.2.4.55", "1.2.840.10008.1.2.4.56", "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.58",
    "1.2.840.10008.1.2.4.59", "1.2.840.10008.1.2.4.60", "1.2.840.10008.1.2.4.61", "1.2.840.10008.1.2.4.62",
    "1.2.840.10008.1.2.4.63", "1.2.840.10008.1.2.4.64", "1.2.840.10008.1.2.4.65", "1.2.840.10008.1.2.4.66",
    "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.5",    "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81",
    "1.2.840.10008.1.2.1.99", "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.4.100",
    "1.2.840.10008.1.2.4.92", "1.2.840.10008.1.2.4.93",
};

OFCondition AddEchoContexts(T_ASC_Parameters* params, const EchoSettings& settings) {
  // A local array of modifiable pointers is what gets passed, not the const list itself.
  const char* syntaxes[kEchoTransferSyntaxCount];
  for (uint32_t i = 0; i < kEchoTransferSyntaxCount; ++i) syntaxes[i] = kEchoTransferSyntaxList[i];
  // Context IDs must be odd: i = 0 gives 1, i = 1 gives 3, and the cap of 128 ends at i = 127, ID
  // 255, the largest a byte holds. Every context proposes the same abstract syntax and the same
  // leading syntaxes.
  for (uint32_t i = 0; i < settings.presentationContextCount; ++i) {
    OFCondition cond =
        ASC_addPresentationContext(params, static_cast<T_ASC_PresentationContextID>(1 + 2 * i),
                                   UID_VerificationSOPClass, syntaxes, static_cast<int>(settings.transferSyntaxCount));
    // The first refused context ends the loop; the contexts already added stay in params.
    if (cond.bad()) return cond;
  }
  return EC_Normal;
}

OFCondition SendEcho(T_ASC_Association* assoc, const ClientSettings& settings) {
  // Takes the association's current ID and advances it, so each repeat sends a fresh message ID.
  DIC_US msgId = assoc->nextMsgID++;
  if (settings.verbose) {
    PrintOut("Echo [%d], ", msgId);
    // Flushed so the prefix shows before the exchange blocks on the peer.
    fflush(stdout);
  }
  DIC_US status = 0;
  ReceivedDataset statusDetail;
  OFCondition cond =
      DIMSE_echoUser(assoc, msgId, settings.dimseBlockMode, settings.dimseTimeout, &status, DatasetSlot(statusDetail));
  if (cond.good()) {
    if (settings.verbose) PrintOut("Complete [Status: %s]\n", EchoStatusText(status).c_str());
  } else {
    PrintProgramMessage("Failed:");
    PrintConditionLine(cond);
  }
  // Printed whether or not the exchange succeeded.
  if (statusDetail) {
    // In the dump form of every other status detail, peer text escaped like theirs.
    PrintOut("  Status Detail (should never be any):\n");
    WriteOut(DatasetDump(*statusDetail));
  }
  return cond;
}

OFCondition RunEchoRepeats(T_ASC_Association* assoc, const ClientSettings& settings) {
  OFCondition outcome = EC_Normal;
  // A repeatCount of 0 sends nothing and returns EC_Normal; with 3 and a failure on the second
  // echo, two are sent and the second's condition is returned.
  uint32_t remaining = settings.repeatCount;
  while (outcome.good() && remaining-- != 0) outcome = SendEcho(assoc, settings);
  return outcome;
}
