// The "DSTORESCU" mode: read the options, check every file before touching the network, open
// one association with the store contexts, send the files in order, end the association, and
// report by the exit code whether the last store succeeded.
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcobject.h"
#include "dcmtk/dcmnet/dcasccff.h"

#include "client_association.h"
#include "client_options.h"
#include "message_failure.h"
#include "modes.h"
#include "options.h"
#include "output.h"
#include "service_run.h"
#include "store_client_options.h"
#include "store_contexts.h"
#include "store_transfer.h"

int RunStoreClient(ServiceRun& run) {
  StoreClientSettings settings;
  OFCondition cond = ReadStoreClientSettings(run, settings);
  if (cond.bad()) return PrintFailure(cond);
  ApplyToolkitSwitches(run.toolkit);

  // Every file is checked before the network is touched, so a typing error costs no association.
  std::vector<std::string> files;
  std::vector<std::string> classList;
  for (size_t i = 3; i < run.parameters.size(); ++i) {
    const std::string& name = run.parameters[i];
    if (access(name.c_str(), R_OK) != 0) return PrintErrorReport(ErrorReportFailure("cannot access file: " + name));
    if (settings.proposal.requiredOnly) {
      std::string error;
      const std::string sopClass = ExamineFileForProposal(name, error);
      if (sopClass.empty()) return PrintErrorReport(ErrorReportFailure(error));
      classList.push_back(sopClass);
    }
    files.push_back(name);
  }

  ClientAssociationOptions options;
  options.dumpConnectionOnDebug = true;
  ClientAssociation association(settings.client, options);
  const bool opened = association.Open([&](T_ASC_Parameters* params) {
    if (settings.useProfile) return ApplyProposalProfile(run.assocConfig, settings.profile, params);
    return proposeStorageContexts(params, classList, settings.proposal);
  });
  if (!opened) return 1;

  StoreTransfer transfer(settings.transfer);
  OFCondition outcome = EC_Normal;
  for (size_t i = 0; i < files.size() && outcome.good(); ++i) {
    const std::string next = i + 1 < files.size() ? files[i + 1] : std::string();
    outcome = transfer.SendFileRepeated(association.association(), files[i], next);
  }
  if (!association.Close(outcome)) return 1;
  return transfer.ExitCode();
}
