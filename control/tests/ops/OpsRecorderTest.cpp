// The exact argument vectors and working directories of the echo and store client runs, seen by the
// recorder that a test build of the control library embeds in place of the service program.
#include "control/tests/queries/RecorderHost.h"
#include "control/tests/ops/OpsHost.h"

#include <sched.h>
#include <signal.h>
#include <cstdio>
#include <sys/mount.h>
#include <sys/wait.h>

#include "platform/com/interfaces.h"
#include "platform/com/variant.h"
#include "platform/win/messagebox.h"
#include "platform/win/messages.h"
#include "service/association/stop_title.h"

namespace qquery {
namespace {

// Test fixture that fixes the recorder's exit status at success. It flattens each recorded run
// into one vector, working directory first and then argv, so a test can compare a whole command
// line with one EXPECT_EQ.
class OpsRecorder : public RecorderHost {
 protected:
  // The base setup runs first. QREC_EXIT is then overwritten with "0", so every test starts with
  // successful runs even though UserEchoCommandLines sets it to "1" near its end.
  void SetUp() override {
    RecorderHost::SetUp();
    setenv("QREC_EXIT", "0", 1);
  }
  // cwd then argv of the last run (empty when nothing ran); the record is consumed.
  Args LastRun() {
    // Reading the base record consumes it, so a second call made before a new run returns empty. A
    // test that needs one run twice keeps the first result, as NamedArgumentsReachTheirParameters
    // does with `early`.
    Recorded r = RecorderHost::LastRun();
    if (!r.ran) return {};
    // For a run in directory D of program P with arguments a and b, this yields {D, P, a, b}.
    // Index 0 is the working directory, index 1 is argv[0] (checked against ProgramPath() below),
    // and the rest are the arguments.
    Args parts{r.cwd};
    parts.insert(parts.end(), r.argv.begin(), r.argv.end());
    return parts;
  }
};

// Runs StartEchoSCU once and hands back the flag it wrote. The HRESULT goes through EXPECT, so a
// failing call is reported without ending the test.
VARIANT_BOOL Echo(IQuillon* q, const std::string& host, int32_t port, const std::string& called,
                  const std::string& calling) {
  // 42 is neither VARIANT_TRUE nor VARIANT_FALSE, so a call that never writes the flag fails the
  // caller's comparison.
  VARIANT_BOOL v = 42;
  EXPECT_EQ(q->StartEchoSCU(B(host).get(), port, B(called).get(), B(calling).get(), &v), S_OK);
  return v;
}

// Same shape as Echo, with the DICOM file path as StartStoreSCU's first argument.
VARIANT_BOOL Store(IQuillon* q, const std::string& file, const std::string& host, int32_t port,
                   const std::string& called, const std::string& calling) {
  VARIANT_BOOL v = 42;
  EXPECT_EQ(q->StartStoreSCU(B(file).get(), B(host).get(), port, B(called).get(), B(calling).get(), &v), S_OK);
  return v;
}

// Each case sets the echo timeout and PDU size, runs one echo, and compares everything after the
// program path. Across the cases, a timeout of 0 and a PDU of 16384 add no option, and an empty
// title drops its option pair. The options come in the order -pdu, -to, -aet, -aec, and host and
// port close the line quoted.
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
      {"defaults leave out -to and -pdu",
       0,
       16384,
       "127.0.0.1",
       1040,
       "PEER",
       "ME",
       {"DECHOSCU", "-aet", "ME", "-aec", "PEER", "\"127.0.0.1\"", "\"1040\""}},
      {"both titles empty", 0, 16384, "peer host", 32767, "", "", {"DECHOSCU", "\"peer host\"", "\"32767\""}},
      {"only the called title", 0, 16384, "h", 1, "PEER", "", {"DECHOSCU", "-aec", "PEER", "\"h\"", "\"1\""}},
      {"timeout and pdu set",
       999,
       4096,
       "-X",
       104,
       "A B",
       "@f",
       {"DECHOSCU", "-pdu", "4096", "-to", "999", "-aet", "@f", "-aec", "A B", "\"-X\"", "\"104\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings persist on the one control across iterations. Each case sets both values, so no
    // case inherits the previous case's timeout or PDU size.
    ASSERT_EQ(q->put_EchoSCUTimeout(c.timeout), S_OK);
    ASSERT_EQ(q->put_EchoSCUPDUSize(c.pdu), S_OK);
    // In the third case the calling title is empty, so only -aec appears. In the last case the
    // host "-X" still arrives as the quoted positional value, after the options.
    EXPECT_EQ(Echo(q.get(), c.host, c.port, c.called, c.calling), VARIANT_TRUE);
    Args run = LastRun();
    // Guards the indexing below: a missing run gives an empty vector.
    ASSERT_GE(run.size(), 2u);
    // For every echo case, the working directory is the control's private folder, not the test's
    // own directory.
    EXPECT_EQ(run[0], PrivateFolder()) << "client runs happen in the temporary folder";
    EXPECT_EQ(run[1], ProgramPath());
    EXPECT_EQ(Args(run.begin() + 2, run.end()), c.expected);
  }
  // The exit code decides.
  setenv("QREC_EXIT", "1", 1);
  // QREC_EXIT is now "1", so the recorded run exits nonzero. The same call then yields
  // VARIANT_FALSE while its HRESULT stays S_OK, as Echo checks. SetUp restores "0" for the next
  // test.
  EXPECT_EQ(Echo(q.get(), "h", 104, "", ""), VARIANT_FALSE);
}

// Arguments passed by name, as automation controllers pass them: the names resolve through
// GetIDsOfNames, the values reach their parameters whatever their order, and the run is the one the
// early-bound call makes.
TEST_F(OpsRecorder, NamedArgumentsReachTheirParameters) {
  // The early-bound call gives the reference run that every late-bound variant below must
  // reproduce exactly, working directory included.
  auto q = NewQuillon();
  ASSERT_EQ(Echo(q.get(), "peer", 1040, "PEER", "ME"), VARIANT_TRUE);
  const Args early = LastRun();
  ASSERT_FALSE(early.empty());

  // The first name is the method; the others are its parameters, listed in an order unlike their
  // declared one. The casts are there because GetIDsOfNames takes non-const LPOLESTR.
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"StartEchoSCU"), const_cast<LPOLESTR>(u"CallingAET"),
                      const_cast<LPOLESTR>(u"hostname"), const_cast<LPOLESTR>(u"Port"),
                      const_cast<LPOLESTR>(u"CalledAET")};
  DISPID ids[5] = {};
  // With five names, ids[0] is the method's DISPID and ids[1..4] are the parameter positions. The
  // expected {3, 0, 1, 2} puts CallingAET at 3, hostname at 0, Port at 1 and CalledAET at 2.
  ASSERT_EQ(q->GetIDsOfNames(IID_NULL, names, 5, 0, ids), S_OK);
  ASSERT_EQ(ids[0], QuillonDispid::StartEchoSCU);
  EXPECT_EQ((std::vector<DISPID>(ids + 1, ids + 5)), (std::vector<DISPID>{3, 0, 1, 2}));

  // Worked mapping for the second case, with named {3, 2}. rgvarg[0] "ME" goes to position 3, the
  // calling title, and rgvarg[1] "PEER" goes to position 2, the called title. The positional rest
  // run last-first: rgvarg[3] "peer" is position 0, the host, and rgvarg[2] 1040 is position 1,
  // the port. In the third case only "ME" is named, and the text "1040" lands on the integer port.
  struct Case {
    const char* what;
    std::vector<com::Variant> rgvarg;  // as the call carries them: named first, then positional last first
    std::vector<DISPID> named;
  } cases[] = {
      {"all by name, in another order",
       {com::Variant::Utf8("ME"), com::Variant::Utf8("peer"), com::Variant(1040), com::Variant::Utf8("PEER")},
       {ids[1], ids[2], ids[3], ids[4]}},
      {"two by position, two by name",
       {com::Variant::Utf8("ME"), com::Variant::Utf8("PEER"), com::Variant(1040), com::Variant::Utf8("peer")},
       {3, 2}},
      {"only the last by name, the port as text converted as declared",
       {com::Variant::Utf8("ME"), com::Variant::Utf8("PEER"), com::Variant::Utf8("1040"), com::Variant::Utf8("peer")},
       {3}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // DISPPARAMS holds rgvarg, the named DISPIDs, cArgs and cNamedArgs, in that order. cArgs
    // counts every argument, named ones included.
    DISPPARAMS p{c.rgvarg.data(), c.named.data(), static_cast<UINT>(c.rgvarg.size()),
                 static_cast<UINT>(c.named.size())};
    com::Variant result;
    // A sentinel only. Invoke is expected to succeed, so argErr is never read.
    UINT argErr = 99;
    ASSERT_EQ(q->Invoke(QuillonDispid::StartEchoSCU, IID_NULL, 0, DISPATCH_METHOD, &p, &result, nullptr, &argErr),
              S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
    // LastRun consumes the record, so each iteration compares its own run with the early one.
    EXPECT_EQ(LastRun(), early);
  }
}

TEST_F(OpsRecorder, StoreClientCommandLinesTakeTheFileAbsolute) {
  // Both the directory and the file name hold a space, so the quoting of the file argument is
  // exercised along with making it absolute.
  const std::string dir = Scratch("data dir");
  ASSERT_TRUE(testsupport::MakeDirs(dir));
  ASSERT_TRUE(testsupport::WriteFile(dir + "/a b.dcm", "x"));
  // The current directory is saved so it can be restored right after the relative call.
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  auto q = NewQuillon();

  // The working directory changes only around the call. It is restored before any check of the
  // result, so a failed expectation cannot leave later tests running in `dir`.
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  const VARIANT_BOOL relative = Store(q.get(), "a b.dcm", "127.0.0.1", 1040, "PEER", "ME");
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_EQ(relative, VARIANT_TRUE);
  Args run = LastRun();
  ASSERT_GE(run.size(), 2u);
  EXPECT_EQ(run[0], PrivateFolder());
  // The relative "a b.dcm" reaches the program as the quoted absolute path under `dir`. Defaults
  // give "-xs" and no -pdu or timeout options.
  EXPECT_EQ(Args(run.begin() + 2, run.end()), (Args{"DSTORESCU", "-aet", "ME", "-aec", "PEER", "-xs", "\"127.0.0.1\"",
                                                    "\"1040\"", "\"" + dir + "/a b.dcm\""}));

  // Each non-default value adds its option below. The values are 131072 for -pdu, 5 for -to, 31
  // for -ta and 7 for -td, and transfer syntax setting 1 gives -xe in place of -xs. The empty
  // titles leave out -aet and -aec.
  ASSERT_EQ(q->put_StoreSCUPDUSize(131072), S_OK);
  ASSERT_EQ(q->put_StoreSCUTimeout(5), S_OK);
  ASSERT_EQ(q->put_StoreSCUACSETimeout(31), S_OK);
  ASSERT_EQ(q->put_StoreSCUDIMSETimeout(7), S_OK);
  ASSERT_EQ(q->put_StoreSCUTransferSyntaxes(1), S_OK);
  EXPECT_EQ(Store(q.get(), dir + "/a b.dcm", "h", 2, "", ""), VARIANT_TRUE);
  run = LastRun();
  ASSERT_GE(run.size(), 2u);
  EXPECT_EQ(Args(run.begin() + 2, run.end()), (Args{"DSTORESCU", "-pdu", "131072", "-to", "5", "-ta", "31", "-td", "7",
                                                    "-xe", "\"h\"", "\"2\"", "\"" + dir + "/a b.dcm\""}));

  // ACSE timeout 30 is the program's own default: no -ta.
  ASSERT_EQ(q->put_StoreSCUACSETimeout(30), S_OK);
  // The other settings stay as set above; only the ACSE timeout goes back to 30.
  EXPECT_EQ(Store(q.get(), dir + "/a b.dcm", "h", 2, "", ""), VARIANT_TRUE);
  run = LastRun();
  // The vector includes the working directory and the program path, but neither equals "-ta". A
  // count of 0 therefore means no -ta argument.
  EXPECT_EQ(std::count(run.begin(), run.end(), "-ta"), 0);
}

// A text that holds a NUL would reach the program cut at it, as another value (the system takes an
// argument only up to its first NUL). Every text of a setting or an argument that goes on a command
// line is therefore refused whole: the operation's start row (the queries have none: FALSE alone),
// FALSE, and no run. The same value without the NUL runs, so each case reaches its check.
TEST_F(OpsRecorder, ATextHoldingANulRunsNothing) {
  // The file and directory exist so that the NUL-free half of each case really runs and reaches
  // the program.
  const std::string file = Scratch("file.dcm");
  ASSERT_TRUE(testsupport::WriteFile(file, "x"));
  const std::string dir = Scratch("in");
  ASSERT_TRUE(testsupport::MakeDirs(dir));
  // The expected message box texts for the operations that show one. The query cases expect none.
  constexpr char kEcho[] = "Unable to start DICOM EchoSCU service!";
  constexpr char kStore[] = "Unable to start DICOM StoreSCU service!";
  constexpr char kServer[] = "Unable to start DICOM StoreSCP service!";
  constexpr char kMove[] = "Unable to start DICOM MoveSCU service!";
  using Put = HRESULT (STDMETHODCALLTYPE IQuillon::*)(BSTR);
  // Builds a case runner that sets a text property to base plus tail, then calls Image. The
  // refusal under test may then come from a move setting at the time of the move.
  auto set = [](Put put, const std::string& base) {
    return [put, base](IQuillon* q, const std::string& tail) {
      EXPECT_EQ((q->*put)(B(base + tail).get()), S_OK);
      return Image(q, "1.2.3", "1.2.3.4", "1.2.3.4.5");
    };
  };
  // Same as `set` for the find settings, followed by a patient query with empty keys, so only the
  // setting can hold the NUL.
  auto findSet = [](Put put, const std::string& base) {
    return [put, base](IQuillon* q, const std::string& tail) {
      EXPECT_EQ((q->*put)(B(base + tail).get()), S_OK);
      return PatientQuery(q, "", "", "", "");
    };
  };
  // GetSeriesImages wrapper. It uses the same 42 sentinel as Echo, so an unwritten flag shows.
  auto series = [](IQuillon* q, const std::string& a, const std::string& b, const std::string& c) {
    VARIANT_BOOL v = 42;
    EXPECT_EQ(q->GetSeriesImages(B(a).get(), B(b).get(), B(c).get(), &v), S_OK);
    return v;
  };
  struct Case {
    const char* what;
    std::function<VARIANT_BOOL(IQuillon*, const std::string& tail)> run;  // `tail` ends the text under test
    const char* box;                                                      // nullptr: none
  } cases[] = {
      {"FindSCUIP", findSet(&IQuillon::put_FindSCUIP, "127.0.0.1"), nullptr},
      {"FindSCUCalledAETitle", findSet(&IQuillon::put_FindSCUCalledAETitle, "AB"), nullptr},
      {"FindSCUCallingAETitle", findSet(&IQuillon::put_FindSCUCallingAETitle, "AB"), nullptr},
      {"MoveSCUIP", set(&IQuillon::put_MoveSCUIP, "127.0.0.1"), kMove},
      {"MoveSCUCalledAETitle", set(&IQuillon::put_MoveSCUCalledAETitle, "AB"), kMove},
      {"MoveSCUCallingAETitle", set(&IQuillon::put_MoveSCUCallingAETitle, "AB"), kMove},
      {"MoveSCUMoveDstAETitle", set(&IQuillon::put_MoveSCUMoveDstAETitle, "AB"), kMove},
      {"MoveSCUReceiveDir", set(&IQuillon::put_MoveSCUReceiveDir, dir), kMove},
      {"StartEchoSCU HostName", [](IQuillon* q, const std::string& t) { return Echo(q, "h" + t, 104, "A", "B"); },
       kEcho},
      {"StartEchoSCU CalledAET", [](IQuillon* q, const std::string& t) { return Echo(q, "h", 104, "AB" + t, "B"); },
       kEcho},
      {"StartEchoSCU CallingAET", [](IQuillon* q, const std::string& t) { return Echo(q, "h", 104, "A", "AB" + t); },
       kEcho},
      {"StartStoreSCU DICOMFile",
       [&](IQuillon* q, const std::string& t) { return Store(q, file + t, "h", 104, "A", "B"); }, kStore},
      {"StartStoreSCU HostName",
       [&](IQuillon* q, const std::string& t) { return Store(q, file, "h" + t, 104, "A", "B"); }, kStore},
      {"StartStoreSCU CalledAET",
       [&](IQuillon* q, const std::string& t) { return Store(q, file, "h", 104, "AB" + t, "B"); }, kStore},
      {"StartStoreSCU CallingAET",
       [&](IQuillon* q, const std::string& t) { return Store(q, file, "h", 104, "A", "AB" + t); }, kStore},
      {"StartStoreSCP AET",
       [&](IQuillon* q, const std::string& t) {
         VARIANT_BOOL v = 42;
         EXPECT_EQ(q->StartStoreSCP(1040, B("AB" + t).get(), B(dir).get(), &v), S_OK);
         return v;
       },
       kServer},
      {"StartStoreSCP ReceiveDir",
       [&](IQuillon* q, const std::string& t) {
         VARIANT_BOOL v = 42;
         EXPECT_EQ(q->StartStoreSCP(1040, B("AB").get(), B(dir + t).get(), &v), S_OK);
         return v;
       },
       kServer},
      {"GetPatientList PatientID",
       [](IQuillon* q, const std::string& t) { return PatientQuery(q, "7" + t, "", "", ""); }, nullptr},
      {"GetPatientList PatientName",
       [](IQuillon* q, const std::string& t) { return PatientQuery(q, "", "Smi*" + t, "", ""); }, nullptr},
      {"GetPatientList Date",
       [](IQuillon* q, const std::string& t) { return PatientQuery(q, "", "", "20240101" + t, ""); }, nullptr},
      {"GetPatientList Modality",
       [](IQuillon* q, const std::string& t) { return PatientQuery(q, "", "", "", "CT" + t); }, nullptr},
      {"GetSeriesList StudyInstanceUID",
       [](IQuillon* q, const std::string& t) { return SeriesQuery(q, "1.2" + t, ""); }, nullptr},
      {"GetSeriesList Modality", [](IQuillon* q, const std::string& t) { return SeriesQuery(q, "1.2", "CT" + t); },
       nullptr},
      {"GetImageList StudyInstanceUID",
       [](IQuillon* q, const std::string& t) { return ImageQuery(q, "1.2" + t, "1.2.3", ""); }, nullptr},
      {"GetImageList SeriesInstanceUID",
       [](IQuillon* q, const std::string& t) { return ImageQuery(q, "1.2", "1.2.3" + t, ""); }, nullptr},
      {"GetImageList Modality",
       [](IQuillon* q, const std::string& t) { return ImageQuery(q, "1.2", "1.2.3", "CT" + t); }, nullptr},
      {"GetSeriesImages StudyInstanceUID",
       [&](IQuillon* q, const std::string& t) { return series(q, "1.2" + t, "1.2.3", ""); }, kMove},
      {"GetSeriesImages SeriesInstanceUID",
       [&](IQuillon* q, const std::string& t) { return series(q, "1.2", "1.2.3" + t, ""); }, kMove},
      {"GetSeriesImages Modality",
       [&](IQuillon* q, const std::string& t) { return series(q, "1.2", "1.2.3", "CT" + t); }, kMove},
      {"GetImage StudyInstanceUID",
       [](IQuillon* q, const std::string& t) { return Image(q, "1.2" + t, "1.2.3", "1.2.3.4"); }, kMove},
      {"GetImage SeriesInstanceUID",
       [](IQuillon* q, const std::string& t) { return Image(q, "1.2", "1.2.3" + t, "1.2.3.4"); }, kMove},
      {"GetImage SOPInstanceUID",
       [](IQuillon* q, const std::string& t) { return Image(q, "1.2", "1.2.3", "1.2.3.4" + t); }, kMove},
  };
  // Built with an explicit length of 4: a C string literal alone would end at the NUL and give an
  // empty tail.
  const std::string nul("\0-od", 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // First half: a fresh control and the text without its NUL. The run must happen and no box
      // may appear, which proves the NUL alone causes the refusal below. RecorderHost::LastRun is
      // read directly for its `ran` flag, and reading it consumes the record.
      auto q = ControlReceivingIn(dir);
      win::MessageBoxRecorder boxes;
      c.run(q.get(), "");
      EXPECT_TRUE(RecorderHost::LastRun().ran) << "the text without its NUL runs";
      EXPECT_EQ(boxes.Count(), 0u);
    }
    // A second fresh control, so nothing set in the first half reaches the NUL run.
    auto q = ControlReceivingIn(dir);
    // The box texts compared below are the ones shown with OCXLanguage set to 1.
    ASSERT_EQ(q->put_OCXLanguage(1), S_OK);
    win::MessageBoxRecorder boxes;
    // Refusal means FALSE, no recorded run, and exactly one box for operations that have a start
    // text, none for queries.
    EXPECT_EQ(c.run(q.get(), nul), VARIANT_FALSE);
    EXPECT_FALSE(RecorderHost::LastRun().ran);
    EXPECT_EQ(boxes.Count(), c.box ? 1u : 0u);
    // The text is compared only when exactly one box exists, so a missing box cannot index past
    // the end.
    if (c.box && boxes.Count() == 1) {
      EXPECT_EQ(boxes.Boxes()[0].text, c.box);
    }
  }
}

// With no server started, the stop returns FALSE and makes no run at all. The empty LastRun shows
// that no stop echo was sent.
TEST_F(OpsRecorder, StopWithoutARunningServerStartsNoChild) {
  auto q = NewQuillon();
  VARIANT_BOOL v = 42;
  EXPECT_EQ(q->StopStoreSCP(&v), S_OK);
  EXPECT_EQ(v, VARIANT_FALSE);
  EXPECT_TRUE(LastRun().empty());
}

// Where the control keeps its program: under the user's runtime folder when one is set; and when
// another local user has taken the fixed name in the shared temporary folder (before the control was
// made, or after), in a folder of this process's own, never failing with the load message.
TEST_F(OpsRecorder, TheProgramFolderIsTheUsersOwnWhateverAnotherUserPlanted) {
  // The uid appears in every folder name checked below. `tmp` is the parent of the shared private
  // folder, found by cutting PrivateFolder() at its last '/'.
  const std::string uid = std::to_string(::geteuid());
  const std::string tmp = PrivateFolder().substr(0, PrivateFolder().rfind('/'));
  {
    SCOPED_TRACE("runtime folder");
    // A 0700 runtime folder. The variable is unset right after the call, so the later passes use
    // the temporary folder again.
    const std::string run = Scratch("run");
    ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    auto q = NewQuillon();
    win::MessageBoxRecorder boxes;
    EXPECT_EQ(Echo(q.get(), "h", 104, "", ""), VARIANT_TRUE);
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(boxes.Count(), 0u);
    const Args run1 = LastRun();
    ASSERT_GE(run1.size(), 2u);
    // The program is extracted to <run>/quillon-<uid>/QOLBENIX and runs in that folder.
    EXPECT_EQ(run1[0], run + "/quillon-" + uid);
    EXPECT_EQ(run1[1], run + "/quillon-" + uid + "/QOLBENIX");
    EXPECT_FALSE(testsupport::FileExists(ProgramPath())) << "nothing in the shared folder";
  }
  // A user id other than the test's own. Giving a folder to it needs the superuser, hence the skip
  // below.
  const uid_t other = 65534;
  for (const bool plantedFirst : {true, false}) {
    // Each pass first clears what the previous one left. rmdir fails while the program is still
    // inside, so the program is unlinked and rmdir tried again; errors are ignored because any of
    // these may be absent.
    SCOPED_TRACE(plantedFirst ? "planted before the control was made" : "planted afterwards");
    ::rmdir(PrivateFolder().c_str());
    ::unlink(ProgramPath().c_str());
    ::rmdir(PrivateFolder().c_str());
    // True only when the fixed-name folder could be both created world-writable and handed to the
    // other user.
    auto plant = [&] {
      return ::mkdir(PrivateFolder().c_str(), 0777) == 0 && ::chown(PrivateFolder().c_str(), other, other) == 0;
    };
    // The planted-first pass comes first in the loop. Without the privilege it skips the whole
    // test, so the ASSERT on plant() in the second pass is never reached without it.
    if (plantedFirst && !plant()) GTEST_SKIP() << "only the superuser can give a folder to another user";
    auto q = NewQuillon();
    if (!plantedFirst) {
      ASSERT_TRUE(plant());
    }
    win::MessageBoxRecorder boxes;
    EXPECT_EQ(Echo(q.get(), "h", 104, "", ""), VARIANT_TRUE);
    EXPECT_EQ(boxes.Count(), 0u);
    const Args r = LastRun();
    ASSERT_GE(r.size(), 2u);
    // rfind with position 0 is a starts-with test. The folder used is
    // <tmp>/quillon-<uid>-<suffix>, one of this process's own, not the planted one.
    EXPECT_EQ(r[0].rfind(tmp + "/quillon-" + uid + "-", 0), 0u) << r[0];
    EXPECT_EQ(r[1], r[0] + "/QOLBENIX");
    // The planted folder must stay empty; it is removed afterwards so the next pass can plant
    // again.
    EXPECT_TRUE(testsupport::ListFiles(PrivateFolder()).empty()) << "nothing written into the planted folder";
    ::rmdir(PrivateFolder().c_str());
  }
}

// A temporary folder on a file system mounted noexec: the extracted program cannot be started. The
// member fails with the Win32 code of that cause (access denied), as a container expects it, not with
// the raw errno read as a Win32 code. Run in a child process with a mount namespace of its own.
TEST_F(OpsRecorder, AProgramThatCannotBeStartedFailsWithTheWin32CodeOfTheCause) {
  const std::string tmp = PrivateFolder().substr(0, PrivateFolder().rfind('/'));
  // The mount namespace and the noexec mount exist only in the child, so the parent and later
  // tests keep the real temporary folder.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child unshares its mount namespace and makes "/" recursively private so the mount cannot
    // propagate outward. It then mounts a noexec tmpfs over the temporary folder. Any failure
    // exits 77, which the parent reads as a skip.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("quillon-noexec", tmp.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID, "mode=0755") != 0)
      ::_exit(77);
    win::MessageBoxRecorder boxes;
    // The control is made after the mount, so the program is extracted onto the noexec folder.
    auto q = NewQuillon();
    VARIANT_BOOL v = 42;
    const HRESULT hr = q->StartEchoSCU(B("127.0.0.1").get(), 1040, B("A").get(), B("B").get(), &v);
    // stderr carries hr and the box count for diagnosis, since only the exit status reaches the
    // parent. _exit skips the child's atexit handlers and the test framework's teardown.
    std::fprintf(stderr, "hr=0x%08x boxes=%zu\n", static_cast<unsigned>(hr), boxes.Count());
    ::_exit(hr == E_ACCESSDENIED && boxes.Count() == 0 ? 0 : 1);
  }
  int status = 0;
  // The test requires a normal exit: 77 means the environment could not be set up, 0 means
  // E_ACCESSDENIED with no box, and anything else is a failure.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for a noexec folder here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's hr on standard error";
}

// One record of the runs log: the process id, the working directory and the arguments.
struct ServerRun {
  int pid;
  std::string cwd;
  Args args;  // after the program path
};

// Test fixture that points QREC_RUNS at a per-test log and sets QREC_SERVER. It clears the two
// optional variables each test may set, and TearDown unsets all four, so later tests see the plain
// recorder.
class OpsFakeServer : public OpsRecorder {
 protected:
  void SetUp() override {
    OpsRecorder::SetUp();
    runs_ = Scratch("runs.log");
    setenv("QREC_RUNS", runs_.c_str(), 1);
    setenv("QREC_SERVER", "1", 1);
    unsetenv("QREC_IGNORE_STOP");
    unsetenv("QREC_SERVER_OUTPUT");
  }
  void TearDown() override {
    unsetenv("QREC_RUNS");
    unsetenv("QREC_SERVER");
    unsetenv("QREC_IGNORE_STOP");
    unsetenv("QREC_SERVER_OUTPUT");
    OpsRecorder::TearDown();
  }
  // Every run since the last call.
  std::vector<ServerRun> Runs() {
    // The log is removed after reading, so each call returns only the runs since the previous one.
    // Records are separated by '\n' and fields by '\0'.
    const std::string raw = testsupport::ReadFile(runs_);
    ::unlink(runs_.c_str());
    std::vector<ServerRun> out;
    size_t pos = 0;
    while (pos < raw.size()) {
      // A last record without a newline is taken up to the end of the text.
      const size_t end = raw.find('\n', pos);
      const std::string rec = raw.substr(pos, end - pos);
      pos = end == std::string::npos ? raw.size() : end + 1;
      std::vector<std::string> parts;
      size_t p = 0;
      // Consecutive NULs yield an empty field. This is how the empty titles in the probe run below
      // come through as "".
      while (p < rec.size()) {
        size_t z = rec.find('\0', p);
        if (z == std::string::npos) z = rec.size();
        parts.push_back(rec.substr(p, z - p));
        p = z + 1;
      }
      // Field 0 is the pid and field 1 the working directory. Field 2 is left out because
      // ServerRun keeps the arguments after the program path. Records with fewer than three
      // fields, such as a blank line, are dropped.
      if (parts.size() < 3) continue;
      out.push_back({std::atoi(parts[0].c_str()), parts[1], Args(parts.begin() + 3, parts.end())});
    }
    return out;
  }
  // Advises the sink on the control's event connection point. The cookie is not kept, so the sink
  // stays connected until the control is released.
  static void Connect(IQuillon* q, qops::EventSink& sink) {
    com::ComPtr<IConnectionPointContainer> c;
    ASSERT_EQ(q->QueryInterface(IConnectionPointContainer::kIid, c.outVoid()), S_OK);
    com::ComPtr<IConnectionPoint> point;
    ASSERT_EQ(c->FindConnectionPoint(DIID_IQuillonEvents, point.out()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink.get(), &cookie), S_OK);
  }
  std::string runs_;
};

VARIANT_BOOL StartServer(IQuillon* q, int32_t port, const std::string& aet, const std::string& dir) {
  VARIANT_BOOL v = 42;
  EXPECT_EQ(q->StartStoreSCP(port, B(aet).get(), B(dir).get(), &v), S_OK);
  return v;
}

VARIANT_BOOL StopServer(IQuillon* q) {
  VARIANT_BOOL v = 42;
  EXPECT_EQ(q->StopStoreSCP(&v), S_OK);
  return v;
}

TEST_F(OpsFakeServer, ServerProbeAndStopRunsAndTheirEvents) {
  const std::string dir = Scratch("in");
  ASSERT_TRUE(testsupport::MakeDirs(dir));
  // Three lines in one write, one split over two reads, one blank, one unfinished before the end.
  setenv("QREC_SERVER_OUTPUT",
         "RECV: progress\r\nDSCP::FR::</a/1.dcm>\r\nDSCP::FR::</a/2.dcm>\nDSCP::FR::</a/3.dcm>\r\n"
         "DSCP::FR::</a/4\x01.dcm>\r\n\r\nDSCP::FR::no brackets\r\nDSCP::FR::</a/5.dcm>",
         1);
  const int port = testsupport::PickFreePort();
  qops::EventSink sink;  // outlives the control, which holds it until its release
  auto q = NewQuillon();
  Connect(q.get(), sink);
  ASSERT_EQ(q->put_StoreSCPPDUSize(32768), S_OK);
  ASSERT_EQ(q->put_StoreSCPTransferSyntaxes(5), S_OK);
  ASSERT_EQ(q->put_StoreSCPSaveFileInSubDir(VARIANT_TRUE), S_OK);
  // The empty title and the trailing slash are passed as given; both the working directory and -od
  // come out as `dir` without the slash.
  ASSERT_EQ(StartServer(q.get(), port, "", dir + "/"), VARIANT_TRUE);
  auto runs = Runs();
  // Two runs: the server itself, then a probe echo from the private folder whose titles equal the
  // server's (here empty).
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].cwd, dir);
  // 32768 gives -pdu, transfer syntax setting 5 gives +xx, and the subdirectory setting gives -sd.
  // -fe .dcm, -dhl and -od follow, and the host and port come last, quoted.
  EXPECT_EQ(runs[0].args, (Args{"DSTORESCP", "-pdu", "32768", "+xx", "-sd", "-fe", ".dcm", "-dhl", "-od", dir,
                                "\"127.0.0.1\"", "\"" + std::to_string(port) + "\""}));
  EXPECT_EQ(runs[1].cwd, PrivateFolder());
  EXPECT_EQ(runs[1].args,
            (Args{"DECHOSCU", "-aet", "", "-aec", "", "\"127.0.0.1\"", "\"" + std::to_string(port) + "\""}));

  // Messages are pumped until four events arrive, for at most 10000 ms. The 600 ms pump afterwards
  // gives any surplus event time to arrive before the comparison.
  ASSERT_TRUE(win::ProcessMessagesUntil([&] { return sink.Count() >= 4; }, 10000));
  win::ProcessMessagesFor(600);
  // The "RECV" line, the blank line and the line without angle brackets raise nothing, and neither
  // does the unfinished last line. The \x01 in the fourth path is absent from its event.
  EXPECT_EQ(sink.Paths(), (std::vector<std::string>{"/a/1.dcm", "/a/2.dcm", "/a/3.dcm", "/a/4.dcm"}));

  // A second start stops the first server, then starts and probes a new one.
  ASSERT_EQ(StartServer(q.get(), port, "SCP", dir), VARIANT_TRUE);
  // The three runs are the stop echo, whose titles are both kStopAETitle, the new server (only its
  // program name is checked) and the probe with the new title "SCP".
  runs = Runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].args, (Args{"DECHOSCU", "-aet", kStopAETitle, "-aec", kStopAETitle, "\"127.0.0.1\"",
                                "\"" + std::to_string(port) + "\""}));
  EXPECT_EQ(runs[1].args[0], "DSTORESCP");
  EXPECT_EQ(runs[2].args,
            (Args{"DECHOSCU", "-aet", "SCP", "-aec", "SCP", "\"127.0.0.1\"", "\"" + std::to_string(port) + "\""}));
  EXPECT_EQ(StopServer(q.get()), VARIANT_TRUE);
  // The stop makes one run, the stop echo, and the port is closed afterwards.
  EXPECT_EQ(Runs().size(), 1u);
  EXPECT_FALSE(testsupport::PortAcceptsConnections(port));
}

TEST_F(OpsFakeServer, AServerThatIgnoresTheStopIsEndedWithinTheBound) {
  // The server run ignores the stop echo, so the control must end it some other way.
  setenv("QREC_IGNORE_STOP", "1", 1);
  const std::string dir = Scratch("in");
  ASSERT_TRUE(testsupport::MakeDirs(dir));
  const int port = testsupport::PickFreePort();
  auto q = NewQuillon();
  ASSERT_EQ(StartServer(q.get(), port, "SCP", dir), VARIANT_TRUE);
  auto runs = Runs();
  ASSERT_FALSE(runs.empty());
  const int serverPid = runs[0].pid;
  // Signal 0 sends nothing and only tests that the pid exists.
  ASSERT_EQ(::kill(serverPid, 0), 0);

  const auto start = testsupport::Clock::now();
  // The stop echo itself succeeds, so the member returns TRUE even though the server ignored it.
  EXPECT_EQ(StopServer(q.get()), VARIANT_TRUE) << "the stop run itself succeeded";
  const double seconds = testsupport::Seconds(testsupport::Clock::now() - start).count();
  // The whole stop, including ending the stubborn server, must finish within 9 s.
  EXPECT_LT(seconds, 9.0);
  // Even an unreaped zombie would still answer signal 0, so failure here means the process was
  // both ended and collected.
  EXPECT_NE(::kill(serverPid, 0), 0) << "the server was ended and reaped";
  EXPECT_FALSE(testsupport::PortAcceptsConnections(port));
}

}  // namespace
}  // namespace qquery
