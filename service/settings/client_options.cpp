/*
 * Holds the shared client options in a table of long names paired with readers, so a mode hands
 * one name at a time to ReadCommonClientOption in its own reading order. Each reader fills a field
 * of ClientSettings or a toolkit switch in run.toolkit. Value reads and failed checks go into the
 * OptionReader, whose failure the mode returns at the end. AE titles longer than kMaxAETitleLength
 * become a failure through the reader.
 */
#include "client_options.h"

#include <cstring>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "message_failure.h"
#include "options.h"
#include "service_run.h"

// Ties the local PDU bounds to the toolkit's at compile time, so --max-pdu cannot accept a size
// outside the range the toolkit negotiates.
static_assert(kMinPDUSize == ASC_MINIMUMPDUSIZE && kMaxPDUSize == ASC_MAXIMUMPDUSIZE,
              "the PDU range is the one the toolkit negotiates");

std::string AETitleProblem(const char* longName, const std::string& title) {
  // The value itself is not repeated: it may hold a title that must not appear in output.
  if (title.size() <= kMaxAETitleLength) return {};
  // Sixteen characters still pass; at 17 the message names only the option and the limit.
  return std::string("Invalid value for option ") + longName + " (more than " + std::to_string(kMaxAETitleLength) +
         " characters)";
}

OFCondition RefuseOverlongAETitle(const char* longName, const std::string& title) {
  std::string problem = AETitleProblem(longName, title);
  // An empty problem text means the title fits.
  if (!problem.empty()) return ErrorReportFailure(problem);
  return EC_Normal;
}

void ReadPeerParameters(OptionReader& reader, const ServiceRun& run, ClientSettings& settings) {
  // With fewer than two parameters the peer keeps its previous value; the port read still runs and
  // reports a missing third parameter as the reader's failure.
  if (run.parameters.size() > 1) settings.peer = run.parameters[1];
  reader.Check(ReadPortParameter(run, settings.port));
}

namespace {

// Reads one shared client option, found given and positioned on its last occurrence.
using CommonOptionRead = void (*)(OptionReader& reader, ServiceRun& run, ClientSettings& settings,
                                  const char* longName);

// One row of the dispatch table: the option's long name and the reader called once the option is
// found given.
struct CommonClientOption {
  const char* longName;
  CommonOptionRead read;
};

// Row order does not decide reading order; the mode's calls do, since each name is looked up on
// its own.
const CommonClientOption kCommonClientOptions[] = {
    {"--verbose", [](OptionReader&, ServiceRun&, ClientSettings& settings, const char*) { settings.verbose = true; }},
    {"--debug",
     [](OptionReader&, ServiceRun& run, ClientSettings& settings, const char*) {
       settings.debug = true;
       // --debug sets both the mode's own flag and the toolkit switch for network-layer debug
       // output.
       run.toolkit.debug = ToolkitSwitches::Debug::NetworkLayers;
     }},
    {"--aetitle",
     [](OptionReader& reader, ServiceRun&, ClientSettings& settings, const char* longName) {
       settings.callingAETitle = reader.Text();
       // The check runs after the title is stored; an overlong title's failure goes to the reader,
       // which the mode returns as its result.
       reader.Check(RefuseOverlongAETitle(longName, settings.callingAETitle));
     }},
    {"--call",
     [](OptionReader& reader, ServiceRun&, ClientSettings& settings, const char* longName) {
       settings.calledAETitle = reader.Text();
       reader.Check(RefuseOverlongAETitle(longName, settings.calledAETitle));
     }},
    {"--timeout", [](OptionReader& reader, ServiceRun& run, ClientSettings&,
                     const char*) { run.toolkit.connectionTimeout = reader.Signed(1); }},
    {"--acse-timeout", [](OptionReader& reader, ServiceRun&, ClientSettings& settings,
                          const char*) { settings.acseTimeout = reader.Signed(1); }},
    {"--dimse-timeout",
     [](OptionReader& reader, ServiceRun&, ClientSettings& settings, const char*) {
       settings.dimseTimeout = reader.Signed(1);
       // A given DIMSE timeout also switches the block mode to non-blocking; without the option
       // the mode stays blocking with timeout 0.
       settings.dimseBlockMode = DIMSE_NONBLOCKING;
     }},
    {"--max-pdu", [](OptionReader& reader, ServiceRun&, ClientSettings& settings,
                     const char*) { settings.pduSize = reader.Unsigned(kMinPDUSize, kMaxPDUSize); }},
    {"--repeat", [](OptionReader& reader, ServiceRun&, ClientSettings& settings,
                    const char*) { settings.repeatCount = reader.Unsigned(1); }},
    {"--abort",
     [](OptionReader&, ServiceRun&, ClientSettings& settings, const char*) { settings.abortInsteadOfRelease = true; }},
};

}  // namespace

// The name is matched first and Given second, so a known name returns true even when the option is
// absent. The reader then runs only on the values of the last occurrence. An unknown name returns
// false without touching the reader.
bool ReadCommonClientOption(OptionReader& reader, ServiceRun& run, ClientSettings& settings, const char* longName) {
  for (const CommonClientOption& option : kCommonClientOptions) {
    if (strcmp(option.longName, longName) != 0) continue;
    if (reader.Given(longName)) option.read(reader, run, settings, longName);
    return true;
  }
  return false;
}
