// The command-line parse (response files, parameter quotes and wildcards, option values) and the
// option reads of the modes, in process on the registered option table.
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "message_failure.h"
#include "modes.h"
#include "options.h"
#include "output.h"
#include "service_run.h"
#include "tests/support/testsupport.h"

namespace {

struct Parsed {
  OFCommandLine cmd;
  ServiceRun run;
  ParseOutcome outcome = ParseOutcome::kRefused;
};

std::unique_ptr<Parsed> Parse(const std::vector<std::string>& args) {
  auto p = std::make_unique<Parsed>();
  RegisterOptionTable(p->cmd);
  std::vector<std::string> words{"korvantis"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  p->outcome = ParseServiceCommandLine(static_cast<int>(words.size()), argv.data(), p->run, p->cmd);
  return p;
}

// Parses a command line of the echo client with the given options after the three parameters.
std::unique_ptr<Parsed> ParseEcho(const std::vector<std::string>& options) {
  std::vector<std::string> args{"DECHOSCU", "127.0.0.1", "104"};
  args.insert(args.end(), options.begin(), options.end());
  auto p = Parse(args);
  EXPECT_EQ(p->outcome, ParseOutcome::kNormal);
  return p;
}

// A regular expression that matches exactly the last line of an ErrorReport with this message.
std::string ErrorLine(const std::string& message) {
  std::string re;
  for (char c : "error: " + message) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) re += '\\';
    re += c;
  }
  return re + "\r\n$";
}

// What the mode's routine makes of a failure it is handed: the exit code and the report.
struct Printed {
  int exitCode = -1;
  std::string err;
};

Printed PrintReport(const OFCondition& failure) {
  testing::internal::CaptureStderr();
  Printed printed;
  printed.exitCode = PrintErrorReport(failure);
  fflush(stderr);
  printed.err = testing::internal::GetCapturedStderr();
  return printed;
}

TEST(OptionTable, HasItsNinetyFiveRegistrationsAndTheToolkitAcceptsEveryName) {
  const auto& table = OptionTable();
  ASSERT_EQ(table.size(), 95u);
  std::set<std::string> longNames;
  for (const auto& r : table) longNames.insert(r.longName);
  EXPECT_EQ(longNames.size(), 94u);  // --uid-padding is registered twice
  EXPECT_STREQ(table[0].longName, "--dicomhelpme");
  EXPECT_STREQ(table[94].longName, "--exec-sync");
  EXPECT_STREQ(table[48].valueDescription, "[n]umber of bytes: integer [4096..131072]");
  EXPECT_STREQ(table[8].valueDescription, "key: gggg,eeee=\"str\" or data dict. name=\"str\"");
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].exclusive, i == 1) << table[i].longName;

  // Every long and every short name, alone after the parameters, parses (with placeholder
  // values where it takes some).
  for (const auto& r : table) {
    for (const char* name : {r.longName, r.shortName}) {
      if (!*name) continue;
      std::vector<std::string> options{name};
      for (int v = 0; v < r.valueCount; ++v) options.push_back("1");
      auto p = ParseEcho(options);
      EXPECT_EQ(p->run.parameters.size(), 3u) << name;
    }
  }
}

TEST(OptionTable, ASharedShortNameMeansTheFirstRegistration) {
  auto p = ParseEcho({"-P", "-xs", "-up"});
  OptionReader reader(p->run);
  EXPECT_TRUE(reader.Given("--patient"));
  EXPECT_FALSE(reader.Given("--no-port"));
  EXPECT_TRUE(reader.Given("--propose-lossless"));
  EXPECT_FALSE(reader.Given("--exec-sync"));
  EXPECT_TRUE(reader.Given("--uid-padding"));

  auto q = ParseEcho({"--no-port", "--exec-sync"});
  OptionReader byLongName(q->run);
  EXPECT_TRUE(byLongName.Given("--no-port"));
  EXPECT_FALSE(byLongName.Given("--patient"));
  EXPECT_TRUE(byLongName.Given("--exec-sync"));
  EXPECT_FALSE(byLongName.Given("--propose-lossless"));
}

TEST(OptionReader, LastOccurrenceAndItsValuesCount) {
  auto p = ParseEcho({"--acse-timeout", "10", "-v", "-ta", "20", "-aet", "-v", "-aet", "", "-xf", "a", "b",
                      "--config-file", "c", "d"});
  OptionReader reader(p->run);
  ASSERT_TRUE(reader.Given("--acse-timeout"));
  EXPECT_EQ(reader.Signed(1), 20);
  // "-v" after -aet is the title, not the verbose option; the last -aet gives an empty title.
  ASSERT_TRUE(reader.Given("--verbose"));
  ASSERT_TRUE(reader.Given("--aetitle"));
  EXPECT_EQ(reader.Text(), "");
  ASSERT_TRUE(reader.Given("--config-file"));
  EXPECT_EQ(reader.Text(), "c");
  EXPECT_EQ(reader.Text(), "d");
  EXPECT_FALSE(reader.Given("--debug"));

  auto q = ParseEcho({"-aet", "-v"});
  OptionReader onlyValue(q->run);
  EXPECT_FALSE(onlyValue.Given("--verbose"));
  ASSERT_TRUE(onlyValue.Given("--aetitle"));
  EXPECT_EQ(onlyValue.Text(), "-v");
}

TEST(OptionReader, OfABlockOfAlternativesTheLastGivenCounts) {
  auto p = ParseEcho({"-xb", "--propose-implicit", "+xe", "-xe"});
  OptionReader reader(p->run);
  EXPECT_EQ(reader.LastOf({"--propose-uncompr", "--propose-little", "--propose-big", "--propose-implicit"}),
            "--propose-little");
  EXPECT_EQ(reader.LastOf({"--prefer-uncompr", "--prefer-little", "--prefer-big"}), "--prefer-little");
  EXPECT_EQ(reader.LastOf({"--worklist", "--patient", "--study"}), "");

  auto q = ParseEcho({"-od", "first", "--study", "--output-directory", "second", "-W"});
  OptionReader positioned(q->run);
  EXPECT_EQ(positioned.LastOf({"--worklist", "--study", "--output-directory"}), "--worklist");
  EXPECT_EQ(positioned.LastOf({"--study", "--output-directory"}), "--output-directory");
  EXPECT_EQ(positioned.Text(), "second");
}

TEST(OptionReader, AllValuesOfTheKeyOptionInCommandLineOrder) {
  auto p = ParseEcho({"-k", "0010,0010=A", "-v", "--key", "PatientID", "-k", "-k", "-aet", "-k"});
  OptionReader reader(p->run);
  EXPECT_EQ(reader.AllValues("--key"), (std::vector<std::string>{"0010,0010=A", "PatientID", "-k"}));
  EXPECT_TRUE(reader.AllValues("--repeat").empty());
}

struct ValueCase {
  std::vector<std::string> options;
  const char* longName;
  bool isSigned;
  long long low;
  long long high;
  const char* message;  // nullptr: the value passes and reads as `expected`
  long long expected;
};

struct ValueRead {
  long long value = -999;  // when the option is not given
  OFCondition failure;
};

ValueRead ReadValue(const ValueCase& c) {
  auto p = ParseEcho(c.options);
  OptionReader reader(p->run);
  ValueRead read;
  if (reader.Given(c.longName)) {
    if (c.isSigned)
      read.value = reader.Signed(static_cast<int32_t>(c.low), static_cast<int32_t>(c.high));
    else
      read.value = reader.Unsigned(static_cast<uint32_t>(c.low), static_cast<uint32_t>(c.high));
  }
  read.failure = reader.Failure();
  return read;
}

TEST(OptionReader, NumberValuesAreCheckedWithTheExactMessages) {
  const long long kU = UINT32_MAX, kS = INT32_MAX;
  const std::vector<ValueCase> cases = {
      // unsigned, with a range
      {{"-pdu", "4095"}, "--max-pdu", false, 4096, 131072, "Invalid value for option --max-pdu (underflow: 4095)", 0},
      {{"--max-pdu", "131073"},
       "--max-pdu",
       false,
       4096,
       131072,
       "Invalid value for option --max-pdu (overflow: 131073)",
       0},
      {{"-pdu", "-1"}, "--max-pdu", false, 4096, 131072, "Invalid value for option --max-pdu (overflow: -1)", 0},
      {{"-pdu", "abc"}, "--max-pdu", false, 4096, 131072, "Invalid value for option --max-pdu (abc)", 0},
      {{"-pdu", ""}, "--max-pdu", false, 4096, 131072, "Invalid value for option --max-pdu ()", 0},
      {{"-pdu", "4096"}, "--max-pdu", false, 4096, 131072, nullptr, 4096},
      {{"-pdu", "131072"}, "--max-pdu", false, 4096, 131072, nullptr, 131072},
      {{"-pdu", " 8192kB"}, "--max-pdu", false, 4096, 131072, nullptr, 8192},
      {{"-ppc", "129"}, "--propose-pc", false, 1, 128, "Invalid value for option --propose-pc (overflow: 129)", 0},
      {{"-pts", "0"}, "--propose-ts", false, 1, 30, "Invalid value for option --propose-ts (underflow: 0)", 0},
      // unsigned without an upper limit: beyond 32 bits is an overflow, not a wrapped number
      {{"--repeat", "4294967296"},
       "--repeat",
       false,
       1,
       kU,
       "Invalid value for option --repeat (overflow: 4294967296)",
       0},
      {{"--repeat", "4294967295"}, "--repeat", false, 1, kU, nullptr, 4294967295LL},
      {{"--repeat", "99999999999999999999"},
       "--repeat",
       false,
       1,
       kU,
       "Invalid value for option --repeat (overflow: 99999999999999999999)",
       0},
      {{"--sleep-after", "0"}, "--sleep-after", false, 0, kU, nullptr, 0},
      // signed, at least 1 or 0
      {{"-to", "0"}, "--timeout", true, 1, kS, "Invalid value for option --timeout (underflow: 0)", 0},
      {{"-ta", "0"}, "--acse-timeout", true, 1, kS, "Invalid value for option --acse-timeout (underflow: 0)", 0},
      {{"-ta", "-7"}, "--acse-timeout", true, 1, kS, "Invalid value for option --acse-timeout (underflow: -7)", 0},
      {{"-ta", "4294967296"},
       "--acse-timeout",
       true,
       1,
       kS,
       "Invalid value for option --acse-timeout (overflow: 4294967296)",
       0},
      {{"-td", "2147483648"},
       "--dimse-timeout",
       true,
       1,
       kS,
       "Invalid value for option --dimse-timeout (overflow: 2147483648)",
       0},
      {{"-td", "2147483647"}, "--dimse-timeout", true, 1, kS, nullptr, 2147483647LL},
      {{"--cancel", "-99999999999999999999"},
       "--cancel",
       true,
       0,
       kS,
       "Invalid value for option --cancel (underflow: -99999999999999999999)",
       0},
      {{"--cancel", "0"}, "--cancel", true, 0, kS, nullptr, 0},
      {{"-tos", "0"}, "--eostudy-timeout", true, 0, kS, nullptr, 0},
      {{"-to", "x5"}, "--timeout", true, 1, kS, "Invalid value for option --timeout (x5)", 0},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.options[1]);
    const ValueRead read = ReadValue(c);
    if (c.message) {
      ASSERT_TRUE(read.failure.bad());
      EXPECT_STREQ(read.failure.text(), c.message);
      const Printed printed = PrintReport(read.failure);
      EXPECT_EQ(printed.exitCode, 1);
      EXPECT_THAT(printed.err, ::testing::ContainsRegex(ErrorLine(c.message)));
    } else {
      EXPECT_TRUE(read.failure.good()) << read.failure.text();
      EXPECT_EQ(read.value, c.expected);
    }
  }
}

TEST(OptionReader, TheMessageNamesTheLongNameAndTheValueAsWritten) {
  auto p = ParseEcho({"+p", "8", "-16"});
  OptionReader reader(p->run);
  ASSERT_TRUE(reader.Given("--padding-create"));
  EXPECT_EQ(reader.Unsigned(0), 8u);
  EXPECT_TRUE(reader.Failure().good());
  reader.Unsigned(0);
  ASSERT_TRUE(reader.Failure().bad());
  const Printed printed = PrintReport(reader.Failure());
  EXPECT_EQ(printed.exitCode, 1);
  EXPECT_THAT(printed.err,
              ::testing::ContainsRegex(ErrorLine("Invalid value for option --padding-create (overflow: -16)")));
}

TEST(OptionReader, ConflictAndDependenceReports) {
  auto p = ParseEcho({});
  // Each check on a reader of its own: the first failure is the one a reader keeps.
  auto report = [&p](const std::function<OFCondition(OptionReader&)>& check) {
    OptionReader reader(p->run);
    const OFCondition failure = check(reader);
    EXPECT_TRUE(IsErrorReportFailure(failure));
    EXPECT_TRUE(reader.Failure() == failure);
    return PrintReport(failure);
  };
  Printed printed = report([](OptionReader& r) { return r.Conflict("--promiscuous", "--config-file"); });
  EXPECT_EQ(printed.exitCode, 1);
  EXPECT_THAT(printed.err, ::testing::ContainsRegex(ErrorLine("--promiscuous not allowed with --config-file")));
  printed = report([](OptionReader& r) { return r.Dependence("--exec-on-eostudy", "--sort-conc-studies"); });
  EXPECT_EQ(printed.exitCode, 1);
  EXPECT_THAT(printed.err,
              ::testing::ContainsRegex(ErrorLine("--exec-on-eostudy only allowed with --sort-conc-studies")));
  // The whole report, header included.
  printed = report([](OptionReader& r) { return r.Conflict("a", "b"); });
  EXPECT_EQ(printed.exitCode, 1);
  EXPECT_THAT(printed.err,
              ::testing::ContainsRegex(
                  "^\\$Quillon: KORVANTIS v4\\.0\\.1 2008-02-15\\$\r\n\r\nKORVANTIS: DICOM Network Service Class\r\n"
                  "error: a not allowed with b\r\n$"));
}

// The first failed check is the one the mode reports; from it on the reader finds nothing more on
// the command line, so that nothing read later acts on it (a profile file named after the failure
// is not read, a later check does not replace the report).
TEST(OptionReader, TheFirstFailedCheckCountsAndLeavesTheReaderSpent) {
  auto p = ParseEcho({"-ta", "0", "-v", "-k", "PatientID=1", "-xf", "f", "p", "+xe"});
  OptionReader reader(p->run);
  ASSERT_TRUE(reader.Given("--acse-timeout"));
  EXPECT_EQ(reader.Signed(1), 0);
  ASSERT_TRUE(reader.Failure().bad());
  EXPECT_FALSE(reader.Given("--verbose"));
  EXPECT_FALSE(reader.Given("--config-file"));
  EXPECT_EQ(reader.Text(), "");
  EXPECT_EQ(reader.LastOf({"--prefer-uncompr", "--prefer-little"}), "");
  EXPECT_TRUE(reader.AllValues("--key").empty());
  EXPECT_STREQ(reader.Conflict("--config-file", "--prefer-little").text(),
               "Invalid value for option --acse-timeout (underflow: 0)");
  EXPECT_STREQ(reader.Check(ErrorReportFailure("later")).text(),
               "Invalid value for option --acse-timeout (underflow: 0)");

  // A check made outside the reader counts as one of its own; a good outcome changes nothing.
  OptionReader checked(p->run);
  EXPECT_TRUE(checked.Check(EC_Normal).good());
  EXPECT_TRUE(checked.Given("--verbose"));
  EXPECT_STREQ(checked.Check(ErrorReportFailure("outside")).text(), "outside");
  EXPECT_FALSE(checked.Given("--verbose"));
}

// The report a failure of the command line ends its run with: the whole ErrorReport.
std::string Report(const std::string& message) {
  return "$Quillon: KORVANTIS v4.0.1 2008-02-15$\r\n\r\nKORVANTIS: DICOM Network Service Class\r\nerror: " + message +
         "\r\n";
}

struct ModeRun {
  int exitCode = -1;
  std::string out, err;
};

// Runs the mode of a parsed command line in this process, as start-up would hand it over.
ModeRun RunMode(const std::vector<std::string>& args) {
  auto p = Parse(args);
  EXPECT_EQ(p->outcome, ParseOutcome::kNormal);
  ServiceRun& run = p->run;
  run.mode = run.parameters[0];
  ModeRun result;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  if (run.mode == "DECHOSCU")
    result.exitCode = RunEchoClient(run);
  else if (run.mode == "DSTORESCU")
    result.exitCode = RunStoreClient(run);
  else if (run.mode == "DSTORESCP")
    result.exitCode = RunStoreServer(run);
  else if (run.mode == "DFINDSCU")
    result.exitCode = RunFindClient(run);
  else
    result.exitCode = RunMoveClient(run);
  fflush(stdout);
  fflush(stderr);
  result.out = testing::internal::GetCapturedStdout();
  result.err = testing::internal::GetCapturedStderr();
  return result;
}

// A bad command line is handed back to its mode's routine, which prints the report and returns
// exit code 1: nothing ends the process, so every case runs here, one after the other. Where
// several checks fail, the first in the mode's reading order is the one reported, and nothing
// after it is acted on (no profile file is read, no association is requested).
TEST(OptionFailures, TheModeReturnsExitCodeOneWithTheReportOfTheFirstFailedCheck) {
  testsupport::TempDir dir;
  const std::string missingConfig = dir.File("missing.cfg");
  const std::string notDicom = dir.File("empty.dcm");
  std::ofstream(notDicom).close();      // empty: read as no object, with no word from the toolkit
  const std::string longHost(60, 'h');  // + ":1040" is more than 63 characters
  struct Case {
    std::vector<std::string> args;
    std::string err;  // all of standard error
  };
  const std::vector<Case> cases = {
      // echo: the shared client options, its own, AE titles and the peer address
      {{"DECHOSCU", "127.0.0.1", "104", "--max-pdu", "4095"},
       Report("Invalid value for option --max-pdu (underflow: 4095)")},
      {{"DECHOSCU", "127.0.0.1", "104", "-ppc", "129"},
       Report("Invalid value for option --propose-pc (overflow: 129)")},
      {{"DECHOSCU", "127.0.0.1", "104", "-aet", "SEVENTEEN_CHARS_X"},
       Report("Invalid value for option --aetitle (more than 16 characters)")},
      // --timeout is read before --acse-timeout, wherever each stands on the command line
      {{"DECHOSCU", "127.0.0.1", "104", "-ta", "x", "-to", "0", "-pts", "31"},
       Report("Invalid value for option --timeout (underflow: 0)")},
      {{"DECHOSCU", longHost, "1040"},
       Report("Invalid presentation address " + longHost + ":1040 (more than 63 characters)")},
      // find and move
      {{"DFINDSCU", "127.0.0.1", "104", "-k", "PatientName", "--cancel", "-1"},
       Report("Invalid value for option --cancel (underflow: -1)")},
      {{"DFINDSCU", "127.0.0.1", "104", "-td", "0", "-k", "NoSuchName=1"},
       Report("bad key format or dictionary name not found in dictionary: NoSuchName")},
      {{"DMOVESCU", "127.0.0.1", "104", "-k", "PatientID=1", "+P", "0"},
       Report("Invalid value for option --port (underflow: 0)")},
      {{"DMOVESCU", "127.0.0.1", "104", "-k", "PatientID=1", "-aem", "MOVEDESTINATION17"},
       Report("Invalid value for option --move (more than 16 characters)")},
      {{"DMOVESCU", "127.0.0.1", "104", "-k", "PatientID=1", "+B", "+te"},
       Report("--write-xfer-little not allowed with --bit-preserving")},
      // the store client: the profile file is not read after a conflict, nor after a failed check
      {{"DSTORESCU", "127.0.0.1", "104", "-xf", missingConfig, "p", "-R", notDicom},
       Report("--config-file not allowed with --required")},
      {{"DSTORESCU", "127.0.0.1", "104", "-aec", "SEVENTEEN_CHARS_X", "-xf", missingConfig, "p", notDicom},
       Report("Invalid value for option --call (more than 16 characters)")},
      {{"DSTORESCU", "127.0.0.1", "104", "+IR", "0", notDicom},
       Report("Invalid value for option --invent-series (underflow: 0)")},
      {{"DSTORESCU", "127.0.0.1", "104", "-xf", missingConfig, "p", notDicom},
       "error reading config file: unable to open configuration file: " + missingConfig + "\r\n"},
      {{"DSTORESCU", "127.0.0.1", "104", dir.File("absent.dcm")},
       Report("cannot access file: " + dir.File("absent.dcm"))},
      {{"DSTORESCU", "127.0.0.1", "104", "-R", notDicom},
       Report("missing SOP class (or instance) in file: " + notDicom)},
      // the store server
      {{"DSTORESCP", "127.0.0.1", "104", "-ta", "0", "-xf", missingConfig, "p"},
       Report("Invalid value for option --acse-timeout (underflow: 0)")},
      {{"DSTORESCP", "127.0.0.1", "104", "-xf", missingConfig, "p", "+xe"},
       Report("--config-file not allowed with --prefer-little")},
      {{"DSTORESCP", "127.0.0.1", "104", "-xf", missingConfig, "p", "+te", "+B"},
       "error reading config file: unable to open configuration file: " + missingConfig + "\r\n"},
      {{"DSTORESCP", "127.0.0.1", "104", "+p", "8", "x"}, Report("Invalid value for option --padding-create (x)")},
      {{"DSTORESCP", "127.0.0.1", "104", "-ss", "S", "+B"},
       Report("--sort-conc-studies not allowed with --bit-preserving")},
      {{"DSTORESCP", "127.0.0.1", "104", "+uf", "-tn", "-xcs", "x"},
       Report("--timenames not allowed with --unique-filenames")},
      {{"DSTORESCP", "127.0.0.1", "104", "-rns"}, Report("--rename-on-eostudy only allowed with --sort-conc-studies")},
      {{"DSTORESCP", "127.0.0.1", "104", "-tos", "5"},
       Report("--eostudy-timeout only in combination with --sort-conc-studies, --exec-on-eostudy or "
              "--rename-on-eostudy")},
      {{"DSTORESCP", "127.0.0.1", "104", "-ss", "S", "-tos", "-1"},
       Report("Invalid value for option --eostudy-timeout (underflow: -1)")},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const ModeRun r = RunMode(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

class ParseFiles : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text = "") {
    std::string path = dir_.File(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::vector<std::string> Files(const Parsed& p) {
    return std::vector<std::string>(p.run.parameters.begin() + 3, p.run.parameters.end());
  }
  testsupport::TempDir dir_;
};

TEST_F(ParseFiles, ResponseFilesAreSplitAtWhiteSpaceWithoutQuotingOrNesting) {
  std::string inner = Write("inner.txt", "-v");
  std::string rsp = Write("args.txt", "DECHOSCU \"a b\"\n\t104 @" + inner + "\r\n");
  auto p = Parse({"@" + rsp, "@"});
  ASSERT_EQ(p->outcome, ParseOutcome::kNormal);
  EXPECT_EQ(p->run.parameters, (std::vector<std::string>{"DECHOSCU", "\"a", "b\"", "104", "@" + inner, "@"}));

  // The file's last option takes its value from the command line.
  std::string head = Write("head.txt", "DECHOSCU h 1 -aet");
  auto q = Parse({"@" + head, "@" + rsp});
  ASSERT_EQ(q->outcome, ParseOutcome::kNormal);
  EXPECT_EQ(q->run.parameters, (std::vector<std::string>{"DECHOSCU", "h", "1"}));
  OptionReader reader(q->run);
  ASSERT_TRUE(reader.Given("--aetitle"));
  EXPECT_EQ(reader.Text(), "@" + rsp);

  EXPECT_EQ(Parse({"DECHOSCU", "h", "1", "@" + dir_.File("missing")})->outcome, ParseOutcome::kRefused);
  EXPECT_EQ(Parse({"@" + Write("empty.txt")})->outcome, ParseOutcome::kRefused);
  EXPECT_EQ(Parse({"@" + Write("version.txt", " --dicomversionme ")})->outcome, ParseOutcome::kVersionOnly);
}

TEST_F(ParseFiles, WildcardsExpandOnlyParametersThatNameNoExistingPath) {
  Write("a1.dcm");
  Write("a2.dcm");
  Write(".a3.dcm");
  Write("b.txt");
  Write("x*.dcm");
  Write("x1.dcm");
  Write("[a]1.dcm");
  ASSERT_EQ(mkdir(dir_.File("sub").c_str(), 0700), 0);
  Write("sub/s.dcm");
  const std::string d = dir_.Path() + "/";

  struct Case {
    std::string parameter;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {d + "*a?.dcm", {d + ".a3.dcm", d + "a1.dcm", d + "a2.dcm"}},  // also a leading dot
      {d + "*.txt", {d + "b.txt"}},
      {d + "x*.dcm", {d + "x*.dcm"}},           // names an existing file: taken as it stands
      {d + "none*", {}},                        // matches nothing: no parameter
      {"\"" + d + "a*.dcm\"", {d + "a*.dcm"}},  // quoted: the quotes go, nothing is expanded
      {"\"\"", {""}},
      {d + "[a]?.dcm", {d + "[a]1.dcm"}},   // only * and ? are wildcards
      {d + "s*/*.dcm", {d + "sub/s.dcm"}},  // directory parts level by level
      {d + ".*", {d + ".a3.dcm"}},          // never "." or ".."
      {"-5", {"-5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameter);
    auto p = Parse({"DSTORESCU", "h", "104", c.parameter});
    ASSERT_EQ(p->outcome, ParseOutcome::kNormal);
    EXPECT_EQ(Files(*p), c.files);
    EXPECT_EQ(p->cmd.getParamCount(), static_cast<int>(3 + c.files.size()));
  }

  // An option's value is never expanded.
  auto p = Parse({"DSTORESCU", "h", "104", "-od", d + "a*.dcm"});
  OptionReader reader(p->run);
  ASSERT_TRUE(reader.Given("--output-directory"));
  EXPECT_EQ(reader.Text(), d + "a*.dcm");
  EXPECT_TRUE(Files(*p).empty());
}

TEST_F(ParseFiles, AQuotedParameterThatLooksLikeAnOptionStaysAParameter) {
  auto p = Parse({"\"DSTORESCU\"", "\"-x\"", "\"104\"", "\"-v\"", "\"@" + dir_.File("missing") + "\""});
  ASSERT_EQ(p->outcome, ParseOutcome::kNormal);
  EXPECT_EQ(p->run.parameters, (std::vector<std::string>{"DSTORESCU", "-x", "104", "-v", "@" + dir_.File("missing")}));
  OptionReader reader(p->run);
  EXPECT_FALSE(reader.Given("--verbose"));
  EXPECT_EQ(p->cmd.getParamCount(), 5);
  // The toolkit's copy holds the same file under a name it cannot take for an option.
  OFString fourth;
  p->cmd.getParam(4, fourth);
  EXPECT_EQ(std::string(fourth.c_str()), "./-v");
}

}  // namespace
