// The "DECHOSCU" mode: one association, one or more C-ECHO requests, then release or abort.
#include <cstring>

#include "client_association.h"
#include "client_options.h"
#include "echo_exchange.h"
#include "modes.h"
#include "options.h"
#include "output.h"
#include "service_run.h"

int RunEchoClient(ServiceRun& run) {
  EchoSettings settings;
  OptionReader reader(run);
  ReadPeerParameters(reader, run, settings.client);
  for (const char* name : {"--verbose", "--debug", "--aetitle", "--call", "--timeout", "--acse-timeout",
                           "--dimse-timeout", "--max-pdu", "--repeat", "--abort", "--propose-ts", "--propose-pc"}) {
    if (ReadCommonClientOption(reader, run, settings.client, name)) continue;
    if (strcmp(name, "--propose-ts") == 0) {
      if (reader.Given(name)) settings.transferSyntaxCount = reader.Unsigned(1, kEchoTransferSyntaxCount);
    } else if (strcmp(name, "--propose-pc") == 0) {
      if (reader.Given(name)) settings.presentationContextCount = reader.Unsigned(1, kMaxEchoPresentationContexts);
    }
  }
  if (reader.Failure().bad()) return PrintErrorReport(reader.Failure());
  ApplyToolkitSwitches(run.toolkit);

  ClientAssociation association(settings.client);
  if (!association.Open([&settings](T_ASC_Parameters* params) { return AddEchoContexts(params, settings); })) return 1;
  OFCondition outcome = RunEchoRepeats(association.association(), settings.client);
  if (!association.Close(outcome)) return 1;
  // An echo the peer never answered (timeout, abort, lost connection) is no success, whatever
  // the association's end; any answer, whatever its status, is.
  return outcome.good() ? 0 : 1;
}
