// The command lines of the echo and store clients, and of the echo runs that probe and stop the
// control's own store server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "control/CommandOptions.h"

namespace quillon {

// A user echo: the call's peer and titles, and the echo settings of the control.
struct EchoSettings {
  std::string host;
  int32_t port = 104;
  std::string calledAETitle;
  std::string callingAETitle;
  int32_t timeout = 0;
  int32_t pduSize = kDefaultPDUSize;
};

// "DECHOSCU", the PDU size and "-to" when they differ from the service program's defaults, "-aet" and
// "-aec" when the titles are not empty, then the host and the port as literal parameters.
std::vector<std::string> BuildEchoArguments(const EchoSettings& settings);

// The probe or the stop of the control's own server: "DECHOSCU", `title` as calling and called title,
// "-ta" and `acseTimeout` when it is not the program's default, then 127.0.0.1 and `port`. An empty
// title stays on the line as an empty value: the probe asks with the title the server was given. The
// server serves one association at a time, so a probe or a stop waits behind the association it is
// serving: the ACSE timeout is how long it waits to be taken.
std::vector<std::string> BuildServerEchoArguments(const std::string& title, int32_t port,
                                                  int32_t acseTimeout = kDefaultACSETimeout);

// A store: the call's file, peer and titles, and the store-client settings of the control.
struct StoreSettings {
  std::string file;  // as the child, which runs elsewhere, finds it
  std::string host;
  int32_t port = 104;
  std::string calledAETitle;
  std::string callingAETitle;
  int32_t timeout = 0;
  int32_t acseTimeout = kDefaultACSETimeout;
  int32_t dimseTimeout = 0;
  int32_t pduSize = kDefaultPDUSize;
  std::string syntaxOption = " -xs ";  // the option piece as the setting keeps it, blanks around it
};

// "DSTORESCU", the PDU size, "-aet", "-aec", "-to", "-ta" and "-td" as for the other clients, the
// transfer-syntax option, then the host, the port and the file as literal parameters.
std::vector<std::string> BuildStoreArguments(const StoreSettings& settings);

}  // namespace quillon
