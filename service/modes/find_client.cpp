// The "DFINDSCU" mode: one association, one C-FIND per query file (or one for the keys alone),
// every pending response printed as a response block, then release or abort.
#include <fstream>

#include "dcmtk/config/osconfig.h"
#include "client_association.h"
#include "find_exchange.h"
#include "find_options.h"
#include "message_failure.h"
#include "modes.h"
#include "options.h"
#include "output.h"
#include "service_run.h"

int RunFindClient(ServiceRun& run) {
  FindSettings settings;
  OptionReader reader(run);
  OFCondition read = ReadFindSettings(reader, run, settings);
  if (read.bad()) return PrintErrorReport(read);
  ApplyToolkitSwitches(run.toolkit);

  // Parameters from the fourth on are query files.
  for (size_t i = 3; i < run.parameters.size(); ++i) {
    const std::string& name = run.parameters[i];
    std::ifstream probe(name, std::ios::binary);
    if (!probe) return PrintErrorReport(ErrorReportFailure("cannot access file: " + name));
    settings.queryFiles.push_back(name);
  }
  if (settings.queryFiles.empty() && settings.keys.empty())
    return PrintErrorReport(ErrorReportFailure("either query file or override keys (or both) must be specified"));

  ClientAssociation association(settings.client);
  if (!association.Open([&settings](T_ASC_Parameters* params) { return AddFindContext(params, settings); })) return 1;

  OFCondition outcome = EC_Normal;
  bool unsuccessful = false;  // a final status other than success
  if (settings.queryFiles.empty()) {
    outcome = RunFindRepeats(association.association(), settings, nullptr, &unsuccessful);
  } else {
    for (const std::string& file : settings.queryFiles) {
      if (outcome.bad()) break;
      outcome = RunFindRepeats(association.association(), settings, &file, &unsuccessful);
    }
  }

  if (!association.Close(outcome)) return 1;
  // Only a query the peer answered in full is done. After a final failure, refusal or cancel, or an
  // exchange that broke (abort, timeout, lost connection, no context for the model, an unreadable
  // query file), the printed responses are part of the answer at most: a reader must not take them
  // for the whole of it.
  return outcome.good() && !unsuccessful ? 0 : kIncompleteExitCode;
}
