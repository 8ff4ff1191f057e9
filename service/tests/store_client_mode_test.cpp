// The store mode end to end: korvantis as a child process against the tests' own storage peer.
// The exit-code rule, what reaches the wire for every proposal option, the checks that end a run
// before any connection, and the end of the association.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_client_fixture.h"
#include "tests/support/testsupport.h"

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::kLoopback;
using testsupport::RunResult;
using End = StoreFixtureScp::End;

namespace {

// Class and transfer syntax UIDs as they appear on the wire; kCT and kMR are the classes of the CT
// and MR test objects, as the --required cases show.
const std::string kCT = "1.2.840.10008.5.1.4.1.1.2";
const std::string kMR = "1.2.840.10008.5.1.4.1.1.4";
const std::string kLE = "1.2.840.10008.1.2.1";
const std::string kBE = "1.2.840.10008.1.2.2";
const std::string kIL = "1.2.840.10008.1.2";

// Puts the binary, mode keyword, loopback address and port first, so every argument a test passes
// comes after the port; each run is bounded at 60 seconds.
RunResult Store(int port, std::vector<std::string> args) {
  args.insert(args.begin(), {KORVANTIS_BIN, "DSTORESCU", kLoopback, std::to_string(port)});
  testsupport::RunOptions options;
  options.timeout = testsupport::Seconds(60);
  return testsupport::RunProcess(args, options);
}

class StoreModeTest : public ::testing::Test {
 protected:
  // Writes a test object of the given kind and transfer syntax into the test's directory; a failed
  // write fails the test, yet the path is returned all the same.
  std::string Object(const std::string& name, testsupport::SopKind kind,
                     testsupport::Xfer xfer = testsupport::Xfer::ExplicitLittle) {
    testsupport::TestObject spec;
    spec.kind = kind;
    spec.transferSyntax = xfer;
    const std::string path = dir_.File(name);
    std::string error;
    EXPECT_TRUE(testsupport::WriteDicom(spec, path, &error)) << error;
    return path;
  }
  std::string Text(const std::string& name, const std::string& content) {
    testsupport::WriteFile(dir_.File(name), content);
    return dir_.File(name);
  }

  testsupport::TempDir dir_{"store-mode"};
};

// The one association the fixture saw (waits for its end).
StoreFixtureScp::Association Seen(StoreFixtureScp& scp) {
  // Waits for one finished association with the default deadline; when none was seen an empty
  // record comes back, so the caller's checks fail instead of indexing an empty vector.
  EXPECT_TRUE(scp.WaitForAssociations(1));
  auto all = scp.Associations();
  return all.empty() ? StoreFixtureScp::Association{} : all[0];
}

}  // namespace

TEST_F(StoreModeTest, ExitCodeRule) {
  const std::string ct = Object("ct.dcm", testsupport::SopKind::CT);
  const std::string mr = Object("mr.dcm", testsupport::SopKind::MR);
  const std::string text = Text("plain.txt", "this is no DICOM file\n");
  struct Case {
    const char* what;
    StoreFixtureScp::Config config;
    std::vector<std::string> files;
    int exitCode;
    // Checked only when it is not empty.
    std::string printed;  // a piece of the output that must be there
    End end;
    size_t stores;
  };
  StoreFixtureScp::Config success;
  StoreFixtureScp::Config outOfResources;
  outOfResources.statuses = {0xA700};
  StoreFixtureScp::Config lowFailure;
  lowFailure.statuses = {0x0001};
  StoreFixtureScp::Config mrOnly;
  mrOnly.acceptedClasses = {kMR};
  // All stores succeeding, and even an empty file list, exit 0 after a release. A failure status
  // ends the run at once with its high byte as exit code, A700 giving 0xA7 = 167, while 0x0001,
  // whose high byte is 0, gives 255. A non-DICOM file or a class without an accepted context
  // aborts after the stores before it, with 255.
  const std::vector<Case> cases = {
      {"every store succeeds", success, {ct, mr}, 0, "", End::Released, 2},
      {"no file at all", success, {}, 0, "", End::Released, 0},
      {"the peer answers A700 to the first of two", outOfResources, {ct, mr}, 167, "", End::Released, 1},
      {"a failure status without high byte", lowFailure, {ct}, 255, "", End::Released, 1},
      {"a file that is not DICOM",
       success,
       {ct, text},
       255,
       "KORVANTIS: Bad DICOM file: " + text + ": ",
       End::Aborted,
       1},
      {"no accepted context for the file's class",
       mrOnly,
       {mr, ct},
       255,
       "KORVANTIS: No presentation context for: (CT) " + kCT + "\r\nKORVANTIS: SCU Failed:\r\n",
       End::Aborted,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh peer per case, so the stores and ends of one case are not seen by the next.
    StoreFixtureScp scp(c.config);
    RunResult r = Store(scp.port(), c.files);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    if (!c.printed.empty()) {
      EXPECT_THAT(r.output, HasSubstr(c.printed));
    }
    StoreFixtureScp::Association seen = Seen(scp);
    EXPECT_EQ(seen.end, c.end);
    EXPECT_EQ(seen.stores.size(), c.stores);
  }
}

TEST_F(StoreModeTest, RunsThatEndBeforeAnyConnection) {
  // Nothing listens on the port: a run that tried to connect would report the failed request.
  const int closedPort = testsupport::PickFreePort();
  const std::string ct = Object("ct.dcm", testsupport::SopKind::CT);
  const std::string missing = dir_.File("missing.dcm");
  const std::string text = Text("plain.txt", "no DICOM\n");
  const std::string cfg = Text("bad.cfg", "[[Profiles]]\nthis is not a configuration\n");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Each case exits 1 before any request: a file that cannot be accessed, a zero count, a file -R
  // cannot examine, --config-file with an option it excludes (named by long names even when given
  // as -xf or -R), and a config file that cannot be read.
  const std::vector<Case> cases = {
      {{ct, missing, ct}, "error: cannot access file: " + missing},
      {{"--repeat", "0", ct}, "error: Invalid value for option --repeat (underflow: 0)"},
      {{"+IR", "0", ct}, "error: Invalid value for option --invent-series (underflow: 0)"},
      {{"-R", ct, text}, "error: missing SOP class (or instance) in file: " + text},
      {{"--config-file", cfg, "any", "-xb"}, "error: --config-file not allowed with --propose-big"},
      {{"-xf", cfg, "any", "-R"}, "error: --config-file not allowed with --required"},
      {{"-xf", cfg, "any", "+C"}, "error: --config-file not allowed with --combine"},
      {{"-xf", dir_.File("none.cfg"), "any"}, "error reading config file: "},
      // The file is read when its option is, before the options after it are checked.
      {{"-xf", dir_.File("none.cfg"), "any", "--repeat", "0", ct},
       "error reading config file: unable to open configuration file: " + dir_.File("none.cfg") + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testsupport::Describe(c.args));
    RunResult r = Store(closedPort, c.args);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_THAT(r.output, HasSubstr(c.error));
    EXPECT_THAT(r.output, Not(HasSubstr("Association Request Failed")));
  }
  // Only the first bad option in reading order is reported.
  RunResult r = Store(closedPort, {"--invent-patient", "0", "--repeat", "0", ct});
  EXPECT_THAT(r.output, HasSubstr("--repeat"));
  EXPECT_THAT(r.output, Not(HasSubstr("--invent-patient")));

  // And a run that does connect fails with exit code 1 whatever its files.
  RunResult unreachable = Store(closedPort, {ct});
  EXPECT_EQ(unreachable.exitCode, 1);
  EXPECT_THAT(unreachable.output, HasSubstr("Association Request Failed"));
}

TEST_F(StoreModeTest, ProposalOptionsOnTheWire) {
  const std::string ct = Object("ct.dcm", testsupport::SopKind::CT);
  const std::string mr = Object("mr.dcm", testsupport::SopKind::MR);
  struct Case {
    std::vector<std::string> args;
    size_t count;
    std::vector<std::vector<std::string>> firstLists;  // transfer syntaxes of the first contexts
    std::string firstClass = "1.2.840.10008.5.1.4.1.1.9.1.3";
  };
  // Default and -x= give the same pair per class; of -xe and -xb the last given wins; -xs puts
  // lossless JPEG alone with the three uncompressed syntaxes after; -xi and +C give one context
  // per class. With -R the files ct, mr, ct give two classes, so 4 separate or 2 combined
  // contexts, starting with CT.
  const std::vector<Case> cases = {
      {{}, 126, {{kLE}, {kBE, kIL}}},
      {{"-x="}, 126, {{kLE}, {kBE, kIL}}},
      {{"-xe", "-xb"}, 126, {{kBE}, {kLE, kIL}}},
      {{"-xb", "-xe"}, 126, {{kLE}, {kBE, kIL}}},
      {{"-xs"}, 126, {{"1.2.840.10008.1.2.4.70"}, {kLE, kBE, kIL}}},
      {{"-xi"}, 63, {{kIL}}},
      {{"+C"}, 63, {{kLE, kBE, kIL}}},
      {{"-R", ct, mr, ct}, 4, {{kLE}, {kBE, kIL}, {kLE}, {kBE, kIL}}, kCT},
      {{"-R", "+C", ct, mr, ct}, 2, {{kLE, kBE, kIL}, {kLE, kBE, kIL}}, kCT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testsupport::Describe(c.args));
    // Every field default: the peer accepts whatever is proposed and answers success.
    StoreFixtureScp scp({});
    RunResult r = Store(scp.port(), c.args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    StoreFixtureScp::Association seen = Seen(scp);
    ASSERT_EQ(seen.contexts.size(), c.count);
    EXPECT_EQ(seen.contexts[0].abstractSyntax, c.firstClass);
    for (size_t i = 0; i < c.firstLists.size(); ++i) EXPECT_EQ(seen.contexts[i].transferSyntaxes, c.firstLists[i]);
    // Whatever the option, IDs run 1, 3, 5 without gaps.
    for (size_t i = 0; i < seen.contexts.size(); ++i) EXPECT_EQ(seen.contexts[i].id, static_cast<int>(2 * i + 1));
  }
  // --required proposes the files' classes in file order.
  StoreFixtureScp scp({});
  Store(scp.port(), {"-R", mr, ct});
  StoreFixtureScp::Association seen = Seen(scp);
  ASSERT_EQ(seen.contexts.size(), 4u);
  EXPECT_EQ(seen.contexts[0].abstractSyntax, kMR);
  EXPECT_EQ(seen.contexts[2].abstractSyntax, kCT);
  EXPECT_EQ(seen.stores.size(), 2u);
}

TEST_F(StoreModeTest, ContextsFromAConfigurationProfile) {
  const std::string ct = Object("ct.dcm", testsupport::SopKind::CT);
  const std::string cfg = Text("store.cfg",
                               "[[TransferSyntaxes]]\n"
                               "[Implicit]\n"
                               "TransferSyntax1 = LittleEndianImplicit\n"
                               "[[PresentationContexts]]\n"
                               "[Images]\n"
                               "PresentationContext1 = CTImageStorage\\Implicit\n"
                               "PresentationContext2 = MRImageStorage\\Implicit\n"
                               "[[Profiles]]\n"
                               "[CtMr]\n"
                               "PresentationContexts = Images\n");
  {
    // The name is matched without blanks, in capitals; --propose-uncompr is no conflict.
    StoreFixtureScp scp({});
    // Only the profile's two contexts are proposed, each with kIL alone, and the one CT file is
    // stored.
    RunResult r = Store(scp.port(), {"-xf", cfg, "ct mr", "-x=", ct});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    StoreFixtureScp::Association seen = Seen(scp);
    ASSERT_EQ(seen.contexts.size(), 2u);
    EXPECT_EQ(seen.contexts[0].abstractSyntax, kCT);
    EXPECT_EQ(seen.contexts[0].transferSyntaxes, (std::vector<std::string>{kIL}));
    EXPECT_EQ(seen.contexts[1].abstractSyntax, kMR);
    EXPECT_EQ(seen.stores.size(), 1u);
  }
  {
    // A profile the file lacks fails before the request.
    const int closedPort = testsupport::PickFreePort();
    // The error names the profile in normalised form, OTHER, and exits 1 before any connection.
    RunResult r = Store(closedPort, {"-xf", cfg, "Other", ct});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_THAT(r.output, HasSubstr("OTHER"));
    EXPECT_THAT(r.output, Not(HasSubstr("Association Request Failed")));
  }
}

TEST_F(StoreModeTest, AbortInsteadOfReleaseAndRepeat) {
  const std::string ct = Object("ct.dcm", testsupport::SopKind::CT);
  StoreFixtureScp scp({});
  // --repeat 3 sends the one file three times on one association, the third with message ID 3;
  // --abort ends it with an abort instead of a release, which still exits 0.
  RunResult r = Store(scp.port(), {"--abort", "--repeat", "3", "-v", ct});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("Aborting Association"));
  StoreFixtureScp::Association seen = Seen(scp);
  EXPECT_EQ(seen.end, End::Aborted);
  ASSERT_EQ(seen.stores.size(), 3u);
  EXPECT_EQ(seen.stores[2].messageId, 3);
}

// The peer accepts none of the proposed contexts, so the run stops before any store with exit 1.
TEST_F(StoreModeTest, NoAcceptableContextAtAll) {
  StoreFixtureScp::Config config;
  config.acceptedClasses = {"1.2.840.10008.1.1"};  // only Verification, which is never proposed
  StoreFixtureScp scp(config);
  RunResult r = Store(scp.port(), {Object("ct.dcm", testsupport::SopKind::CT)});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_THAT(r.output, HasSubstr("KORVANTIS: No Acceptable Presentation Contexts"));
}

// A pattern with no matches gives no files: the full default proposal of 126 contexts goes out,
// nothing is stored and the run exits 0.
TEST_F(StoreModeTest, PatternThatMatchesNothingIsNoFile) {
  StoreFixtureScp scp({});
  RunResult r = Store(scp.port(), {dir_.File("nothing*.dcm")});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  StoreFixtureScp::Association seen = Seen(scp);
  EXPECT_EQ(seen.contexts.size(), 126u);
  EXPECT_TRUE(seen.stores.empty());
}
