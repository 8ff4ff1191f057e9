// A test host for the recorder build of the control: the recorder program embedded in place of the
// service program logs the working directory and the arguments of each run, and plays prepared output.
#pragma once

#include <string>
#include <vector>

#include <unistd.h>

#include "control/tests/queries/QueryHost.h"

namespace qquery {

using Args = std::vector<std::string>;

struct Recorded {
  bool ran = false;
  std::string cwd;
  Args argv;  // argv[0] included
};

class RecorderHost : public QueryHost {
 protected:
  void SetUp() override {
    QueryHost::SetUp();
    log_ = Scratch("run.log");
    setenv("QREC_LOG", log_.c_str(), 1);
    unsetenv("QREC_OUTPUT");
    unsetenv("QREC_EXIT");
  }

  // Prepared output for the next runs, and their exit code.
  void Plays(const std::string& output, int exitCode = 0) {
    const std::string file = Scratch("output.txt");
    ASSERT_TRUE(testsupport::WriteFile(file, output));
    setenv("QREC_OUTPUT", file.c_str(), 1);
    setenv("QREC_EXIT", std::to_string(exitCode).c_str(), 1);
  }

  // What the last run recorded (working directory, then the NUL-ended arguments); consumed.
  Recorded LastRun() {
    Recorded r;
    const std::string raw = testsupport::ReadFile(log_);
    if (raw.empty()) return r;
    ::unlink(log_.c_str());
    r.ran = true;
    Args parts;
    for (size_t pos = 0; pos < raw.size();) {
      size_t end = raw.find('\0', pos);
      if (end == std::string::npos) end = raw.size();
      parts.push_back(raw.substr(pos, end - pos));
      pos = end + 1;
    }
    r.cwd = parts.at(0);
    r.argv.assign(parts.begin() + 1, parts.end());
    return r;
  }

  std::string log_;
};

}  // namespace qquery
