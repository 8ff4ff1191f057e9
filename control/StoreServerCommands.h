// The command line of the control's store server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "control/CommandOptions.h"

namespace quillon {

// The store-server settings of a control that shape the server's command line.
struct StoreSCPSettings {
  int32_t port = 104;
  std::string aeTitle;
  // The receive directory; on the command line as the server, which runs in it, finds it.
  std::string directory;
  int32_t pduSize = kDefaultPDUSize;
  // Not on the server's command line: the ACSE timeout is how long the control's probe and stop runs
  // wait for the server to take them; the DIMSE timeout is only stored.
  int32_t acseTimeout = kDefaultACSETimeout;
  int32_t dimseTimeout = 0;
  std::string syntaxOption = " +xs ";   // the option piece as the setting keeps it; " +x= ": none
  bool nameByDateTime = false;          // StoreSCPSaveFileAsDateTime
  bool sortIntoSubdirectories = false;  // StoreSCPSaveFileInSubDir
};

// "DSTORESCP", the PDU size when it differs from the default, "-aet" when the title is not empty, the
// transfer-syntax option, "-tn" and "-sd" when set, "-fe .dcm", "-dhl", "-od" and the directory, then
// 127.0.0.1 (a peer parameter the server mode does not use) and the port as literal parameters.
std::vector<std::string> BuildStoreServerArguments(const StoreSCPSettings& settings);

}  // namespace quillon
