/*
 * Builds the arguments of a study-root move of one series or one image from the operation's values
 * and the control's move settings.
 */
#include "control/RetrieveCommands.h"

#include "control/QueryCommands.h"

namespace quillon {

std::vector<std::string> BuildMoveArguments(RetrieveLevel level, const std::vector<std::string>& values,
                                            const MoveSettings& s) {
  const bool series = level == RetrieveLevel::Series;
  std::vector<std::string> args = {"DMOVESCU", "--study", "-k", series ? "0008,0052=SERIES" : "0008,0052=IMAGE"};
  // The third key is the modality (0008,0060) for a series and the SOP instance UID (0008,0018)
  // for an image.
  const char* const tags[] = {"0020,000D", "0020,000E", series ? "0008,0060" : "0008,0018"};
  // A value not given becomes an empty string: with two values, the third tag is appended with an
  // empty key.
  for (size_t i = 0; i < 3; ++i) AppendQueryKey(args, tags[i], i < values.size() ? values[i] : std::string());
  AppendTitle(args, "-aec", s.calledAETitle);
  AppendTitle(args, "-aet", s.callingAETitle);
  AppendTitle(args, "-aem", s.moveDestination);
  AppendAssociationLimits(args, s.timeout, s.acseTimeout, s.dimseTimeout, s.pduSize);
  if (s.sortIntoSubdirectories) args.push_back("-sd");
  args.insert(args.end(), {"-fe", ".dcm", "--port", std::to_string(s.receivePort)});
  AppendPeer(args, s.ip, s.port);
  return args;
}

}  // namespace quillon
