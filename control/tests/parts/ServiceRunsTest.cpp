/*
 * Tests the service program that the control code unpacks from a resource into a private folder
 * and then runs. EnsureServiceProgram creates the folder and a mode-0700 copy, and replaces any
 * file that differs. It writes nothing into a folder others can write. It keeps a ".checked"
 * record that lets later calls skip the comparison while the file's status stays unchanged.
 * RenewServiceProgram rewrites a copy older than a day; DeleteServiceProgram removes the copy and
 * its record. Further tests cover argument quoting for display, RunServiceCapture's output, exit
 * code and exceptions, and DelayWithMessages serving timers and posted work while it waits.
 */
#include "control/ServiceRuns.h"

#include "platform/win/files.h"
#include "platform/win/messages.h"
#include "platform/win/tests/scratch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <functional>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

using wintest::ScratchDir;

// What lstat reports: whether the path exists (links are not followed), its mode bits, and its
// inode. The inode changes when a file is replaced rather than written in place.
struct Stat {
  bool ok;
  unsigned mode;
  ino_t inode;
};

Stat StatOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {false, 0, 0};
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
  // type.
  return {true, static_cast<unsigned>(st.st_mode & 07777), st.st_ino};
}

// A stand-in for the embedded program: a script that shows what it was given.
const std::string kImage =
    "#!/bin/sh\n"
    "printf 'cwd=%s\\n' \"$(pwd)\"\n"
    "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n"
    "case \"$1\" in\n"
    "  REFUSE) printf 'Invalid procedure call. This program can not run as a single application!'; exit 0;;\n"
    "  CRASH) kill -SEGV $$;;\n"
    "  FAIL) exit 3;;\n"
    "esac\n";

// Serves the bytes only for type "ZOLMA" and name "QOLBENIX". The lambda holds a reference, so
// image must outlive the finder, and later edits to it show up in later lookups.
quillon::ResourceFinder Finder(const std::string& image) {
  return [&image](const std::string& type, const std::string& name) -> std::optional<quillon::ResourceBytes> {
    if (type != "ZOLMA" || name != "QOLBENIX") return std::nullopt;
    return quillon::ResourceBytes{reinterpret_cast<const unsigned char*>(image.data()), image.size()};
  };
}

// Each test gets a fresh scratch directory. folder ends in a slash and does not exist yet; program
// is the path ServiceProgramPath should return.
class ServiceProgramTest : public testing::Test {
 protected:
  ScratchDir scratch;
  std::string folder = scratch / "quillon-test/";
  std::string program = folder + "QOLBENIX";
};

TEST_F(ServiceProgramTest, TheFirstUseCreatesThePrivateFolderAndTheProgram) {
  EXPECT_EQ(quillon::ServiceProgramPath(folder), program);
  ASSERT_TRUE(quillon::EnsureServiceProgram(Finder(kImage), folder));
  EXPECT_EQ(StatOf(scratch / "quillon-test").mode, 0700u);
  EXPECT_EQ(StatOf(program).mode, 0700u);
  EXPECT_TRUE(win::FileHasContent(program, kImage.data(), kImage.size()));
  const ino_t first = StatOf(program).inode;
  ASSERT_TRUE(quillon::EnsureServiceProgram(Finder(kImage), folder));
  // The unchanged inode shows the existing file was neither replaced nor rewritten.
  EXPECT_EQ(StatOf(program).inode, first) << "a program already in place is not written again";
}

TEST_F(ServiceProgramTest, APlantedStaleOrHalfWrittenFileIsReplacedBeforeItRuns) {
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // Each candidate is tried in turn: another script, half the image, the image plus a newline, and
  // an empty file. Each is written with mode 0755, and each must end up as the exact image with
  // mode 0700.
  for (const std::string& planted :
       {std::string("#!/bin/sh\necho planted\n"), kImage.substr(0, kImage.size() / 2), kImage + "\n", std::string()}) {
    ASSERT_TRUE(win::WriteFileAtomic(program, planted.data(), planted.size(), 0755));
    ASSERT_TRUE(quillon::EnsureServiceProgram(Finder(kImage), folder));
    EXPECT_TRUE(win::FileHasContent(program, kImage.data(), kImage.size()));
    EXPECT_EQ(StatOf(program).mode, 0700u);
  }
}

TEST_F(ServiceProgramTest, AnUntrustedFolderOrAMissingImageMeansNoProgram) {
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  // mkdir's mode is masked by the umask, so chmod sets 0777 outright.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  EXPECT_FALSE(quillon::EnsureServiceProgram(Finder(kImage), folder));
  EXPECT_FALSE(StatOf(program).ok) << "nothing is written into a folder others can write";
  EXPECT_FALSE(quillon::ExtractServiceProgram(Finder(kImage), "ZOLMA", "QOLBENIX", program));

  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  auto noResource = [](const std::string&, const std::string&) -> std::optional<quillon::ResourceBytes> {
    return std::nullopt;
  };
  EXPECT_FALSE(quillon::EnsureServiceProgram(noResource, folder));
  // A name other than "QOLBENIX" finds no resource, so nothing is written.
  EXPECT_FALSE(quillon::ExtractServiceProgram(Finder(kImage), "ZOLMA", "OTHER", program));
  EXPECT_FALSE(StatOf(program).ok);
}

TEST_F(ServiceProgramTest, RenewalRewritesAFileOlderThanADay) {
  ASSERT_TRUE(quillon::EnsureServiceProgram(Finder(kImage), folder));
  const auto now = std::chrono::system_clock::now();
  struct Case {
    std::chrono::minutes age;
    bool rewritten;
  } cases[] = {{std::chrono::hours(23), false},
               {std::chrono::hours(24) - std::chrono::minutes(1), false},
               {std::chrono::hours(25), true}};
  for (const auto& c : cases) {
    // The file's access and write times are set to now minus the case's age. 23 h and 23 h 59 min
    // are kept; 25 h is past a day and gets rewritten.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>((now - c.age).time_since_epoch()).count();
    struct timespec times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, program.c_str(), times, 0), 0);
    quillon::RenewServiceProgram(Finder(kImage), folder, now);
    const auto after = win::LastWriteTime(program);
    ASSERT_TRUE(after.has_value());
    // Every set time lies a day or nearly a day back, so only a rewrite can leave a write time
    // later than now minus one hour.
    EXPECT_EQ(*after > now - std::chrono::hours(1), c.rewritten) << c.age.count() << " min";
    EXPECT_TRUE(win::FileHasContent(program, kImage.data(), kImage.size()));
  }
  quillon::DeleteServiceProgram(folder);
  EXPECT_FALSE(StatOf(program).ok);
  // Forty-eight hours ahead would make any copy due, but with no file present renewal creates
  // none.
  quillon::RenewServiceProgram(Finder(kImage), folder, now + std::chrono::hours(48));
  EXPECT_FALSE(StatOf(program).ok) << "renewal writes nothing when there is no file";
  quillon::DeleteServiceProgram(folder);  // nothing to delete: no error
}

// A finder whose image carries a digest, as the control library's own does. The image is read at
// every call, so a test may change it behind the digest.
quillon::ResourceFinder DigestFinder(const std::string& image, const std::string& digest) {
  return [&image, &digest](const std::string& type, const std::string& name) -> std::optional<quillon::ResourceBytes> {
    if (type != "ZOLMA" || name != "QOLBENIX") return std::nullopt;
    return quillon::ResourceBytes{reinterpret_cast<const unsigned char*>(image.data()), image.size(), digest.c_str()};
  };
}

// Waits (5 s at most) until the clock the kernel stamps file changes with has moved past the last change
// of `path`: only then may a comparison record the file.
bool FileClockPassedLastChange(const std::string& path) {
  // Gives false when the file cannot be stat'ed or five seconds pass. The test is strictly later,
  // on seconds and then nanoseconds of the change time, and it yields rather than sleeps between
  // reads.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec))
      return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
}

bool Exists(const std::string& path) { return StatOf(path).ok; }

TEST_F(ServiceProgramTest, AProgramFoundEqualIsRecordedAndNotReadAgainUntilItChanges) {
  std::string image = kImage;
  std::string digest = "digest-1";
  const auto find = DigestFinder(image, digest);
  // The record sits beside the program, named with ".checked" added.
  const std::string record = quillon::ServiceProgramRecordPath(program);
  EXPECT_EQ(record, program + ".checked");

  ASSERT_TRUE(quillon::EnsureServiceProgram(find, folder));
  EXPECT_FALSE(Exists(record)) << "a program just written is recorded by a later comparison";
  ASSERT_TRUE(FileClockPassedLastChange(program));
  // Only this second call compares an unchanged file and writes the record, with mode 0600.
  ASSERT_TRUE(quillon::EnsureServiceProgram(find, folder));
  ASSERT_TRUE(Exists(record)) << "the comparison found it equal";
  EXPECT_EQ(StatOf(record).mode, 0600u);
  const ino_t recorded = StatOf(program).inode;

  // The record vouches for the file: a changed image behind the same digest is not even looked at.
  image[0] = '@';
  ASSERT_TRUE(quillon::EnsureServiceProgram(find, folder));
  EXPECT_EQ(StatOf(program).inode, recorded);
  EXPECT_TRUE(win::FileHasContent(program, kImage.data(), kImage.size()));

  // Any change of the file's status ends that; the file is compared and written again.
  struct Change {
    const char* what;
    std::function<void()> make;
  } changes[] = {
      {"chmod to the same mode", [&] { ASSERT_EQ(::chmod(program.c_str(), 0700), 0); }},
      {"a byte written in place",
       [&] {
         const int fd = ::open(program.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, "X", 1, 5), 1);
         ::close(fd);
       }},
      {"a record of another image", [&] { digest = "digest-2"; }},
  };
  for (const Change& c : changes) {
    // Each case restores the image, waits for the file clock and gets a fresh record before making
    // its one change.
    image = kImage;
    ASSERT_TRUE(FileClockPassedLastChange(program));
    ASSERT_TRUE(quillon::EnsureServiceProgram(find, folder)) << c.what;
    ASSERT_TRUE(Exists(record)) << c.what;
    const ino_t before = StatOf(program).inode;
    image[0] = '@';  // what the program must become, the digest unchanged
    c.make();
    ASSERT_TRUE(quillon::EnsureServiceProgram(find, folder)) << c.what;
    // A new inode and the changed image together show the file was compared and replaced.
    EXPECT_NE(StatOf(program).inode, before) << c.what;
    EXPECT_TRUE(win::FileHasContent(program, image.data(), image.size())) << c.what;
  }
}

TEST_F(ServiceProgramTest, ABrokenOrPlantedRecordVouchesForNothingAndStopsNothing) {
  std::string image = kImage;
  const std::string digest = "digest-1";
  const auto find = DigestFinder(image, digest);
  const std::string record = quillon::ServiceProgramRecordPath(program);
  // The first call writes the program and the second, after the file clock moves on, records it;
  // text keeps the correct record contents.
  ASSERT_TRUE(quillon::EnsureServiceProgram(find, folder));
  ASSERT_TRUE(FileClockPassedLastChange(program));
  ASSERT_TRUE(quillon::EnsureServiceProgram(find, folder));
  ASSERT_TRUE(Exists(record));
  const auto text = win::ReadWholeFile(record);
  ASSERT_TRUE(text.has_value());

  const std::string link = scratch / "elsewhere";
  // The link target holds the exact record text, so only the link itself differs.
  ASSERT_TRUE(win::WriteFileAtomic(link, text->data(), text->size(), 0600));
  struct Plant {
    const char* what;
    std::function<void()> make;
  } plants[] = {
      {"cut short", [&] { ASSERT_TRUE(win::WriteFileAtomic(record, text->data(), text->size() - 2, 0600)); }},
      {"a byte more", [&] { ASSERT_TRUE(win::WriteFileAtomic(record, (*text + "x").data(), text->size() + 1, 0600)); }},
      {"a symbolic link to the right text", [&] { ASSERT_EQ(::symlink(link.c_str(), record.c_str()), 0); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); }},
      {"a directory", [&] { ASSERT_EQ(::mkdir(record.c_str(), 0700), 0); }},
  };
  for (const Plant& p : plants) {
    image = kImage;
    ::unlink(record.c_str());
    ::rmdir(record.c_str());
    // The unlink and rmdir just above clear whatever the previous case left, be it a file, link,
    // FIFO or directory.
    p.make();
    image[0] = '@';
    ASSERT_TRUE(quillon::EnsureServiceProgram(find, folder)) << p.what;
    EXPECT_TRUE(win::FileHasContent(program, image.data(), image.size())) << p.what << ": compared and written";
    // Back to the carried image for the next case.
    image = kImage;
    // Puts the carried image back with mode 0700 for the next case.
    ASSERT_TRUE(win::WriteFileAtomic(program, image.data(), image.size(), 0700));
  }
  ::rmdir(record.c_str());

  // Without a digest nothing is recorded, and deleting the program takes its record with it.
  ::unlink(record.c_str());
  ASSERT_TRUE(FileClockPassedLastChange(program));
  // A finder with no digest leaves no record behind, even after the comparison.
  ASSERT_TRUE(quillon::EnsureServiceProgram(Finder(kImage), folder));
  EXPECT_FALSE(Exists(record));
  ASSERT_TRUE(quillon::EnsureServiceProgram(find, folder));
  ASSERT_TRUE(Exists(record));
  quillon::DeleteServiceProgram(folder);
  EXPECT_FALSE(Exists(record));
  EXPECT_FALSE(Exists(program));
}

// An argument gets quotes only when it is empty or holds a space or tab. Inside quotes, a quote is
// escaped with a backslash, and each run of backslashes before a quote, including the closing one,
// is doubled. Other backslashes stay as they are.
TEST(DisplayArgument, FollowsTheCRunTimeConvention) {
  struct Case {
    std::string value, quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "C:\\dir\\"},              // no blank: unchanged, trailing backslash kept
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},  // a trailing run doubles before the closing quote
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},      // two backslashes and a quote: five and the quote
      {"back\\slash x", "\"back\\slash x\""},  // backslashes before other characters stay
  };
  for (const auto& c : cases) EXPECT_EQ(quillon::DisplayArgument(c.value), c.quoted) << c.value;
  // The program path and each displayed argument are joined with single spaces; the empty argument
  // shows as two quotes.
  EXPECT_EQ(quillon::CommandLineText("/t/QOLBENIX", {"DFINDSCU", "a b", ""}), "/t/QOLBENIX DFINDSCU \"a b\" \"\"");
  // QuoteArgument wraps its value in double quotes even when it holds no blank, unlike
  // DisplayArgument.
  EXPECT_EQ(quillon::QuoteArgument("-X"), "\"-X\"");
}

TEST_F(ServiceProgramTest, RunServiceCaptureReturnsOutputAndExitCode) {
  ASSERT_TRUE(quillon::EnsureServiceProgram(Finder(kImage), folder));
  // The space in the name shows the working directory is passed as one path.
  const std::string work = scratch / "work dir";
  ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);

  struct Case {
    std::vector<std::string> args;
    std::string dir;
    std::string output;
    int32_t code;
  } cases[] = {
      {{"DFINDSCU", "a b", "", "\"x\""}, work, "cwd=" + work + "\n[DFINDSCU][a b][][\"x\"]", 0},
      {{"FAIL"}, scratch / "missing", "cwd=" + std::string(cwd) + "\n[FAIL]", 3},
      {{"CRASH"}, work, "cwd=" + work + "\n[CRASH]", 128 + SIGSEGV},
      // Output beside the refusal line: not a refused command line, the exit code stands.
      {{"REFUSE"},
       work,
       "cwd=" + work + "\n[REFUSE]Invalid procedure call. This program can not run as a single application!",
       0},
  };
  for (const auto& c : cases) {
    // out and code start with stale values, so the test shows both are overwritten.
    std::string out = "stale";
    int32_t code = 1;
    quillon::RunServiceCapture(program, c.args, c.dir, out, code);
    EXPECT_EQ(out, c.output) << c.args[0];
    EXPECT_EQ(code, c.code) << c.args[0];
  }
}

TEST_F(ServiceProgramTest, ARefusalAloneIsAFailureThoughItExitsWithZero) {
  const std::string refusing =
      "#!/bin/sh\nprintf 'Invalid procedure call. This program can not run as a single application!'\n";
  ASSERT_TRUE(quillon::EnsureServiceProgram(Finder(refusing), folder));
  std::string out;
  int32_t code = 0;
  quillon::RunServiceCapture(program, {"DECHOSCU", "+xd"}, folder, out, code);
  // Output that is exactly kRefusalLine sets code 1 even though the script exits 0.
  // IsRefusalOutput accepts the line followed by CRLF, but not with text before it.
  EXPECT_EQ(out, quillon::kRefusalLine);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(quillon::IsRefusalOutput(std::string(quillon::kRefusalLine) + "\r\n"));
  EXPECT_FALSE(quillon::IsRefusalOutput(std::string("x") + quillon::kRefusalLine));
}

TEST_F(ServiceProgramTest, AChildThatCannotStartRaisesAndKeepsTheExitCode) {
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string plain = "not a program";
  // A file with mode 0600 and no script header cannot be started.
  ASSERT_TRUE(win::WriteFileAtomic(program, plain.data(), plain.size(), 0600));
  std::string out = "x";
  int32_t code = 1;
  EXPECT_THROW(quillon::RunServiceCapture(program, {"DFINDSCU"}, folder, out, code), std::system_error);
  // The throw leaves code at its earlier value but clears out first; a path that does not exist
  // throws as well.
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "");
  EXPECT_THROW(quillon::RunServiceCapture(folder + "missing", {}, folder, out, code), std::system_error);
}

// How long a wait overruns depends on the machine's load: the delay is judged by what a correct wait
// guarantees (never less than its time, the timer served while it waits, never more often than its
// interval allows), and no delay against the half second one took in this same test.
TEST(DelayWithMessages, WaitsItsTimeWhileTimersAndPostedWorkRun) {
  // A 100 ms timer and a posted function both depend on DelayWithMessages serving the message loop
  // during its 500 ms wait.
  win::TTimer timer;
  int ticks = 0;
  const auto t0 = std::chrono::steady_clock::now();
  timer.SetInterval(100);
  timer.SetOnTimer([&] { ++ticks; });
  bool posted = false;
  win::MessageThread::Current().Post([&] { posted = true; });
  quillon::DelayWithMessages(500);
  const auto halfSecond = std::chrono::steady_clock::now() - t0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(halfSecond).count();
  EXPECT_GE(ms, 500);
  EXPECT_TRUE(posted);
  EXPECT_GE(ticks, 1);
  // At most one tick fits in each 100 ms of the measured time; the +1 absorbs rounding of the
  // millisecond count.
  EXPECT_LE(ticks * 100, ms + 1);
  // A zero or negative wait must return faster than the half second measured above.
  for (float none : {0.0f, -5.0f}) {
    const auto t1 = std::chrono::steady_clock::now();
    quillon::DelayWithMessages(none);
    EXPECT_LT(std::chrono::steady_clock::now() - t1, halfSecond) << none;
  }
}

}  // namespace
