#include "client_options.h"

#include <cstring>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "message_failure.h"
#include "options.h"
#include "service_run.h"

static_assert(kMinPDUSize == ASC_MINIMUMPDUSIZE && kMaxPDUSize == ASC_MAXIMUMPDUSIZE,
              "the PDU range is the one the toolkit negotiates");

std::string AETitleProblem(const char* longName, const std::string& title) {
  // The value itself is not repeated: it may hold a title that must not appear in output.
  if (title.size() <= kMaxAETitleLength) return {};
  return std::string("Invalid value for option ") + longName + " (more than " + std::to_string(kMaxAETitleLength) +
         " characters)";
}

OFCondition RefuseOverlongAETitle(const char* longName, const std::string& title) {
  std::string problem = AETitleProblem(longName, title);
  if (!problem.empty()) return ErrorReportFailure(problem);
  return EC_Normal;
}

void ReadPeerParameters(OptionReader& reader, const ServiceRun& run, ClientSettings& settings) {
  if (run.parameters.size() > 1) settings.peer = run.parameters[1];
  reader.Check(ReadPortParameter(run, settings.port));
}

bool ReadCommonClientOption(OptionReader& reader, ServiceRun& run, ClientSettings& settings, const char* longName) {
  auto is = [longName](const char* name) { return strcmp(longName, name) == 0; };

  if (is("--verbose")) {
    if (reader.Given(longName)) settings.verbose = true;
  } else if (is("--debug")) {
    if (reader.Given(longName)) {
      settings.debug = true;
      run.toolkit.debug = ToolkitSwitches::Debug::NetworkLayers;
    }
  } else if (is("--aetitle")) {
    if (reader.Given(longName)) {
      settings.callingAETitle = reader.Text();
      reader.Check(RefuseOverlongAETitle(longName, settings.callingAETitle));
    }
  } else if (is("--call")) {
    if (reader.Given(longName)) {
      settings.calledAETitle = reader.Text();
      reader.Check(RefuseOverlongAETitle(longName, settings.calledAETitle));
    }
  } else if (is("--timeout")) {
    if (reader.Given(longName)) run.toolkit.connectionTimeout = reader.Signed(1);
  } else if (is("--acse-timeout")) {
    if (reader.Given(longName)) settings.acseTimeout = reader.Signed(1);
  } else if (is("--dimse-timeout")) {
    if (reader.Given(longName)) {
      settings.dimseTimeout = reader.Signed(1);
      settings.dimseBlockMode = DIMSE_NONBLOCKING;
    }
  } else if (is("--max-pdu")) {
    if (reader.Given(longName)) settings.pduSize = reader.Unsigned(kMinPDUSize, kMaxPDUSize);
  } else if (is("--repeat")) {
    if (reader.Given(longName)) settings.repeatCount = reader.Unsigned(1);
  } else if (is("--abort")) {
    if (reader.Given(longName)) settings.abortInsteadOfRelease = true;
  } else {
    return false;
  }
  return true;
}
