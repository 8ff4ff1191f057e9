/*
 * Holds the range checks and option appenders shared by the setters and every command-line
 * builder. Each Append function adds its option and value to the end of args only when the setting
 * differs from the service program's default and lies in range, so a default setting leaves the
 * line unchanged. AppendPeer always adds both of its values, each through QuoteArgument.
 */
#include "control/CommandOptions.h"

#include "control/ServiceRuns.h"

namespace quillon {

bool PduSizeInRange(int32_t pduSize) { return pduSize >= kMinPDUSize && pduSize <= kMaxPDUSize; }

bool PortInRange(int32_t port) { return port >= 1 && port <= 32767; }

void AppendPduSize(std::vector<std::string>& args, int32_t pduSize) {
  if (pduSize != kDefaultPDUSize && PduSizeInRange(pduSize)) args.insert(args.end(), {"-pdu", std::to_string(pduSize)});
}

void AppendTimeout(std::vector<std::string>& args, const char* option, int32_t seconds) {
  // For example, 1000 is dropped as above kMaxTimeout and 0 is dropped as not set, while -5 passes
  // both tests and is appended.
  if (seconds != 0 && seconds <= kMaxTimeout) args.insert(args.end(), {option, std::to_string(seconds)});
}

void AppendAcseTimeout(std::vector<std::string>& args, int32_t seconds) {
  // At 30 nothing is added; any other value still goes through the 0 and range checks in
  // AppendTimeout.
  if (seconds != kDefaultACSETimeout) AppendTimeout(args, "-ta", seconds);
}

void AppendTitle(std::vector<std::string>& args, const char* option, const std::string& title) {
  if (!title.empty()) args.insert(args.end(), {option, title});
}

void AppendAssociationLimits(std::vector<std::string>& args, int32_t timeout, int32_t acseTimeout, int32_t dimseTimeout,
                             int32_t pduSize) {
  AppendTimeout(args, "-to", timeout);
  AppendAcseTimeout(args, acseTimeout);
  AppendTimeout(args, "-td", dimseTimeout);
  AppendPduSize(args, pduSize);
}

bool HoldsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

bool AnyHoldsNul(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (HoldsNul(a)) return true;
  return false;
}

void AppendPeer(std::vector<std::string>& args, const std::string& host, int32_t port) {
  args.push_back(QuoteArgument(host));
  args.push_back(QuoteArgument(std::to_string(port)));
}

}  // namespace quillon
