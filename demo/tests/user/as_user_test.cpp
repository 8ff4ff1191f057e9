// The demo as a new user meets it: scripts/demo's own set-up (the control registered for the user,
// the sample archive with the move destination at the form's move port) around the real form, run
// as an unprivileged user (uid 65534, with a home of its own and a clean environment) on a virtual
// display. demo_user_session drives the form at its defaults; this test checks what it left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace {

constexpr uid_t kNobody = 65534;

// The user's home, outside /tmp (which the session gets fresh, see below), removed at the end.
class UserHome {
 public:
  UserHome() {
    std::string pattern = std::string(QUILLON_BUILD_DIR) + "/demo/user-home.XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern);
    top_ = pattern;
    path_ = top_ + "/home";
  }
  ~UserHome() { testsupport::RemoveTree(top_); }
  const std::string& Path() const { return path_; }
  const std::string& Top() const { return top_; }

 private:
  std::string top_, path_;
};

TEST(DemoAsUser, RetrieveAndStoreServerWorkAtTheFormsDefaults) {
  const bool root = ::geteuid() == 0;
  const uid_t uid = root ? kNobody : ::geteuid();
  UserHome userHome;
  const std::string home = userHome.Path();
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  std::vector<std::string> argv;
  if (root) {
    ASSERT_EQ(::chmod(userHome.Top().c_str(), 0711), 0);
    ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
    // A /tmp of its own, open to every user (Xvfb, the archive and the control's temporary folder
    // of the user live there), and the trees reachable wherever they were cloned and built.
    argv = testsupport::AsOtherUser(kNobody, {QUILLON_SOURCE_DIR, QUILLON_BUILD_DIR});
  }
  // A clean environment, as at a new login: nothing of the test run reaches the demo.
  std::vector<std::string> session = {
      "env", "-i", "HOME=" + home, "LANG=C.UTF-8", "PATH=/usr/local/bin:/usr/bin:/bin", "xvfb-run", "-a", "-s",
      "-screen 0 1280x800x24",
      // Ended by TERM well before the run's own limit, so scripts/demo still stops its archive.
      "timeout", "200", QUILLON_SOURCE_DIR "/scripts/demo", "--no-build", QUILLON_BUILD_DIR, DEMO_USER_SESSION};
#if defined(__SANITIZE_ADDRESS__)
  // An instrumented build: the runtimes' options of the run (its leak suppressions among them) are
  // part of how the suite judges a program, not something the test run leaks into the session.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) session.insert(session.begin() + 2, std::string(name) + "=" + value);
#endif
  argv.insert(argv.end(), session.begin(), session.end());
  testsupport::RunOptions options;
  options.timeout = testsupport::Seconds(240);
  const testsupport::RunResult run = testsupport::RunProcess(argv, options);
  EXPECT_EQ(run.exitCode, 0) << testsupport::Describe(argv) << "\n" << run.output;

  // What the first start left in the user's home: the private receive folder holding the retrieved
  // image and the stored file, and the control's registration.
  const std::string dcm = home + "/DCM";
  struct stat st {};
  ASSERT_EQ(::lstat(dcm.c_str(), &st), 0) << run.output;
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(testsupport::ListFiles(dcm).size(), 2u) << run.output;
  EXPECT_FALSE(testsupport::ListFiles(home + "/.config/quillon").empty());
}

}  // namespace
