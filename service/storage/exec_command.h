// Commands of the store server's event options: a command line split by the rules of the
// platform the command texts were written for (quotes and backslashes as on Windows), the program
// found through PATH (never in the working directory), started without a shell, with only
// standard input, output and error inherited and SIGPIPE at its default.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "command_argument.h"  // the quoting this split undoes

// Splits a command line into arguments: white space separates outside quotes; 2n backslashes
// before a quote give n and the quote opens or closes; 2n+1 give n and a literal quote; two quotes
// inside quotes give one literal quote; other backslashes are literal. An argument written by
// QuoteCommandArgument comes back whole.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Replaces the placeholders in one pass from left to right; an inserted value is never scanned
// again, so a value holding "#c" stays as it is.
std::string ReplacePlaceholders(const std::string& text,
                                const std::vector<std::pair<std::string, std::string>>& values);

// The program to start: a name with a "/" as it stands, otherwise the first executable file of
// that name in an absolute PATH entry. Empty when there is none.
std::string FindProgram(const std::string& name);

// Starts the command. With sync, waits for its end (its exit code is not read). When it cannot be
// started, writes "storescp: Error while executing command '...'." and returns false.
bool RunCommand(const std::string& commandLine, bool sync);

// Reaps every finished child process without waiting.
void ReapFinishedChildren();
