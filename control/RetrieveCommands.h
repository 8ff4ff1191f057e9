// The command lines of the two retrieves (a series or one image moved, study root).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "control/CommandOptions.h"

namespace quillon {

// The move settings of a control that shape a retrieve's command line.
struct MoveSettings {
  std::string ip = "127.0.0.1";
  int32_t port = 104;
  std::string callingAETitle = "KORVASAET";
  std::string calledAETitle = "KORVASAET";
  std::string moveDestination = "KORVASAET";  // empty: the service program names its own calling title
  int32_t receivePort = 104;
  int32_t timeout = 0;
  int32_t acseTimeout = kDefaultACSETimeout;
  int32_t dimseTimeout = 0;
  int32_t pduSize = kDefaultPDUSize;
  bool sortIntoSubdirectories = false;  // the store server's StoreSCPSaveFileInSubDir, which moves follow too
  // Where the moved objects are received: the run's working directory, not on its command line.
  std::string receiveDir;
};

enum class RetrieveLevel { Series, Image };

// The arguments after the program path: "DMOVESCU", "--study", the level, the three keys (study,
// series, then modality for a series or the SOP instance for an image, in the order of the
// operation's arguments), the AE titles, the association limits, "-sd", "-fe .dcm", the receive port,
// then the peer and its port as literal parameters.
std::vector<std::string> BuildMoveArguments(RetrieveLevel level, const std::vector<std::string>& values,
                                            const MoveSettings& settings);

}  // namespace quillon
