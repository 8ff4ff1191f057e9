#include "temporary_file.h"

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "write_fully.h"

namespace {

// What the toolkit hands over per element is often a few bytes: gather them into writes of this size.
constexpr size_t kBufferSize = 64 * 1024;
// A part this large (a value, a received fragment) is not copied: it goes to the file at once,
// with what was gathered before it. A received object's file is then written fragment by fragment
// while the next one is on its way, and only the last is left when the object is complete.
constexpr size_t kWriteAtOnce = 4096;

constexpr char kHiddenPrefix[] = ".korvantis-";

// What a process id in a hidden name is checked against: the kernel's boot and the process
// namespace of the process that made the name. Only where both are ours does the id name the same
// process (a directory may be shared with other machines and containers). 0 when unknown.
uint64_t OwnerTag() {
  static const uint64_t tag = [] {
    char boot[64] = "";
    const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd >= 0 ? read(fd, boot, sizeof boot) : -1;
    if (fd >= 0) close(fd);
    struct stat ns {};
    if (n <= 0 || stat("/proc/self/ns/pid", &ns) != 0) return uint64_t{0};
    uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    auto mix = [&hash](const void* data, size_t size) {
      for (size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ULL;
    };
    mix(boot, static_cast<size_t>(n));
    mix(&ns.st_dev, sizeof ns.st_dev);
    mix(&ns.st_ino, sizeof ns.st_ino);
    return hash != 0 ? hash : uint64_t{1};
  }();
  return tag;
}

// A name not in use: the process id, the owner tag and a random part, so that neither another
// process (nor a forked child of this one, which inherits the generator's state) nor a file left
// behind by an earlier run can take it; O_EXCL settles every remaining collision.
std::string CandidateName(const std::string& directory) {
  static std::mt19937_64 random{std::random_device{}()};
  static pid_t seededFor = getpid();
  const pid_t pid = getpid();
  if (pid != seededFor) {
    random.seed(std::random_device{}() ^ static_cast<uint64_t>(pid));
    seededFor = pid;
  }
  char name[80];
  snprintf(name, sizeof name, "/%s%ld-%016llx-%012llx", kHiddenPrefix, static_cast<long>(pid),
           static_cast<unsigned long long>(OwnerTag()), static_cast<unsigned long long>(random() & 0xffffffffffffULL));
  return directory + name;
}

// Reads a number at p: exactly `digits` lower-case hexadecimal digits (base 16), or 1 to `digits`
// decimal ones without a leading zero (base 10).
bool ReadNumber(const char*& p, int base, int digits, uint64_t* value) {
  *value = 0;
  int count = 0;
  for (; count < digits; ++count, ++p) {
    const char c = *p;
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      break;
    if (base == 10 && count == 0 && digit == 0) return false;
    *value = *value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return base == 10 ? count > 0 : count == digits;
}

// The process id and owner tag of a name CandidateName made, or false for any other name.
bool ReadHiddenName(const char* name, uint64_t* pid, uint64_t* tag) {
  if (strncmp(name, kHiddenPrefix, sizeof kHiddenPrefix - 1) != 0) return false;
  const char* p = name + sizeof kHiddenPrefix - 1;
  uint64_t random = 0;
  return ReadNumber(p, 10, 10, pid) && *p++ == '-' && ReadNumber(p, 16, 16, tag) && *p++ == '-' &&
         ReadNumber(p, 16, 12, &random) && *p == '\0';
}

// An unnamed file is given its name by a link of its descriptor, or else through the process's view
// of its descriptors, which needs no privilege: unnamed files are used only where that view exists.
bool UnnamedFilesCanBeLinked() {
  static const bool linkable = access("/proc/self/fd", X_OK) == 0;
  return linkable;
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The descriptor itself is linked where the kernel lets an unprivileged owner do so (from Linux
// 6.10): that skips the walk through /proc, which cannot stay on the lookup's fast path. Older
// kernels answer ENOENT without CAP_DAC_READ_SEARCH; once the link through /proc has worked where
// the direct one did not, only that one is tried.
int LinkDescriptor(int fd, const std::string& target) {
  static bool direct = true;
  if (direct) {
    if (linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT) return errno;
  }
  if (linkat(AT_FDCWD, DescriptorPath(fd).c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
  direct = false;
  return 0;
}

}  // namespace

TemporaryFile::TemporaryFile(const std::string& directory, Naming naming) : directory_(directory) {
  // Created once, with the mode a plain create gives (the umask applies), and written through
  // this descriptor: no second open, no truncation, no mode change afterwards.
  if (naming == Naming::UnnamedWherePossible && UnnamedFilesCanBeLinked()) {
    fd_ = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      unnamed_ = true;
      created_ = true;
      buffer_.reset(new char[kBufferSize]);
      return;
    }
    // A file system without unnamed files, or a directory that cannot be written.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      error_ = errno;
      return;
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = CandidateName(directory);
    fd_ = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      path_ = std::move(candidate);
      created_ = true;
      buffer_.reset(new char[kBufferSize]);
      return;
    }
    if (errno != EEXIST) break;
  }
  error_ = errno;
}

TemporaryFile::~TemporaryFile() {
  if (fd_ >= 0) close(fd_);
  if (!path_.empty()) unlink(path_.c_str());
}

int TemporaryFile::PlaceWithoutReplacing(const std::string& target) {
  if (!created_ || placed_ || error_ != 0) return error_ != 0 ? error_ : EBADF;
  if (!unnamed_) {
    if (Close() != 0) return error_;
    const int rc = MoveWithoutReplacing(path_, target);
    if (rc == 0) {
      path_.clear();
      placed_ = true;
    }
    return rc;
  }
  if (fd_ < 0) return EBADF;
  const int rc = LinkDescriptor(fd_, target);
  if (rc != 0) return rc;
  // Only a file whose close succeeded may keep the name.
  if (Close() != 0) {
    unlink(target.c_str());
    return error_;
  }
  placed_ = true;
  return 0;
}

int TemporaryFile::Replace(const std::string& target) {
  if (!created_ || placed_ || error_ != 0) return error_ != 0 ? error_ : EBADF;
  if (unnamed_) {
    // A rename needs a name to start from: a hidden one of its own first.
    if (fd_ < 0) return EBADF;
    int rc = EEXIST;
    for (int attempt = 0; attempt < 100 && rc == EEXIST; ++attempt) {
      std::string candidate = CandidateName(directory_);
      rc = LinkDescriptor(fd_, candidate);
      if (rc == 0) path_ = std::move(candidate);
    }
    if (rc != 0) return rc;
    unnamed_ = false;
  }
  if (Close() != 0) return error_;
  if (rename(path_.c_str(), target.c_str()) != 0) return errno;
  path_.clear();
  placed_ = true;
  return 0;
}

void TemporaryFile::WriteWithBuffered(const char* data, size_t size) {
  iovec parts[2] = {{buffer_.get(), used_}, {const_cast<char*>(data), size}};
  const int error = WriteFully(fd_, parts, 2);
  used_ = 0;
  if (error != 0 && error_ == 0) error_ = error;
}

void TemporaryFile::FlushBuffer() {
  if (used_ > 0 && fd_ >= 0 && error_ == 0) {
    iovec part{buffer_.get(), used_};
    error_ = WriteFully(fd_, &part, 1);
  }
  used_ = 0;
}

offile_off_t TemporaryFile::Consumer::avail() const { return std::numeric_limits<offile_off_t>::max(); }

offile_off_t TemporaryFile::Consumer::write(const void* buf, offile_off_t buflen) {
  TemporaryFile& f = owner_;
  const size_t size = static_cast<size_t>(buflen);
  // After a failure the rest is dropped unseen: the file is lost anyway, and the exchange must
  // still run to its end so that the peer gets an answer.
  if (f.error_ != 0 || f.fd_ < 0 || buflen <= 0) return buflen;
  if (size >= kWriteAtOnce) {
    f.WriteWithBuffered(static_cast<const char*>(buf), size);
  } else {
    if (f.used_ + size > kBufferSize) f.FlushBuffer();
    memcpy(f.buffer_.get() + f.used_, buf, size);
    f.used_ += size;
  }
  return buflen;
}

int TemporaryFile::Finish() {
  if (fd_ < 0) return error_ != 0 ? error_ : (created_ ? 0 : EBADF);
  stream_.flush();
  FlushBuffer();
  return error_;
}

int TemporaryFile::Close() {
  if (fd_ < 0) return error_;
  if (close(fd_) != 0 && error_ == 0) error_ = errno;
  fd_ = -1;
  return error_;
}

int MoveWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: a hard link fails on an existing name too.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  unlink(from.c_str());
  return 0;
}

int RemoveAbandonedTemporaryFiles(const std::string& directory) {
  const uint64_t ours = OwnerTag();
  if (ours == 0) return 0;
  DIR* dir = opendir(directory.c_str());
  if (!dir) return 0;
  std::vector<std::string> abandoned;
  while (const dirent* entry = readdir(dir)) {
    uint64_t pid = 0;
    uint64_t tag = 0;
    if (!ReadHiddenName(entry->d_name, &pid, &tag) || tag != ours || pid > 0x7fffffff) continue;
    // A process that still runs (or that we may not signal) keeps its file.
    if (static_cast<pid_t>(pid) == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    abandoned.push_back(entry->d_name);
  }
  int removed = 0;
  for (const std::string& name : abandoned) {
    // Only files: a directory or a link of the same name is nothing this program made.
    struct stat st {};
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        unlinkat(dirfd(dir), name.c_str(), 0) == 0)
      ++removed;
  }
  closedir(dir);
  return removed;
}

int RemoveAbandonedTemporaryFilesBelow(const std::string& directory, const std::string& namePrefix) {
  DIR* dir = opendir(directory.c_str());
  if (!dir) return 0;
  std::vector<std::string> below;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat st {};
    if (name == "." || name == ".." || name.compare(0, namePrefix.size(), namePrefix) != 0 ||
        fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      continue;
    below.push_back(directory + "/" + name);
  }
  closedir(dir);
  int removed = 0;
  for (const std::string& path : below) removed += RemoveAbandonedTemporaryFiles(path);
  return removed;
}
