// The options every client mode reads the same way (verbose, debug, the AE titles, the three
// timeouts, the PDU size, the repeat count, abort). Each mode walks its own reading order and
// hands these names here; the values land in the mode's ClientSettings, the toolkit switches in
// run.toolkit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dimse.h"
#include "dcmtk/ofstd/ofcond.h"
#include "pdu_size.h"

class OptionReader;
struct ServiceRun;

// The shared client settings, part of each client mode's own settings and handed down from there:
// the one record of the association the client requests (whom it calls, as whom, and how).
struct ClientSettings {
  std::string peer;     // parameter 2
  uint32_t port = 104;  // parameter 3
  std::string callingAETitle = "KORVANTIS";
  std::string calledAETitle = "COMMON";
  bool verbose = false;
  bool debug = false;
  bool abortInsteadOfRelease = false;
  int32_t acseTimeout = 30;
  T_DIMSE_BlockingMode dimseBlockMode = DIMSE_BLOCKING;
  int32_t dimseTimeout = 0;
  uint32_t pduSize = kDefaultPDUSize;
  uint32_t repeatCount = 1;
};

// Reads the peer and the port (parameters 2 and 3) into settings; a port that is no port becomes
// the reader's failure (start-up has refused it already when the mode runs from the command line).
void ReadPeerParameters(OptionReader& reader, const ServiceRun& run, ClientSettings& settings);

// Reads longName when it is one of the shared client options and returns true (also when the
// option is not given); returns false for any other name, which the mode reads itself.
// A failed value test (an overlong AE title too) becomes the reader's failure.
bool ReadCommonClientOption(OptionReader& reader, ServiceRun& run, ClientSettings& settings, const char* longName);

// The toolkit silently cuts AE titles to 16 characters, which would run under another title (a
// long one could end in the stop title). Returns the ErrorReport message for such a title given
// with the option longName, or an empty text when it fits.
inline constexpr size_t kMaxAETitleLength = 16;
std::string AETitleProblem(const char* longName, const std::string& title);
// The ErrorReportFailure (exit code 1) for an overlong AE title given with the option longName,
// EC_Normal when it fits.
OFCondition RefuseOverlongAETitle(const char* longName, const std::string& title);
