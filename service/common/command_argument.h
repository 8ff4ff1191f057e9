// One argument of a command line, written so that the split of the platform the command texts were
// written for (the C run-time's rule, SplitCommandLine in storage/exec_command.h) gives it back as
// it was. korvantis quotes the titles it puts into the store server's event commands with it, and
// the control the command lines its messages show, so both take the rule from here.
#pragma once

#include <cstddef>
#include <string>

enum class ArgumentQuotes {
  Always,      // every argument in double quotes (a command line that is run)
  WhenNeeded,  // only an empty one or one holding a blank or a quote (a command line that is read)
};

// The argument in double quotes, every quote inside it and every backslash before such a quote or
// before the closing quote escaped; with WhenNeeded, a nonempty argument without space, tab, line
// feed, vertical tab or quote as it stands.
inline std::string QuoteCommandArgument(const std::string& argument, ArgumentQuotes quotes = ArgumentQuotes::Always) {
  if (quotes == ArgumentQuotes::WhenNeeded && !argument.empty() &&
      argument.find_first_of(" \t\n\v\"") == std::string::npos)
    return argument;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; before anything else they stand.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    out += c;
    backslashes = 0;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}
