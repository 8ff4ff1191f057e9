// The command lines of the three queries (study, series and image level, study root).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control/CommandOptions.h"

namespace quillon {

// The find settings of a control that shape a query's command line.
struct FindSettings {
  std::string ip = "127.0.0.1";
  int32_t port = 104;
  std::string callingAETitle;
  std::string calledAETitle = "KORVASAET";
  int32_t timeout = 0;
  int32_t acseTimeout = kDefaultACSETimeout;
  int32_t dimseTimeout = 0;
  int32_t pduSize = kDefaultPDUSize;
};

enum class QueryLevel { Study, Series, Image };

// Appends one key: "-k" and the tag alone (a return key) when the trimmed value is empty or "*",
// otherwise "-k" and "tag=value" with the trimmed value (wildcards inside go to the peer as they are).
void AppendQueryKey(std::vector<std::string>& args, const std::string& tag, const std::string& value);

// The arguments after the program path: "DFINDSCU", the level, the argument keys (values in the order
// of the operation's arguments), the fixed return keys, the AE titles, timeouts and PDU size when they
// differ from the service program's defaults, then the peer and the port as literal parameters.
// The service program takes every option value as one literal argument (never as a response file).
std::vector<std::string> BuildFindArguments(QueryLevel level, const std::vector<std::string>& values,
                                            const FindSettings& settings);

}  // namespace quillon
