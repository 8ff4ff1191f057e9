#include "control/RetrieveCommands.h"

#include "control/QueryCommands.h"
#include "control/ServiceRuns.h"

namespace quillon {

std::vector<std::string> BuildMoveArguments(RetrieveLevel level, const std::vector<std::string>& values,
                                            const MoveSettings& s) {
  const bool series = level == RetrieveLevel::Series;
  std::vector<std::string> args = {"DMOVESCU", "--study", "-k", series ? "0008,0052=SERIES" : "0008,0052=IMAGE"};
  const char* const tags[] = {"0020,000D", "0020,000E", series ? "0008,0060" : "0008,0018"};
  for (size_t i = 0; i < 3; ++i) AppendQueryKey(args, tags[i], i < values.size() ? values[i] : std::string());
  if (!s.calledAETitle.empty()) args.insert(args.end(), {"-aec", s.calledAETitle});
  if (!s.callingAETitle.empty()) args.insert(args.end(), {"-aet", s.callingAETitle});
  if (!s.moveDestination.empty()) args.insert(args.end(), {"-aem", s.moveDestination});
  AppendAssociationLimits(args, s.timeout, s.acseTimeout, s.dimseTimeout, s.pduSize);
  if (s.sortIntoSubDirs) args.push_back("-sd");
  args.insert(args.end(), {"-fe", ".dcm", "--port", std::to_string(s.receivePort)});
  args.push_back(QuoteParameter(s.ip));
  args.push_back(QuoteParameter(std::to_string(s.port)));
  return args;
}

}  // namespace quillon
