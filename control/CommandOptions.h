// The ranges the control holds its association settings to, and the options those settings put on
// the service program's command lines: one place for each rule, shared by the setters and by every
// command-line builder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillon {

// The service program's own defaults: a setting at its default stays off the command line.
inline constexpr int32_t kDefaultPDUSize = 16384;
inline constexpr int32_t kDefaultACSETimeout = 30;

// A PDU size the control accepts: 4096 ... 131072. A setter stores the default for any other.
bool PduSizeInRange(int32_t pduSize);

// A port an echo, a store or the store server is run with: 1 ... 32767.
bool PortInRange(int32_t port);

// "-pdu" and the size, when it is in range and not the default.
void AppendPduSize(std::vector<std::string>& args, int32_t pduSize);

}  // namespace quillon
