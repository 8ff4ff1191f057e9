// The quoting of one command-line argument, shared by korvantis's event commands and the control's
// messages: whatever the argument holds, the split gives it back whole, in both forms.
#include <gtest/gtest.h>

#include "command_argument.h"
#include "exec_command.h"

TEST(CommandArgument, RoundTripsThroughTheSplitInBothForms) {
  const std::string values[] = {
      "plain",    "",       "a b",    "tab\there", "line\nfeed",    "v\vtab", "say \"hi\"",
      "\"",       "\\",     "a\\",    "C:\\dir\\", "C:\\my dir\\",  "x\\\"y", "a\\\\\"b",
      "\\\\\"\\", "  lead", "trail ", "#c",        "back\\slash x",
  };
  for (const ArgumentQuotes quotes : {ArgumentQuotes::Always, ArgumentQuotes::WhenNeeded})
    for (const std::string& v : values) {
      const std::string quoted = QuoteCommandArgument(v, quotes);
      EXPECT_EQ(SplitCommandLine("prog " + quoted + " end"), (std::vector<std::string>{"prog", v, "end"}))
          << "'" << v << "' written as " << quoted;
    }
}

TEST(CommandArgument, QuotesOnlyWhatItMustWhenAskedTo) {
  struct Case {
    std::string value, always, whenNeeded;
  } cases[] = {
      {"plain", "\"plain\"", "plain"},
      {"", "\"\"", "\"\""},
      {"C:\\dir\\", "\"C:\\dir\\\\\"", "C:\\dir\\"},  // unquoted, a trailing backslash stays single
      {"a b\\", "\"a b\\\\\"", "\"a b\\\\\""},
      {"x\\\"y", "\"x\\\\\\\"y\"", "\"x\\\\\\\"y\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteCommandArgument(c.value), c.always) << c.value;
    EXPECT_EQ(QuoteCommandArgument(c.value, ArgumentQuotes::WhenNeeded), c.whenNeeded) << c.value;
  }
}
