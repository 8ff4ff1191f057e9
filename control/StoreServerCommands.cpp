/*
 * Builds the store server's argument vector from a control's store-server settings.
 */
#include "control/StoreServerCommands.h"

#include "control/AnsiText.h"

namespace quillon {

std::vector<std::string> BuildStoreServerArguments(const StoreSCPSettings& s) {
  std::vector<std::string> args = {"DSTORESCP"};
  AppendPduSize(args, s.pduSize);
  AppendTitle(args, "-aet", s.aeTitle);
  const std::string syntax = TrimText(s.syntaxOption);
  // The option is compared trimmed, so the stored " +x= " adds no syntax option while the default
  // " +xs " is passed as "+xs".
  if (syntax != "+x=") args.push_back(syntax);
  if (s.nameByDateTime) args.push_back("-tn");
  if (s.sortIntoSubdirectories) args.push_back("-sd");
  args.insert(args.end(), {"-fe", ".dcm", "-dhl", "-od", s.directory});
  AppendPeer(args, kLocalHost, s.port);
  return args;
}

}  // namespace quillon
