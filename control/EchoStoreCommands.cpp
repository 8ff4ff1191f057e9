/*
 * Builds the argument vectors for the echo client, the server probe or stop, and the store client,
 * with element 0 the program name. The options come from the shared appenders in CommandOptions,
 * and the peer comes last except for the store's file.
 */
#include "control/EchoStoreCommands.h"

#include "control/AnsiText.h"
#include "control/ServiceRuns.h"

namespace quillon {

std::vector<std::string> BuildEchoArguments(const EchoSettings& s) {
  std::vector<std::string> args = {"DECHOSCU"};
  AppendPduSize(args, s.pduSize);
  AppendTimeout(args, "-to", s.timeout);
  AppendTitle(args, "-aet", s.callingAETitle);
  AppendTitle(args, "-aec", s.calledAETitle);
  AppendPeer(args, s.host, s.port);
  return args;
}

std::vector<std::string> BuildServerEchoArguments(const std::string& title, int32_t port, int32_t acseTimeout) {
  std::vector<std::string> args = {"DECHOSCU", "-aet", title, "-aec", title};
  AppendAcseTimeout(args, acseTimeout);
  AppendPeer(args, kLocalHost, port);
  return args;
}

std::vector<std::string> BuildStoreArguments(const StoreSettings& s) {
  std::vector<std::string> args = {"DSTORESCU"};
  AppendPduSize(args, s.pduSize);
  AppendTitle(args, "-aet", s.callingAETitle);
  AppendTitle(args, "-aec", s.calledAETitle);
  AppendTimeout(args, "-to", s.timeout);
  AppendAcseTimeout(args, s.acseTimeout);
  AppendTimeout(args, "-td", s.dimseTimeout);
  // The option is trimmed, so " -xs " goes out as "-xs", and it is pushed without QuoteArgument,
  // unlike the peer and the file.
  args.push_back(TrimText(s.syntaxOption));
  AppendPeer(args, s.host, s.port);
  args.push_back(QuoteArgument(s.file));
  return args;
}

}  // namespace quillon
