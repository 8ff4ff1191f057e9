/*
 * Wraps POSIX file calls for the host: existence tests, reading a whole file, comparing a file's
 * content and identity, atomic replacement, and locating a per-user private temporary folder. Most
 * functions refuse an empty name, or one holding a NUL, before any system call. Failures return
 * false or an empty optional. Functions that take a `why` string also fill it with the failing
 * step, the path and the system's message. The only shared state is the cache of per-process
 * private folders, guarded by a mutex.
 */
#include "platform/win/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace win {

namespace {

// Builds text such as "cannot create /x: No such file or directory" from the step, the path and
// errno's message.
std::string ErrnoText(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// `why` is optional; with null the text is dropped.
void SetWhy(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

// Closes a descriptor on every path out of a function.
struct FdOwner {
  int fd = -1;
  explicit FdOwner(int f) : fd(f) {}
  ~FdOwner() {
    if (fd >= 0) ::close(fd);
  }
  FdOwner(const FdOwner&) = delete;
  FdOwner& operator=(const FdOwner&) = delete;
};

// A name the system can take: not empty, and no NUL inside, where the system would cut it and so reach
// another file than the one named.
bool NamesAFile(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

// Loops because write may accept only part of the buffer, and retries calls interrupted by a
// signal. Any other failure returns false with errno still set for the caller.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

namespace {

// Needs a non-empty string; both callers pass one. A separator is added only when missing, so
// "/tmp" becomes "/tmp/".
std::string AsFolder(std::string dir) {
  if (dir.back() != '/') dir += '/';
  return dir;
}

// An unset or empty variable, or one naming no directory, gives an empty string, which callers
// take as "use the fallback".
std::string EnvironmentFolder(const char* name) {
  const char* env = std::getenv(name);
  if (!env || !*env || !DirectoryExists(env)) return std::string();
  return AsFolder(env);
}

// The effective user id in decimal, so each user gets a different fixed folder name.
std::string UidText() { return std::to_string(::geteuid()); }

// True when `path` exists (as whatever, a symbolic link included) and belongs to another user.
bool TakenByAnotherUser(const std::string& path) {
  struct stat st;
  // lstat judges a symbolic link by its own owner, not by its target's.
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid();
}

// The process's own folder beside a fixed name that someone else holds: made once per base folder.
std::string ProcessPrivateFolder(const std::string& base, const std::string& fixed) {
  // The map keeps one folder per base, so repeated calls reuse it. It is still rechecked each
  // time, and a new one is made when it no longer passes.
  static std::mutex lock;
  static std::map<std::string, std::string> made;  // base -> folder
  std::lock_guard<std::mutex> guard(lock);
  auto found = made.find(base);
  if (found != made.end() && PreparePrivateFolder(found->second)) return found->second;
  // mkdtemp replaces the six X's with unique characters and creates the directory with mode 0700.
  std::string pattern = base + "quillon-" + UidText() + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) return fixed;  // refused later by the checks, with the load message
  const std::string folder = AsFolder(name.data());
  if (!PreparePrivateFolder(folder)) return fixed;
  made[base] = folder;
  return folder;
}

}  // namespace

// TMPDIR when it names an existing directory, else "/tmp/", always with a trailing separator.
std::string SystemTempFolder() {
  const std::string dir = EnvironmentFolder("TMPDIR");
  return dir.empty() ? "/tmp/" : dir;
}

// XDG_RUNTIME_DIR is preferred when it names an existing directory; otherwise the system temporary
// folder is used.
std::string PrivateFolderBase() {
  const std::string runtime = EnvironmentFolder("XDG_RUNTIME_DIR");
  return runtime.empty() ? SystemTempFolder() : runtime;
}

// When nobody else holds the fixed per-user name, that name is returned with a trailing separator,
// neither created nor checked here.
std::string PrivateTempFolderPath() {
  const std::string base = PrivateFolderBase();
  const std::string fixed = base + "quillon-" + UidText();
  if (TakenByAnotherUser(fixed)) return ProcessPrivateFolder(base, fixed + "/");
  return fixed + "/";
}

// Strips trailing separators (a lone "/" stays), creates the folder or accepts an existing one,
// then requires a real directory, not a link, owned by the effective user with mode exactly 0700.
// A folder at 0755 fails with "has mode 0755, not 0700".
bool PreparePrivateFolder(const std::string& dir, std::string* why) {
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (::mkdir(path.c_str(), 0700) == 0) {
    // The umask may have taken bits away; the folder must be exactly 0700.
    if (::chmod(path.c_str(), 0700) != 0) {
      SetWhy(why, ErrnoText("cannot set the mode of", path, errno));
      return false;
    }
  } else if (errno != EEXIST) {
    SetWhy(why, ErrnoText("cannot create", path, errno));
    return false;
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    SetWhy(why, ErrnoText("cannot examine", path, errno));
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    SetWhy(why, path + " is a symbolic link, not a private folder");
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetWhy(why, path + " is not a directory");
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    SetWhy(why, path + " belongs to another user");
    return false;
  }
  if ((st.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    SetWhy(why, path + " has mode " + mode + ", not 0700");
    return false;
  }
  return true;
}

// stat follows symbolic links, so a link to a regular file counts.
bool FileExists(const std::string& path) {
  struct stat st;
  return NamesAFile(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return NamesAFile(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The new directory's mode is 0777 narrowed by the umask.
bool CreateDir(const std::string& path) { return NamesAFile(path) && ::mkdir(path.c_str(), 0777) == 0; }

bool DeleteFile(const std::string& path) {
  struct stat st;
  // lstat makes a symbolic link itself be removed, not its target, and directories are refused.
  if (!NamesAFile(path) || ::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
  return NamesAFile(from) && NamesAFile(to) && ::rename(from.c_str(), to.c_str()) == 0;
}

std::optional<std::chrono::system_clock::time_point> LastWriteTime(const std::string& path) {
  struct stat st;
  if (!NamesAFile(path) || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  // The modification time keeps nanosecond precision before conversion to the clock's own unit.
  auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

// Reads in 64 KiB chunks until end of file. An empty file gives an empty string; a failed open or
// read gives nullopt.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  if (!NamesAFile(path)) return std::nullopt;
  FdOwner fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd.fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (r == 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

namespace {

// The change time is part of the identity, so a rewrite that keeps the same inode and size still
// yields a different identity.
FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.changedSeconds = static_cast<int64_t>(st.st_ctim.tv_sec);
  id.changedNanoseconds = static_cast<int64_t>(st.st_ctim.tv_nsec);
  return id;
}

}  // namespace

bool FileIdentity::operator==(const FileIdentity& o) const {
  return device == o.device && inode == o.inode && size == o.size && changedSeconds == o.changedSeconds &&
         changedNanoseconds == o.changedNanoseconds;
}

// Only regular files have an identity here, and links are followed.
std::optional<FileIdentity> IdentityOfFile(const std::string& path) {
  struct stat st;
  if (!NamesAFile(path) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return IdentityOf(st);
}

bool FileHasContent(const std::string& path, const void* data, size_t size) {
  return FileHasContent(path, data, size, nullptr);
}

bool FileHasContent(const std::string& path, const void* data, size_t size, FileIdentity* compared) {
  if (!NamesAFile(path)) return false;
  FdOwner fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return false;
  struct stat st;
  // The size comes from the opened descriptor, so a mismatch fails without reading, and the
  // identity recorded later describes the very file compared.
  if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != size) return false;
  const char* expect = static_cast<const char*>(data);
  std::vector<char> buf(65536);
  size_t done = 0;
  for (;;) {
    ssize_t r = ::read(fd.fd, buf.data(), buf.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) break;
    // The file growing past the expected size while being read also fails.
    if (done + static_cast<size_t>(r) > size || std::memcmp(buf.data(), expect + done, r) != 0) return false;
    done += static_cast<size_t>(r);
  }
  // A file that shrank while being read fails here.
  if (done != size) return false;
  if (compared) *compared = IdentityOf(st);
  return true;
}

// The temporary file sits beside `path`, so the final rename stays within one file system and
// replaces the old file in one step. The data is flushed to disk before the rename. On any failure
// the temporary file is removed and `why` names it with the failing step's error.
bool WriteFileAtomic(const std::string& path, const void* data, size_t size, unsigned mode, std::string* why) {
  std::string temp = path + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    SetWhy(why, ErrnoText("cannot create a temporary file for", path, errno));
    return false;
  }
  FdOwner owner(fd);
  auto fail = [&](const char* what) {
    // errno is saved first because unlink may overwrite it.
    int err = errno;
    ::unlink(name.data());
    SetWhy(why, ErrnoText(what, name.data(), err));
    return false;
  };
  if (!WriteAll(fd, static_cast<const char*>(data), size)) return fail("cannot write");
  if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of");
  if (::fsync(fd) != 0) return fail("cannot flush");
  // close is checked because it can report a delayed write error. The field is cleared so the
  // owner does not close the descriptor again.
  if (::close(owner.fd) != 0) {
    owner.fd = -1;
    return fail("cannot close");
  }
  owner.fd = -1;
  if (::rename(name.data(), path.c_str()) != 0) return fail("cannot rename into place");
  return true;
}

// An absolute path is returned unchanged. The working-directory buffer doubles while getcwd
// reports ERANGE, any other getcwd failure returns `path` as given, and an empty path gives the
// working directory with a trailing separator.
std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> buf(4096);
  while (!::getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return path;
    buf.resize(buf.size() * 2);
  }
  std::string cwd = buf.data();
  if (cwd.back() != '/') cwd += '/';
  return path.empty() ? cwd : cwd + path;
}

}  // namespace win
