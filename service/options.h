// Reading the option table from a mode routine: last occurrence counts, alternatives, value
// checks with the exact messages, conflicts and dependences. Every failed check writes the
// ErrorReport and ends the process with exit code 1.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

struct ServiceRun;
class OFCommandLine;

// One registration of the option table.
struct OptionRegistration {
  const char* longName;
  const char* shortName;  // "" when the option has none
  int valueCount;         // 0, 1 or 2
  const char* valueDescription;
  const char* help;
  bool exclusive;
};

// The option table in registration order (95 registrations).
const std::vector<OptionRegistration>& OptionTable();

// Index of the registration an option argument means: the first one, in table order, whose long
// or short name equals the text exactly; -1 when none does.
int FindRegistration(const std::string& text);

// Registers the three parameters and the whole option table in its order.
void RegisterOptionTable(OFCommandLine& cmd);

// How the command line was taken.
enum class ParseOutcome {
  kRefused,      // cannot be used: the refusal line, exit code 0
  kVersionOnly,  // the version option is the only argument
  kNormal,       // at least two parameters; run.parameters and run.arguments are filled
};

// Expands response files (not in option values) and parameter wildcards, classifies every
// argument, and hands the result to cmd (registered with RegisterOptionTable) for its parse.
// Fills run.arguments, run.parameters and run.cmd. Prints nothing.
ParseOutcome ParseServiceCommandLine(int argc, char* argv[], ServiceRun& run, OFCommandLine& cmd);

class OptionReader {
 public:
  explicit OptionReader(ServiceRun& run);

  // True when the option (by long name) is given; positions on its last occurrence so that
  // the value reads below return the values written after it.
  bool Given(const char* longName);

  // Of a block of alternatives, the long name of the member given last on the command line,
  // positioned on it; empty when none is given.
  std::string LastOf(std::initializer_list<const char*> longNames);

  // Next value of the option found last by Given or LastOf.
  std::string Text();
  uint32_t Unsigned(uint32_t low, uint32_t high = UINT32_MAX);
  int32_t Signed(int32_t low, int32_t high = INT32_MAX);

  // Every value of every occurrence, in command-line order (--key).
  std::vector<std::string> AllValues(const char* longName);

  [[noreturn]] void Conflict(const char* first, const char* second);
  [[noreturn]] void Dependence(const char* first, const char* second);

 private:
  // The argument text of the next value; ends the run when the option has no further value
  // (a reading order that does not fit the table).
  std::string NextValue();

  ServiceRun& run_;
  std::string current_;
  size_t next_ = 0;  // index in run_.arguments of the next value to read
};
