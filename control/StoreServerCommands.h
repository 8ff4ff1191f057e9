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
  std::string directory;  // the receive directory as the server, which runs in it, finds it
  int32_t pduSize = kDefaultPDUSize;
  std::string syntaxOption = " +xs ";  // the option piece as the setting keeps it; " +x= ": none
  bool nameByDateTime = false;         // StoreSCPSaveFileAsDateTime
  bool sortIntoSubDirs = false;        // StoreSCPSaveFileInSubDir
};

// "DSTORESCP", the PDU size when it differs from the default, "-aet" when the title is not empty, the
// transfer-syntax option, "-tn" and "-sd" when set, "-fe .dcm", "-dhl", "-od" and the directory, then
// 127.0.0.1 (a peer parameter the server mode does not use) and the port as literal parameters.
std::vector<std::string> BuildStoreServerArguments(const StoreSCPSettings& settings);

}  // namespace quillon
