// A small file system that fills up when the test says so: a tmpfs mounted over a new directory
// in a mount namespace of this test process's own, so nothing outside the process sees it (the
// mount needs root; CI runs the tests as root). Processes the test starts afterwards inherit it.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/support/testsupport.h"

namespace storetest {

class SmallDisk {
 public:
  explicit SmallDisk(size_t bytes) {
    if (!OwnMountNamespace(&problem_)) return;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("tmpfs", dir_.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      problem_ = std::string("cannot mount a tmpfs: ") + strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.Path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Ready() const { return mounted_; }
  const std::string& Problem() const { return problem_; }
  const std::string& Path() const { return dir_.Path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }

  // Fills the disk with a filler file until exactly `bytes` stay free (whole pages).
  bool LeaveFree(size_t bytes) {
    int fd = open(Filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const std::string chunk(4096, 'f');
    off_t size = 0;
    for (;;) {
      ssize_t n = write(fd, chunk.data(), chunk.size());
      if (n <= 0) break;
      size += n;
    }
    const bool full = errno == ENOSPC;
    const off_t keep = size > static_cast<off_t>(bytes) ? size - static_cast<off_t>(bytes) : 0;
    const bool ok = full && ftruncate(fd, keep) == 0;
    close(fd);
    return ok;
  }
  void Unfill() { unlink(Filler().c_str()); }
  std::string Filler() const { return dir_.File("filler"); }

 private:
  static bool OwnMountNamespace(std::string* problem) {
    static std::string failure = [] {
      if (unshare(CLONE_NEWNS) != 0)
        return std::string("cannot make a mount namespace (needs root): ") + strerror(errno);
      // Nothing mounted here may reach the namespace the test was started in.
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + strerror(errno);
      return std::string();
    }();
    *problem = failure;
    return failure.empty();
  }

  testsupport::TempDir dir_{"quillon-small-disk"};
  bool mounted_ = false;
  std::string problem_;
};

}  // namespace storetest
