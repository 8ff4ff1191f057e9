/*
 * Turns a query level and its argument values into the service program's find arguments. KeysOf
 * keeps a table for each level: the level key, the argument tags that are filled from the values
 * in order, and the return tags, which are always sent bare. BuildFindArguments walks that table,
 * then hands the titles, association limits and peer to the shared option helpers.
 */
#include "control/QueryCommands.h"

#include "control/AnsiText.h"

namespace quillon {

namespace {

struct LevelKeys {
  const char* level;
  std::vector<const char*> argumentTags;
  std::vector<const char*> returnTags;
};

// Any level other than Study or Series gets the image keys. The tables are built once, on the
// first call, and returned by reference.
const LevelKeys& KeysOf(QueryLevel level) {
  static const LevelKeys study{"0008,0052=STUDY",
                               {"0010,0020", "0010,0010", "0008,0020", "0008,0061"},
                               {"0008,0030", "0010,0040", "0010,0030", "0020,000D", "0020,0010"}};
  static const LevelKeys series{"0008,0052=SERIES",
                                {"0020,000D", "0008,0060"},
                                {"0020,000E", "0020,0011", "0008,103E", "0008,0021", "0008,0031"}};
  static const LevelKeys image{
      "0008,0052=IMAGE", {"0020,000D", "0020,000E", "0008,0060"}, {"0020,0011", "0020,0013", "0008,0018"}};
  switch (level) {
    case QueryLevel::Study:
      return study;
    case QueryLevel::Series:
      return series;
    default:
      return image;
  }
}

}  // namespace

void AppendQueryKey(std::vector<std::string>& args, const std::string& tag, const std::string& value) {
  const std::string trimmed = TrimText(value);
  args.push_back("-k");
  if (trimmed.empty() || trimmed == "*")
    args.push_back(tag);
  else
    args.push_back(tag + "=" + trimmed);
}

std::vector<std::string> BuildFindArguments(QueryLevel level, const std::vector<std::string>& values,
                                            const FindSettings& s) {
  const LevelKeys& keys = KeysOf(level);
  std::vector<std::string> args = {"DFINDSCU", "--study", "-k", keys.level};
  // A missing value counts as empty, so its tag goes as a return key, and extra values are
  // ignored. Example: Series with {" 1.2 "} gives -k 0020,000D=1.2 -k 0008,0060.
  for (size_t i = 0; i < keys.argumentTags.size(); ++i)
    AppendQueryKey(args, keys.argumentTags[i], i < values.size() ? values[i] : std::string());
  for (const char* tag : keys.returnTags) {
    args.push_back("-k");
    args.push_back(tag);
  }
  AppendTitle(args, "-aec", s.calledAETitle);
  AppendTitle(args, "-aet", s.callingAETitle);
  AppendAssociationLimits(args, s.timeout, s.acseTimeout, s.dimseTimeout, s.pduSize);
  AppendPeer(args, s.ip, s.port);
  return args;
}

}  // namespace quillon
