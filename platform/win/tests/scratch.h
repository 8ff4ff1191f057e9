// A temporary directory of one test, removed with everything in it when the test ends.
#pragma once

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <ftw.h>
#include <unistd.h>

namespace wintest {

class ScratchDir {
 public:
  ScratchDir() {
    std::string base = "/tmp/quillon-wintest-XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    path_ = ::mkdtemp(name.data()) ? name.data() : "";
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    ::nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) {
          ::chmod(p, 0700);
          return ::remove(p);
        },
        16, FTW_DEPTH | FTW_PHYS);
  }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace wintest
