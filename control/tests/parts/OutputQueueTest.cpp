/*
 * Tests three steps applied to a child's output: cutting it into lines, dropping blank lines, and
 * pulling a received file path out of a "DSCP::FR::" line. The splitter keeps each line's ending
 * and holds back an unfinished tail until a later read completes it.
 */
#include "control/OutputQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quillon::OutputLineSplitter;
using quillon::ReceivedFilePath;

// Feeds every read through one splitter, in order, and collects each finished line. When rest is
// given, it receives the bytes after the last line end.
std::vector<std::string> FeedAll(const std::vector<std::string>& reads, std::string* rest = nullptr) {
  OutputLineSplitter s;
  std::vector<std::string> lines;
  for (const auto& r : reads) s.Feed(r.data(), r.size(), [&](const std::string& l) { lines.push_back(l); });
  if (rest) *rest = s.Pending();
  return lines;
}

TEST(OutputLineSplitter, CutsAtEveryLineEndAndJoinsLinesSplitAcrossReads) {
  EXPECT_EQ(FeedAll({"a\r\nb\r\nc\r\n"}), (std::vector<std::string>{"a\r\n", "b\r\n", "c\r\n"}));
  // A CR at the end of one read and the LF at the start of the next still form one line.
  EXPECT_EQ(FeedAll({"DSCP::FR::</d/C", "T.1.dcm>\r", "\n"}),
            (std::vector<std::string>{"DSCP::FR::</d/CT.1.dcm>\r\n"}));
  EXPECT_EQ(FeedAll({"x\ny\r\n"}), (std::vector<std::string>{"x\n", "y\r\n"})) << "a bare LF ends a line too";
  std::string rest;
  EXPECT_TRUE(FeedAll({"unfinished"}, &rest).empty());
  EXPECT_EQ(rest, "unfinished");
}

TEST(OutputQueue, BlankLinesAreNotQueued) {
  // A line holding only spaces, tabs and its line end counts as blank; any other character makes
  // it a line worth queuing.
  EXPECT_TRUE(quillon::IsBlankOutputLine("\r\n"));
  EXPECT_TRUE(quillon::IsBlankOutputLine(" \t\r\n"));
  EXPECT_FALSE(quillon::IsBlankOutputLine(" .\r\n"));
}

// The path runs from the first '<' to the last '>', so brackets inside the path survive. When the
// last '>' comes before the first '<', as in ">x<", the path is empty, not absent. The prefix must
// match in case, and a missing '>' means no path.
TEST(ReceivedFilePath, TakesTheTextBetweenTheFirstOpenAndTheLastCloseBracket) {
  struct Case {
    const char* item;
    std::optional<std::string> path;
  } cases[] = {
      {"DSCP::FR::</tmp/in/CT.1.2.dcm>\r\n", "/tmp/in/CT.1.2.dcm"},
      {"DSCP::FR::</tmp/a>b/CT.1.dcm>\r\n", "/tmp/a>b/CT.1.dcm"},
      {"DSCP::FR::</tmp/a<b/CT.1.dcm>\r\n", "/tmp/a<b/CT.1.dcm"},
      {"DSCP::FR::<>\r\n", ""},
      {"DSCP::FR::>x<\r\n", ""},
      {"DSCP::FR::/tmp/x\r\n", std::nullopt},
      {"DSCP::FR::</tmp/x\r\n", std::nullopt},
      {"dscp::fr::</tmp/x>\r\n", std::nullopt},
      {"RECV: <x>\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    EXPECT_EQ(ReceivedFilePath(c.item), c.path);
  }
}

}  // namespace
