// Reading the option table from a mode routine: last occurrence counts, alternatives, value
// checks with the exact messages, conflicts and dependences. The first failed check is the
// reader's failure, an ErrorReportFailure (message_failure.h) that the mode's routine prints as
// the ErrorReport, ending the run with exit code 1.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/ofstd/ofcond.h"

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

// Parameter 3, the port: an unsigned whole number from 1 to 65535 (leading white space allowed,
// reading stops at the first non-digit; "-1" reads as a very large number). A missing or bad
// port comes back as its ErrorReportFailure, and port is left as it was.
OFCondition ReadPortParameter(const ServiceRun& run, uint32_t& port);

class OptionReader {
 public:
  explicit OptionReader(ServiceRun& run);

  // True when the option (by long name) is given; positions on its last occurrence so that
  // the value reads below return the values written after it.
  bool Given(const char* longName);

  // Of a block of alternatives, the long name of the member given last on the command line,
  // positioned on it; empty when none is given.
  std::string LastOf(std::initializer_list<const char*> longNames);

  // Next value of the option found last by Given or LastOf. A value that fails its test becomes
  // the reader's failure, and the read returns an empty text or 0.
  std::string Text();
  uint32_t Unsigned(uint32_t low, uint32_t high = UINT32_MAX);
  int32_t Signed(int32_t low, int32_t high = INT32_MAX);

  // Every value of every occurrence, in command-line order (--key).
  std::vector<std::string> AllValues(const char* longName);

  // Two options given together that do not go together ("first not allowed with second"), an
  // option given without the one it needs ("first only allowed with second"), or the outcome of
  // a check of the command line made outside the reader: a failure becomes the reader's failure.
  // Each returns the reader's failure.
  OFCondition Conflict(const char* first, const char* second);
  OFCondition Dependence(const char* first, const char* second);
  OFCondition Check(const OFCondition& check);

  // The first failed check, EC_Normal while none failed. From that failure on the reader is
  // spent: it finds no option given and no value, so that nothing read after the failure acts on
  // the command line before the mode's routine returns it.
  const OFCondition& Failure() const { return failure_; }

 private:
  // The argument text of the next value; false when the reader is spent, or when the option has
  // no further value (a reading order that does not fit the table), which is a failure.
  bool NextValue(std::string& text);
  // Makes the ErrorReportFailure with this message the reader's failure, unless it has one.
  void Fail(const std::string& message);

  ServiceRun& run_;
  std::string current_;
  size_t next_ = 0;  // index in run_.arguments of the next value to read
  OFCondition failure_;
};
