// The start-up paths of the built program, run as a child with standard output and standard
// error captured: the exact bytes and the exit code of each.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/testsupport.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunProcess;
using testsupport::RunResult;

const std::string kRefusal = "Invalid procedure call. This program can not run as a single application!";
const std::string kHeader = "$Quillon: KORVANTIS v4.0.1 2008-02-15$\r\n\r\nKORVANTIS: DICOM Network Service Class\r\n";

std::string ErrorReport(const std::string& message) { return kHeader + "error: " + message + "\r\n"; }

RunResult RunKorvantis(const std::vector<std::string>& args, RunOptions options = {}) {
  std::vector<std::string> argv{KORVANTIS_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  options.timeout = testsupport::Seconds(30);
  return RunProcess(argv, options);
}

std::string WriteFile(const testsupport::TempDir& dir, const std::string& name, const std::string& text) {
  std::string path = dir.File(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

struct StartupCase {
  const char* name;
  std::vector<std::string> args;
  std::string output;
  int exitCode;
};

std::string ExpectedVersionReport() {
  // The machine this runs on (x86-64 Linux with the GNU C library).
  const std::string host = "x86_64-pc-linux-gnu";
  return kHeader + "\r\nHost type: " + host + "\r\n\r\nExternal libraries used: none\r\n";
}

TEST(Startup, PathsBeforeTheModeEndWithTheirExactOutputAndExitCode) {
  const std::vector<StartupCase> cases = {
      {"no arguments", {}, kRefusal, 0},
      {"version alone", {"--dicomversionme"}, ExpectedVersionReport(), 0},
      {"version with -v", {"--dicomversionme", "-v"}, kRefusal, 0},
      {"version with one parameter", {"--dicomversionme", "DECHOSCU"}, kRefusal, 0},
      {"version twice", {"--dicomversionme", "--dicomversionme"}, kRefusal, 0},
      {"help alone", {"--dicomhelpme"}, kRefusal, 0},
      {"one parameter", {"DECHOSCU"}, kRefusal, 0},
      {"lower-case keyword", {"dechoscu", "127.0.0.1", "104"}, kRefusal, 0},
      {"keyword with a blank", {"DECHOSCU ", "127.0.0.1", "104"}, kRefusal, 0},
      {"no port", {"DECHOSCU", "127.0.0.1"}, ErrorReport("Can't find parameter"), 1},
      {"port 0", {"DECHOSCU", "127.0.0.1", "0"}, ErrorReport("Invalid parameter value 0 (underflow)"), 1},
      {"port 65536", {"DECHOSCU", "127.0.0.1", "65536"}, ErrorReport("Invalid parameter value 65536 (overflow)"), 1},
      {"port -1", {"DECHOSCU", "127.0.0.1", "-1"}, ErrorReport("Invalid parameter value -1 (overflow)"), 1},
      {"port beyond 64 bits",
       {"DECHOSCU", "127.0.0.1", "99999999999999999999"},
       ErrorReport("Invalid parameter value 99999999999999999999 (overflow)"),
       1},
      {"port abc", {"DECHOSCU", "127.0.0.1", "abc"}, ErrorReport("Invalid parameter value abc"), 1},
      {"store server port 0", {"DSTORESCP", "x", "0", "-v"}, ErrorReport("Invalid parameter value 0 (underflow)"), 1},
      {"quoted port", {"DMOVESCU", "\"127.0.0.1\"", "\"0\""}, ErrorReport("Invalid parameter value 0 (underflow)"), 1},
      {"unknown option", {"DECHOSCU", "127.0.0.1", "104", "+xd"}, kRefusal, 0},
      {"unknown option before the port check", {"DECHOSCU", "127.0.0.1", "0", "+xd"}, kRefusal, 0},
      {"upper-case long name", {"DECHOSCU", "127.0.0.1", "104", "--AETITLE", "X"}, kRefusal, 0},
      {"name joined to its value", {"DECHOSCU", "127.0.0.1", "104", "--aetitle=X"}, kRefusal, 0},
      {"option without its value", {"DECHOSCU", "127.0.0.1", "104", "-aet"}, kRefusal, 0},
      {"option without its second value", {"DSTORESCU", "127.0.0.1", "104", "+p", "8"}, kRefusal, 0},
      {"missing response file", {"@/nonexistent/quillon-args.txt"}, kRefusal, 0},
      {"missing response file after a full line", {"DECHOSCU", "127.0.0.1", "104", "@/nonexistent/x"}, kRefusal, 0},
      {"option value is no parameter",
       {"DECHOSCU", "-aet", "127.0.0.1", "104"},
       ErrorReport("Can't find parameter"),
       1},
  };
  for (const StartupCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = RunKorvantis(c.args);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.exitCode, c.exitCode);
  }
}

// The version report puts its first five lines on standard output and the last two on standard
// error; joined, they arrive in that order even when the two are read from separate pipes.
TEST(Startup, StandardErrorIsJoinedToStandardOutput) {
  RunOptions split;
  split.splitStdout = true;
  RunResult version = RunKorvantis({"--dicomversionme"}, split);
  EXPECT_EQ(version.stderrText, "");
  EXPECT_EQ(version.stdoutText, ExpectedVersionReport());

  RunResult error = RunKorvantis({"DECHOSCU", "127.0.0.1", "0"}, split);
  EXPECT_EQ(error.stderrText, "");
  EXPECT_EQ(error.stdoutText, ErrorReport("Invalid parameter value 0 (underflow)"));
  EXPECT_EQ(error.exitCode, 1);
}

// A full command line runs its mode. Against a port where nothing listens the echo client fails
// to connect, which shows that the mode ran (and with which output) without depending on a peer.
class StartupModeRun : public ::testing::Test {
 protected:
  std::string port_ = std::to_string(testsupport::PickFreePort());
  testsupport::TempDir dir_;
};

TEST_F(StartupModeRun, AResponseFileGivesTheSameRunAsTypingItsWords) {
  RunResult typed = RunKorvantis({"DECHOSCU", "127.0.0.1", port_, "-v"});
  ASSERT_NE(typed.output, kRefusal);
  ASSERT_EQ(typed.exitCode, 1) << typed.output;

  std::string file = WriteFile(dir_, "args.txt", "DECHOSCU\t127.0.0.1\r\n  " + port_ + "\n-v\n");
  RunResult fromFile = RunKorvantis({"@" + file});
  EXPECT_EQ(fromFile.output, typed.output);
  EXPECT_EQ(fromFile.exitCode, typed.exitCode);

  // Split between the file and the command line, an option's value following the file.
  std::string head = WriteFile(dir_, "head.txt", "DECHOSCU 127.0.0.1 " + port_ + " -aet");
  RunResult split = RunKorvantis({"@" + head, "KORVANTIS", "-v"});
  EXPECT_EQ(split.output, typed.output);
}

TEST_F(StartupModeRun, OptionsThatAcceptButDoNotChangeTheRun) {
  RunResult plain = RunKorvantis({"DECHOSCU", "127.0.0.1", port_});
  ASSERT_EQ(plain.exitCode, 1) << plain.output;
  ASSERT_NE(plain.output, kRefusal);
  // The version and help options on a full line, an option the echo client does not read with
  // a value out of its range, and a port with trailing text (reading stops at the first
  // non-digit) all leave the run as it is.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"DECHOSCU", "127.0.0.1", port_, "--dicomversionme"},
           {"--dicomhelpme", "DECHOSCU", "127.0.0.1", port_},
           {"DECHOSCU", "127.0.0.1", port_, "--cancel", "-5", "+IR", "0", "--sleep-after", "abc"},
           {"DECHOSCU", "127.0.0.1", " " + port_ + "x"},
       }) {
    SCOPED_TRACE(testsupport::Describe(args));
    RunResult r = RunKorvantis(args);
    EXPECT_EQ(r.output, plain.output);
    EXPECT_EQ(r.exitCode, plain.exitCode);
  }
}

TEST_F(StartupModeRun, AnOptionValueIsNeverTakenAsAResponseFile) {
  // "-aet @<missing file>" is a calling AE title: the run goes ahead instead of being refused
  // for a response file that cannot be opened.
  RunResult r = RunKorvantis({"DECHOSCU", "127.0.0.1", port_, "-aet", "@/nonexistent/x"});
  EXPECT_NE(r.output, kRefusal);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, RunKorvantis({"DECHOSCU", "127.0.0.1", port_, "-aet", "OTHER"}).output);
}

TEST_F(StartupModeRun, ToolkitMessagesEndWithCrLfAndAMissingDictionaryFileIsReported) {
  RunOptions options;
  options.env = {"DCMDICTPATH=/nonexistent/extra.dic"};
  RunResult r = RunKorvantis({"DECHOSCU", "127.0.0.1", port_}, options);
  const std::string line = "DcmDataDictionary: Cannot open file: /nonexistent/extra.dic\r\n";
  ASSERT_EQ(r.output.substr(0, line.size()), line);
  // The built-in dictionary is there all the same: the echo goes as far as without the variable.
  EXPECT_EQ(r.output.substr(line.size()), RunKorvantis({"DECHOSCU", "127.0.0.1", port_}).output);
  // No bare line feed anywhere.
  for (size_t i = 0; i < r.output.size(); ++i)
    if (r.output[i] == '\n') {
      EXPECT_TRUE(i > 0 && r.output[i - 1] == '\r') << "at " << i;
    }
}

}  // namespace
