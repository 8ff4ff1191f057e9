/*
 * Tests the win file and temp-folder helpers against the real file system, most of them inside a
 * ScratchDir and checked with direct calls such as lstat, mkdir and utimensat. The temp-folder
 * tests change TMPDIR and XDG_RUNTIME_DIR, so each first builds EnvGuard objects that put those
 * variables back when the test ends. The private folder is checked to come from the runtime folder
 * when that names a directory, otherwise from TMPDIR, otherwise from /tmp. PreparePrivateFolder is
 * checked to accept only an owner-only directory of this user. The file tests cover creating,
 * renaming, deleting, reading, timestamps, byte comparison, atomic replacement and path
 * resolution, including names that hold a NUL.
 */
#include "platform/win/files.h"
#include "platform/win/process.h"
#include "platform/win/tests/scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using wintest::ScratchDir;

// Returns the permission, sticky and set-id bits of the path itself, not of a link's target, or
// 0xFFFF when lstat fails; that value matches no mode a test expects, such as 0700.
unsigned ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// when the next line runs.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Saves one environment variable at construction and restores it at destruction, set back to its
// old value if it existed and removed otherwise, so a test's setenv and unsetenv calls do not
// reach later tests.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    const char* v = std::getenv(name);
    had_ = v != nullptr;
    if (had_) old_ = v;
  }
  ~EnvGuard() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Kept as a pointer, so it must outlive the guard; the tests pass string literals.
  const char* name_;
  // Tells an unset variable from one set to an empty string, so the destructor restores whichever
  // it was.
  bool had_;
  std::string old_;
};

TEST(TempFolder, FollowsTmpdirAndEndsInOneSlash) {
  // XDG_RUNTIME_DIR is guarded as well because the test unsets it, so that the private folder at
  // the end is based on TMPDIR alone.
  EnvGuard tmpdir("TMPDIR"), runtime("XDG_RUNTIME_DIR");
  ::unsetenv("XDG_RUNTIME_DIR");
  ScratchDir scratch;
  // The blank in the folder name must come back unchanged in the result.
  const std::string some = scratch / "some where";
  ASSERT_EQ(::mkdir(some.c_str(), 0755), 0);
  struct Case {
    const char* tmpdir;
    std::string expect;
  } cases[] = {{nullptr, "/tmp/"},
               {"", "/tmp/"},
               {some.c_str(), some + "/"},
               {"", "/tmp/"},
               // A TMPDIR that names no directory (a folder removed under a running session) is no folder at all.
               {"/no/such/folder", "/tmp/"}};
  // Case 3 is completed here with a TMPDIR that already ends in a slash: the result keeps exactly
  // one slash, some + "/".
  std::string withSlash = some + "/";
  cases[3].tmpdir = withSlash.c_str();
  cases[3].expect = withSlash;
  for (const auto& c : cases) {
    if (c.tmpdir)
      ::setenv("TMPDIR", c.tmpdir, 1);
    else
      ::unsetenv("TMPDIR");
    // The streamed text tells which case failed, since several cases expect the same "/tmp/".
    EXPECT_EQ(win::SystemTempFolder(), c.expect) << (c.tmpdir ? c.tmpdir : "(unset)");
  }
  ::setenv("TMPDIR", some.c_str(), 1);
  // With TMPDIR naming an existing folder and no runtime folder, the private folder is
  // quillon-<effective uid> inside it; for uid 1000 that is some + "/quillon-1000/".
  EXPECT_EQ(win::PrivateTempFolderPath(), some + "/quillon-" + std::to_string(::geteuid()) + "/");
}

// The user's runtime folder is private by construction: the control's folder goes there when it is set.
TEST(TempFolder, PrefersTheUsersRuntimeFolder) {
  EnvGuard tmpdir("TMPDIR"), runtime("XDG_RUNTIME_DIR");
  ScratchDir scratch;
  const std::string run = scratch / "run", tmp = scratch / "tmp";
  ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  const std::string uid = std::to_string(::geteuid());
  struct Case {
    const char* runtime;
    std::string expect;
  } cases[] = {
      {run.c_str(), run + "/quillon-" + uid + "/"},
      {"", tmp + "/quillon-" + uid + "/"},
      {"/no/such/runtime", tmp + "/quillon-" + uid + "/"},
  };
  for (const auto& c : cases) {
    ::setenv("XDG_RUNTIME_DIR", c.runtime, 1);
    // PrivateFolderBase is the folder the per-user name is appended to, and it must agree with the
    // full path: a runtime folder that exists is used, while an empty or nonexistent one falls
    // back to TMPDIR.
    EXPECT_EQ(win::PrivateFolderBase() + "quillon-" + uid + "/", c.expect) << c.runtime;
    EXPECT_EQ(win::PrivateTempFolderPath(), c.expect) << c.runtime;
  }
}

// Another local user who takes the fixed name (a folder, or a link to somewhere of theirs) cannot lock
// the control out: this process gets a folder of its own, unpredictable, checked like the fixed one.
TEST(TempFolder, AFixedNameTakenByAnotherUserGivesAFolderOfThisProcess) {
  EnvGuard tmpdir("TMPDIR"), runtime("XDG_RUNTIME_DIR");
  ::unsetenv("XDG_RUNTIME_DIR");
  const uid_t other = 65534;  // nobody
  if (::geteuid() == other) GTEST_SKIP() << "running as the other user";
  const std::string uid = std::to_string(::geteuid());
  struct Case {
    const char* name;
    std::function<int(const std::string&)> plant;  // 0 when planted
  } cases[] = {
      {"a folder", [&](const std::string& p) { return ::mkdir(p.c_str(), 0777) || ::chown(p.c_str(), other, other); }},
      {"a link",
       [&](const std::string& p) { return ::symlink("/tmp", p.c_str()) || ::lchown(p.c_str(), other, other); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    ::setenv("TMPDIR", scratch.Path().c_str(), 1);
    const std::string fixed = scratch / ("quillon-" + uid);
    // Giving a folder or link to another user needs privilege; an unprivileged run skips the whole
    // test at the first case.
    if (c.plant(fixed) != 0) GTEST_SKIP() << "only the superuser can give a folder to another user";

    // The fixed name is now held by uid 65534, so another folder must be chosen.
    const std::string folder = win::PrivateTempFolderPath();
    EXPECT_NE(folder, fixed + "/");
    // rfind at position 0 is a prefix test: the folder must begin with quillon-<uid>- in the same
    // scratch directory.
    EXPECT_EQ(folder.rfind(scratch / ("quillon-" + uid + "-"), 0), 0u) << folder;
    // fixed has no trailing slash, and the alternative adds '-', six characters and '/', so it is
    // 1 + 6 + 1 = 8 characters longer.
    EXPECT_EQ(folder.size(), fixed.size() + 8) << "a six-character unpredictable part: " << folder;
    std::string why;
    EXPECT_TRUE(win::PreparePrivateFolder(folder, &why)) << why;
    // The trailing slash is dropped so that lstat looks at the folder itself; its mode must be
    // exactly 0700.
    EXPECT_EQ(ModeOf(folder.substr(0, folder.size() - 1)), 0700u);
    EXPECT_EQ(win::PrivateTempFolderPath(), folder) << "one folder for the whole process";
    EXPECT_FALSE(win::PreparePrivateFolder(fixed + "/")) << "the planted name is still refused";
  }
}

TEST(TempFolder, CreatesAPrivateFolderWithMode0700WhateverTheUmask) {
  ScratchDir scratch;
  const std::string dir = scratch / "quillon-me/";
  mode_t old = ::umask(0277);  // would leave the owner without write or search
  std::string why;
  // The umask is restored right after the call and before any assertion, because a failed
  // assertion ends the test and would leave 0277 in force for later tests.
  bool ok = win::PreparePrivateFolder(dir, &why);
  ::umask(old);
  ASSERT_TRUE(ok) << why;
  // Checked on the folder itself, without the slash: exactly 0700 despite the restrictive umask.
  EXPECT_EQ(ModeOf(scratch / "quillon-me"), 0700u);
  EXPECT_TRUE(win::PreparePrivateFolder(dir, &why)) << "an existing good folder is accepted: " << why;
}

TEST(TempFolder, RefusesAFolderItCannotTrust) {
  ScratchDir scratch;
  const std::string good = scratch / "good";
  ASSERT_EQ(::mkdir(good.c_str(), 0700), 0);

  struct Case {
    const char* name;
    std::function<bool(const std::string&)> plant;  // false: cannot be planted here
    const char* reason;
  } cases[] = {
      {"open to others",
       [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0 && ::chmod(p.c_str(), 0777) == 0; },
       "mode 0777"},
      {"group readable",
       [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0 && ::chmod(p.c_str(), 0750) == 0; },
       "mode 0750"},
      {"sticky", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0 && ::chmod(p.c_str(), 01700) == 0; },
       "mode 1700"},
      {"a file",
       [](const std::string& p) {
         WriteText(p, "x");
         return ::chmod(p.c_str(), 0700) == 0;
       },
       "not a directory"},
      {"a symbolic link to a good folder",
       [&](const std::string& p) { return ::symlink(good.c_str(), p.c_str()) == 0; }, "symbolic link"},
      {"another user's",
       [](const std::string& p) {
         // Only the superuser can give a folder away; elsewhere this case cannot be set up.
         return ::mkdir(p.c_str(), 0700) == 0 && ::chown(p.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) == 0;
       },
       "another user"},
  };
  // n numbers the planted paths, so every case gets a fresh name in the same scratch folder.
  int n = 0;
  for (const auto& c : cases) {
    const std::string dir = scratch / ("planted" + std::to_string(n++));
    // Only the another-user case may fail to plant, since chown to another uid needs privilege;
    // any other planting failure ends the test.
    if (!c.plant(dir)) {
      ASSERT_STREQ(c.name, "another user's") << "could not plant the case";
      continue;
    }
    std::string why;
    // The reason text must name what was wrong, for example "mode 0750" for the group-readable
    // folder.
    EXPECT_FALSE(win::PreparePrivateFolder(dir + "/", &why)) << c.name;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
  }
  std::string why;
  // The parent of the folder does not exist, so the folder cannot be made and the reason says so.
  EXPECT_FALSE(win::PreparePrivateFolder(scratch / "missing/parent/", &why));
  EXPECT_NE(why.find("cannot create"), std::string::npos) << why;
}

TEST(Files, ExistenceCreateRenameDelete) {
  ScratchDir scratch;
  const std::string file = scratch / "f";
  const std::string dir = scratch / "d";
  EXPECT_FALSE(win::FileExists(file));
  WriteText(file, "abc");
  EXPECT_TRUE(win::FileExists(file));
  EXPECT_FALSE(win::DirectoryExists(file));

  EXPECT_TRUE(win::CreateDir(dir));
  EXPECT_FALSE(win::CreateDir(dir)) << "an existing directory is not created again";
  EXPECT_FALSE(win::CreateDir(scratch / "x/y")) << "one level only";
  EXPECT_TRUE(win::DirectoryExists(dir));
  EXPECT_FALSE(win::FileExists(dir));
  EXPECT_FALSE(win::DirectoryExists(""));

  // The file is moved into another directory under a new name; reading back its content shows it
  // is the same file.
  EXPECT_TRUE(win::RenameFile(file, dir + "/g"));
  EXPECT_FALSE(win::FileExists(file));
  // value_or("") turns a missing file into a failed comparison instead of an exception.
  EXPECT_EQ(win::ReadWholeFile(dir + "/g").value_or(""), "abc");

  EXPECT_FALSE(win::DeleteFile(dir)) << "a directory is no file";
  EXPECT_TRUE(win::DeleteFile(dir + "/g"));
  // The second delete fails because the file is already gone.
  EXPECT_FALSE(win::DeleteFile(dir + "/g"));
  EXPECT_FALSE(win::ReadWholeFile(dir + "/g").has_value());
}

// A name holding a NUL names no file, not the file its part before the NUL names: nothing is found,
// made, renamed, read or deleted through it.
TEST(Files, ANameHoldingANulNamesNoFile) {
  ScratchDir scratch;
  const std::string file = scratch / "f";
  const std::string dir = scratch / "d";
  WriteText(file, "abc");
  ASSERT_TRUE(win::CreateDir(dir));
  // A NUL followed by 'x', built with an explicit length, because a literal passed as a C string
  // would stop at the NUL and give an empty string.
  const std::string nul("\0x", 2);
  EXPECT_FALSE(win::FileExists(file + nul));
  EXPECT_FALSE(win::DirectoryExists(dir + nul));
  EXPECT_FALSE(win::CreateDir(scratch / "new" + nul));
  // Checks that the part before the NUL, plain "new", was not created either.
  EXPECT_FALSE(win::DirectoryExists(scratch / "new"));
  EXPECT_FALSE(win::ReadWholeFile(file + nul).has_value());
  EXPECT_FALSE(win::LastWriteTime(file + nul).has_value());
  EXPECT_FALSE(win::IdentityOfFile(file + nul).has_value());
  EXPECT_FALSE(win::FileHasContent(file + nul, "abc", 3));
  EXPECT_FALSE(win::RenameFile(file + nul, scratch / "g"));
  // A NUL in the destination is refused as well as one in the source.
  EXPECT_FALSE(win::RenameFile(file, scratch / "g" + nul));
  EXPECT_FALSE(win::DeleteFile(file + nul));
  EXPECT_EQ(win::ReadWholeFile(file).value_or(""), "abc") << "the file its first part names is untouched";
  EXPECT_FALSE(win::FileExists(scratch / "g"));
}

TEST(Files, LastWriteTimeReadsTheModificationTime) {
  ScratchDir scratch;
  const std::string file = scratch / "old";
  WriteText(file, "x");
  // Twenty-five hours back, far enough from now that a result read from the current clock cannot
  // pass.
  const auto dayAgo = std::chrono::system_clock::now() - std::chrono::hours(25);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(dayAgo.time_since_epoch()).count();
  // Access and modification times are both set to whole seconds with zero nanoseconds, so
  // comparing in seconds is exact.
  struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  auto t = win::LastWriteTime(file);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count(), secs);
  EXPECT_FALSE(win::LastWriteTime(scratch / "missing").has_value());
}

TEST(Files, FileHasContentComparesEveryByte) {
  ScratchDir scratch;
  // The 'b' at 150000 and the changed last byte below put differences far into the file, so
  // comparing only its start would not pass.
  std::string image(200000, 'a');
  image[150000] = 'b';
  const std::string file = scratch / "image";
  WriteText(file, image);
  EXPECT_TRUE(win::FileHasContent(file, image.data(), image.size()));
  std::string other = image;
  other[199999] = 'z';
  EXPECT_FALSE(win::FileHasContent(file, other.data(), other.size())) << "same size, last byte differs";
  // The expected content is one byte shorter than the file, and a matching prefix is not enough.
  EXPECT_FALSE(win::FileHasContent(file, image.data(), image.size() - 1)) << "longer file";
  EXPECT_FALSE(win::FileHasContent(scratch / "missing", "", 0));
  // A directory never matches, even against empty content.
  EXPECT_FALSE(win::FileHasContent(scratch.Path(), "", 0)) << "a directory";
}

TEST(Files, WriteFileAtomicReplacesEvenARunningProgram) {
  ScratchDir scratch;
  const std::string program = scratch / "prog";
  // A copy of /bin/sleep gives a real program that a process can run from this file.
  auto sleepImage = win::ReadWholeFile("/bin/sleep");
  ASSERT_TRUE(sleepImage.has_value());
  std::string why;
  ASSERT_TRUE(win::WriteFileAtomic(program, sleepImage->data(), sleepImage->size(), 0700, &why)) << why;
  EXPECT_EQ(ModeOf(program), 0700u);
  EXPECT_TRUE(win::FileHasContent(program, sleepImage->data(), sleepImage->size()));

  auto child = win::ChildProcess::Start(program, {"30"}, "");
  // Writing in place over a running program is refused by the system...
  int fd = ::open(program.c_str(), O_WRONLY);
  // ETXTBSY is the system's error for opening a running program's file for writing.
  EXPECT_TRUE(fd < 0 && errno == ETXTBSY);
  if (fd >= 0) ::close(fd);
  // ...replacing it by a rename is not.
  const std::string fresh = "#!/bin/sh\nexit 0\n";
  // This succeeds because a new file is renamed over the name: the running child keeps the old
  // file, and the name now holds the new text.
  EXPECT_TRUE(win::WriteFileAtomic(program, fresh.data(), fresh.size(), 0700, &why)) << why;
  EXPECT_EQ(win::ReadWholeFile(program).value_or(""), fresh);
  child.Kill();
  // A killed child reads as 128 plus the signal number, 128 + 9 = 137 for SIGKILL.
  EXPECT_EQ(child.Wait(), 128 + SIGKILL);

  // No temporary file is left beside it.
  auto listing = win::ChildProcess::Start("/bin/ls", {"-A", scratch.Path()}, "");
  // -A lists every entry except . and .., so a leftover hidden temporary file would show here.
  EXPECT_EQ(listing.ReadToEnd(), "prog\n");
  EXPECT_EQ(listing.Wait(), 0);
}

TEST(Files, WriteFileAtomicReportsAFailure) {
  ScratchDir scratch;
  std::string why;
  EXPECT_FALSE(win::WriteFileAtomic(scratch / "no/such/dir/file", "x", 1, 0600, &why));
  // The missing parent directories give ENOENT, and the reason carries the system's message for
  // it.
  EXPECT_NE(why.find("No such file"), std::string::npos) << why;
}

TEST(Files, AbsolutePathKeepsAbsoluteAndPrefixesRelative) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  std::string base = cwd;
  // A working directory of / already ends in a slash, and adding none keeps a single slash before
  // the relative part.
  if (base.back() != '/') base += '/';
  EXPECT_EQ(win::AbsolutePath("/a/b"), "/a/b");
  // A trailing slash on a relative path is kept.
  EXPECT_EQ(win::AbsolutePath("d/"), base + "d/");
  // A name beginning with '-' is resolved like any other relative path.
  EXPECT_EQ(win::AbsolutePath("-x"), base + "-x");
}

}  // namespace
