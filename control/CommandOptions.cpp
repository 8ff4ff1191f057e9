#include "control/CommandOptions.h"

namespace quillon {

bool PduSizeInRange(int32_t pduSize) { return pduSize >= 4096 && pduSize <= 131072; }

bool PortInRange(int32_t port) { return port >= 1 && port <= 32767; }

void AppendPduSize(std::vector<std::string>& args, int32_t pduSize) {
  if (pduSize != kDefaultPDUSize && PduSizeInRange(pduSize)) args.insert(args.end(), {"-pdu", std::to_string(pduSize)});
}

}  // namespace quillon
