// Program entry: start-up steps, command-line parsing and dispatch on the mode keyword.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "service/identity.h"
#include "service/message_failure.h"
#include "service/modes.h"
#include "service/options.h"
#include "service/output.h"
#include "service/service_run.h"

namespace {

// Parameter 3: an unsigned whole number from 1 to 65535 (leading white space allowed, reading
// stops at the first non-digit; "-1" reads as a very large number).
OFCondition CheckPort(const ServiceRun& run, uint32_t& port) {
  if (run.parameters.size() < 3) return ErrorReportFailure("Can't find parameter");
  const std::string& text = run.parameters[2];
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  unsigned long long value = strtoull(start, &end, 10);
  if (end == start) return ErrorReportFailure("Invalid parameter value " + text);
  if (errno != ERANGE && value < 1) return ErrorReportFailure("Invalid parameter value " + text + " (underflow)");
  if (errno == ERANGE || value > 65535) return ErrorReportFailure("Invalid parameter value " + text + " (overflow)");
  port = static_cast<uint32_t>(value);
  return EC_Normal;
}

}  // namespace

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
  run.peer = run.parameters[1];
  OFCondition portRead = CheckPort(run, run.port);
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
