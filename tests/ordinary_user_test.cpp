// The suite as an ordinary user runs it: a clean login environment whose PATH names no sbin directory
// (Debian installs Orthanc in /usr/sbin). As root the programs run as uid 65534 with a /tmp of their
// own; as an ordinary user, as that user. The run's shared peers (scripts/peers) and the character-set
// tests through the control, which start an Orthanc of their own, must come up all the same.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace {

constexpr uid_t kNobody = 65534;

// The command as an ordinary user runs it, in an environment as at a new login with `extra` added.
std::vector<std::string> AsOrdinaryUser(const std::vector<std::string>& command,
                                        const std::vector<std::string>& extra = {}) {
  const bool root = ::geteuid() == 0;
  std::vector<std::string> argv;
  if (root) argv = testsupport::AsOtherUser(kNobody, {QUILLON_SOURCE_DIR, QUILLON_BUILD_DIR});
  const char* home = std::getenv("HOME");
  argv.insert(argv.end(), {"env", "-i", std::string("HOME=") + (root || !home ? "/tmp" : home), "LANG=C.UTF-8",
                           "PATH=/usr/local/bin:/usr/bin:/bin"});
  argv.insert(argv.end(), extra.begin(), extra.end());
#if defined(__SANITIZE_ADDRESS__)
  // The instrumented programs judge leaks by the run's suppressions, in the user's run as well.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) argv.push_back(std::string(name) + "=" + value);
#endif
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

TEST(OrdinaryUser, ThePeersStartAndStop) {
  const std::vector<std::string> argv = AsOrdinaryUser({"sh", "-c", R"(set -e
dir=$(mktemp -d)
trap '"$0" stop "$dir" >/dev/null; rm -rf "$dir"' EXIT
"$0" start "$dir"
. "$dir/peers.env"
echoscu -aet TESTSCU -aec "$ORTHANC_AET" 127.0.0.1 "$ORTHANC_PORT"
echo "orthanc answered")",
                                                        QUILLON_SOURCE_DIR "/scripts/peers"},
                                                       {"QUILLON_BIND_SHIM=" BIND_SHIM});
  testsupport::RunOptions options;
  options.timeout = testsupport::Seconds(90);
  const testsupport::RunResult run = testsupport::RunProcess(argv, options);
  EXPECT_EQ(run.exitCode, 0) << testsupport::Describe(argv) << "\n" << run.output;
  EXPECT_NE(run.output.find("peers up: ORTHANC@"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("orthanc answered"), std::string::npos) << run.output;
}

// Each case in a process of its own, as the suite runs them.
TEST(OrdinaryUser, CharacterSetsThroughTheControlFindOrthanc) {
  testsupport::RunOptions options;
  const testsupport::RunResult list = testsupport::RunProcess({CONTROL_CHARSET_TESTS, "--gtest_list_tests"}, options);
  ASSERT_EQ(list.exitCode, 0) << list.output;
  std::vector<std::string> cases;
  std::istringstream lines(list.output);
  std::string line, suite;
  while (std::getline(lines, line)) {
    if (line.empty() || line.rfind("Running main", 0) == 0) continue;
    if (line[0] != ' ')
      suite = line;
    else
      cases.push_back(suite + line.substr(line.find_first_not_of(' ')));
  }
  ASSERT_GE(cases.size(), 3u) << list.output;
  options.timeout = testsupport::Seconds(120);
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    const std::vector<std::string> argv = AsOrdinaryUser({CONTROL_CHARSET_TESTS, "--gtest_filter=" + name});
    const testsupport::RunResult run = testsupport::RunProcess(argv, options);
    EXPECT_EQ(run.exitCode, 0) << testsupport::Describe(argv) << "\n" << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
  }
}

}  // namespace
