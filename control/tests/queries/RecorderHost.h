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

inline Args Plus(Args a, const Args& tail) {
  a.insert(a.end(), tail.begin(), tail.end());
  return a;
}

// The arguments of a run after the program's path.
inline Args Tail(const Recorded& r) { return r.argv.empty() ? Args{} : Args(r.argv.begin() + 1, r.argv.end()); }

// A retrieve of one image: its arguments up to the settings, and the settings' part as a new control has it.
inline const Args kImageHead = {"DMOVESCU", "--study",           "-k", "0008,0052=IMAGE",    "-k", "0020,000D=1.2.3",
                                "-k",       "0020,000E=1.2.3.4", "-k", "0008,0018=1.2.3.4.5"};
inline const Args kDefaultTail = {"-aec", "KORVASAET", "-aet",   "KORVASAET", "-aem",          "KORVASAET",
                                  "-fe",  ".dcm",      "--port", "104",       "\"127.0.0.1\"", "\"104\""};

inline VARIANT_BOOL Image(IQuillon* q, const std::string& study, const std::string& series, const std::string& sop,
                          HRESULT* hr = nullptr) {
  VARIANT_BOOL ok = 42;
  HRESULT h = q->GetImage(B(study).get(), B(series).get(), B(sop).get(), &ok);
  if (hr)
    *hr = h;
  else
    EXPECT_EQ(h, S_OK);
  return ok;
}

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

  // A new control whose retrieves receive into `dir`.
  ComPtr<IQuillon> ControlReceivingIn(const std::string& dir) {
    auto q = NewQuillon();
    EXPECT_EQ(q->put_MoveSCUReceiveDir(B(dir).get()), S_OK);
    return q;
  }

  std::string log_;
};

}  // namespace qquery
