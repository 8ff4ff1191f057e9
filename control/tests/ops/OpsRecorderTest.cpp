// The exact argument vectors and working directories of the echo and store client runs, seen by the
// recorder that a test build of the control library embeds in place of the service program.
#include "control/tests/queries/QueryHost.h"

#include "platform/win/messagebox.h"

namespace qquery {
namespace {

using Args = std::vector<std::string>;

class OpsRecorder : public QueryHost {
 protected:
  void SetUp() override {
    QueryHost::SetUp();
    log_ = Scratch("run.log");
    setenv("QREC_LOG", log_.c_str(), 1);
    unsetenv("QREC_OUTPUT");
    setenv("QREC_EXIT", "0", 1);
  }
  // cwd then argv of the last run (empty when nothing ran); the record is consumed.
  Args LastRun() {
    const std::string raw = testsupport::ReadFile(log_);
    Args parts;
    if (raw.empty()) return parts;
    ::unlink(log_.c_str());
    size_t pos = 0;
    while (pos < raw.size()) {
      size_t end = raw.find('\0', pos);
      if (end == std::string::npos) end = raw.size();
      parts.push_back(raw.substr(pos, end - pos));
      pos = end + 1;
    }
    return parts;
  }
  std::string log_;
};

VARIANT_BOOL Echo(IQuillon* q, const std::string& host, int32_t port, const std::string& called,
                  const std::string& calling) {
  VARIANT_BOOL v = 42;
  EXPECT_EQ(q->StartEchoSCU(B(host).get(), port, B(called).get(), B(calling).get(), &v), S_OK);
  return v;
}

VARIANT_BOOL Store(IQuillon* q, const std::string& file, const std::string& host, int32_t port,
                   const std::string& called, const std::string& calling) {
  VARIANT_BOOL v = 42;
  EXPECT_EQ(q->StartStoreSCU(B(file).get(), B(host).get(), port, B(called).get(), B(calling).get(), &v), S_OK);
  return v;
}

TEST_F(OpsRecorder, UserEchoCommandLines) {
  auto q = NewQuillon();
  struct Case {
    const char* name;
    int32_t timeout, pdu;
    std::string host;
    int32_t port;
    std::string called, calling;
    Args expected;  // after the program path
  } cases[] = {
      {"defaults leave out -to and -pdu", 0, 16384, "127.0.0.1", 1040, "PEER", "ME",
       {"DECHOSCU", "-aet", "ME", "-aec", "PEER", "\"127.0.0.1\"", "\"1040\""}},
      {"both titles empty", 0, 16384, "peer host", 32767, "", "", {"DECHOSCU", "\"peer host\"", "\"32767\""}},
      {"only the called title", 0, 16384, "h", 1, "PEER", "", {"DECHOSCU", "-aec", "PEER", "\"h\"", "\"1\""}},
      {"timeout and pdu set", 999, 4096, "-X", 104, "A B", "@f",
       {"DECHOSCU", "-pdu", "4096", "-to", "999", "-aet", "@f", "-aec", "A B", "\"-X\"", "\"104\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(q->put_EchoSCUTimeout(c.timeout), S_OK);
    ASSERT_EQ(q->put_EchoSCUPDUSize(c.pdu), S_OK);
    EXPECT_EQ(Echo(q.get(), c.host, c.port, c.called, c.calling), VARIANT_TRUE);
    Args run = LastRun();
    ASSERT_GE(run.size(), 2u);
    EXPECT_EQ(run[0], PrivateFolder()) << "client runs happen in the temporary folder";
    EXPECT_EQ(run[1], ProgramPath());
    EXPECT_EQ(Args(run.begin() + 2, run.end()), c.expected);
  }
  // The exit code decides.
  setenv("QREC_EXIT", "1", 1);
  EXPECT_EQ(Echo(q.get(), "h", 104, "", ""), VARIANT_FALSE);
}

TEST_F(OpsRecorder, StoreClientCommandLinesTakeTheFileAbsolute) {
  const std::string dir = Scratch("data dir");
  ASSERT_TRUE(testsupport::MakeDirs(dir));
  ASSERT_TRUE(testsupport::WriteFile(dir + "/a b.dcm", "x"));
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  auto q = NewQuillon();

  ASSERT_EQ(::chdir(dir.c_str()), 0);
  const VARIANT_BOOL relative = Store(q.get(), "a b.dcm", "127.0.0.1", 1040, "PEER", "ME");
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_EQ(relative, VARIANT_TRUE);
  Args run = LastRun();
  ASSERT_GE(run.size(), 2u);
  EXPECT_EQ(run[0], PrivateFolder());
  EXPECT_EQ(Args(run.begin() + 2, run.end()),
            (Args{"DSTORESCU", "-aet", "ME", "-aec", "PEER", "-xs", "\"127.0.0.1\"", "\"1040\"", "\"" + dir + "/a b.dcm\""}));

  ASSERT_EQ(q->put_StoreSCUPDUSize(131072), S_OK);
  ASSERT_EQ(q->put_StoreSCUTimeout(5), S_OK);
  ASSERT_EQ(q->put_StoreSCUACSETimeout(31), S_OK);
  ASSERT_EQ(q->put_StoreSCUDIMSETimeout(7), S_OK);
  ASSERT_EQ(q->put_StoreSCUTransferSyntaxes(1), S_OK);
  EXPECT_EQ(Store(q.get(), dir + "/a b.dcm", "h", 2, "", ""), VARIANT_TRUE);
  run = LastRun();
  ASSERT_GE(run.size(), 2u);
  EXPECT_EQ(Args(run.begin() + 2, run.end()),
            (Args{"DSTORESCU", "-pdu", "131072", "-to", "5", "-ta", "31", "-td", "7", "-xe", "\"h\"", "\"2\"",
                  "\"" + dir + "/a b.dcm\""}));

  // ACSE timeout 30 is the program's own default: no -ta.
  ASSERT_EQ(q->put_StoreSCUACSETimeout(30), S_OK);
  EXPECT_EQ(Store(q.get(), dir + "/a b.dcm", "h", 2, "", ""), VARIANT_TRUE);
  run = LastRun();
  EXPECT_EQ(std::count(run.begin(), run.end(), "-ta"), 0);
}

TEST_F(OpsRecorder, StopWithoutARunningServerStartsNoChild) {
  auto q = NewQuillon();
  VARIANT_BOOL v = 42;
  EXPECT_EQ(q->StopStoreSCP(&v), S_OK);
  EXPECT_EQ(v, VARIANT_FALSE);
  EXPECT_TRUE(LastRun().empty());
}

}  // namespace
}  // namespace qquery
