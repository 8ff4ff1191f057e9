// Program entry: start-up steps, command-line parsing and dispatch on the mode keyword.
#include <cstdlib>
#include <cstring>

#include "identity.h"
#include "message_failure.h"
#include "modes.h"
#include "options.h"
#include "output.h"
#include "service_run.h"

int ServiceMain(int argc, char* argv[]) {
  // Without it the toolkit leaves Nagle on and every DIMSE message waits for a delayed ACK;
  // a setting in the environment still wins.
  setenv("TCP_NODELAY", "1", 0);

  ServiceRun run;
  // The socket library needs no start-up here.
  OFConsoleApplication app(kProgramName, kProgramDescription, kIdentification);
  run.app = &app;
  OFCommandLine cmd;
  RegisterOptionTable(cmd);

  PrepareStandardStreams();
  ConfigureToolkitLog();

  switch (ParseServiceCommandLine(argc, argv, run, cmd)) {
    case ParseOutcome::kRefused:
      PrintRefusalLine();
      return 0;
    case ParseOutcome::kVersionOnly:
      PrintVersionReport();
      return 0;
    case ParseOutcome::kNormal:
      break;
  }

  run.mode = run.parameters[0];
  static const char* const kModes[] = {"DECHOSCU", "DSTORESCU", "DFINDSCU", "DMOVESCU", "DSTORESCP"};
  bool known = false;
  for (const char* m : kModes) known = known || run.mode == m;
  if (!known) {
    PrintRefusalLine();
    return 0;
  }
  // A bad port is refused before anything else is looked at; each mode reads the peer and the
  // port into its own association record.
  uint32_t port = 0;
  OFCondition portRead = ReadPortParameter(run, port);
  if (portRead.bad()) return PrintErrorReport(portRead);

  if (!LoadDataDictionary()) {
    PrintProgramMessage("no data dictionary loaded: check the environment variable DCMDICTPATH");
    return 1;
  }

  if (run.mode == "DECHOSCU")
    run.exitCode = RunEchoClient(run);
  else if (run.mode == "DSTORESCU")
    run.exitCode = RunStoreClient(run);
  else if (run.mode == "DSTORESCP")
    run.exitCode = RunStoreServer(run);
  else if (run.mode == "DFINDSCU")
    run.exitCode = RunFindClient(run);
  else
    run.exitCode = RunMoveClient(run);
  return run.exitCode;
}
