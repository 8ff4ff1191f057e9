// Shared test support: child processes, free ports, scratch directories, the shared peers of a
// test run (Orthanc, a storescp "MOVEDEST", a dcmqrscp "ARCHIVE"), private peers started per test,
// Orthanc's REST interface and generated DICOM files.
//
// Link the library `testsupport` and register the test executable with quillon_add_gtest(target
// NEEDS_PEERS) (cmake/QuillonTesting.cmake): its tests then run after the ctest fixture `peers.start`
// and get the environment variable QUILLON_PEERS_ENV, the path of the peers' env file. Without
// NEEDS_PEERS they see no shared peers, and ports are picked without the run's cross-process claim.
//
// Isolation rules for tests that share the run's peers (ctest runs test processes in parallel):
//  - Every test makes its own data: take a TestIds (below) and put its patient ID and UID root into
//    every file it generates; query with that patient ID / those UIDs, never with a bare "*".
//  - Never delete everything in the shared Orthanc; delete your own patient (OrthancClient::DeletePatient).
//    The shared dcmqrscp keeps what it is sent for the whole run.
//  - Files that the shared MOVEDEST (storescp) receives land in MOVEDEST_DIR, named after modality and
//    SOP Instance UID ("CT.<uid>"); look for your own UIDs (SharedPeers::MovedestFile).
//  - The shared archives know the AE titles KORVANTIS, KORVASAET and TESTSCU as move destinations at
//    fixed ports of this run (KORVANTIS_PORT, ...). A test that listens on one of those ports holds
//    SharedPeers::LockAe(title) while it does, so parallel tests take turns.
//    Better where the test allows it: listen on PickFreePort() under an AE title of its own and
//    declare it to the shared Orthanc with OrthancClient::PutModality.
//  - Tests needing other settings (strict AE title checks, unknown callers rejected) start a private
//    peer: StartOrthanc / StartStoreScp / StartQrScp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <gtest/gtest.h>

namespace testsupport {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// The loopback address every peer listens on.
inline constexpr const char* kLoopback = "127.0.0.1";

// ---------------------------------------------------------------------------------------------
// Waiting

// Calls pred() until it returns true or `timeout` has passed; returns its last answer. Polls every
// `interval` (default 10 ms). Use it instead of fixed sleeps.
bool WaitUntil(const std::function<bool()>& pred, Seconds timeout,
               std::chrono::milliseconds interval = std::chrono::milliseconds(10));

// ---------------------------------------------------------------------------------------------
// Child processes

struct RunOptions {
  std::string cwd;                       // working directory; empty = the current one
  std::vector<std::string> env;          // "KEY=VALUE" entries set on top of this process's environment;
                                         // "KEY=" sets an empty value, "-KEY" removes the variable
  std::optional<std::string> stdinText;  // written to the child's stdin, then closed; unset = /dev/null
  Seconds timeout{60};                   // the child is killed (SIGKILL) when it runs longer
  bool splitStdout = false;              // also capture stdout alone (see RunResult::stdoutText)
};

struct RunResult {
  int exitCode = -1;       // the exit status, or 128 + signal number when a signal ended it
  bool timedOut = false;   // killed because RunOptions::timeout passed (exitCode is then 137)
  std::string output;      // stdout and stderr. Normally one pipe shared by both, so the text is in
                           // the order the child wrote it. With splitStdout the two are separate
                           // pipes and `output` is both merged in the order they were read.
  std::string stdoutText;  // stdout alone (filled only with splitStdout)
  std::string stderrText;  // stderr alone (filled only with splitStdout)
  std::string error;       // set when the program could not be started (exitCode is then 127)
};

// Runs argv[0] (looked up in PATH when it has no slash, then in /usr/local/sbin, /usr/sbin and /sbin,
// where Debian puts some servers) with the given arguments and waits for it.
RunResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

// Shell-quoted command line, for messages.
std::string Describe(const std::vector<std::string>& argv);

// The processes whose parent is `parent` (from /proc), each with the name of the program it runs
// (/proc/<pid>/comm: the parent's name while a spawn is still under way).
std::map<pid_t, std::string> ChildrenOf(pid_t parent);

// The start of a command line that runs the rest as another user (uid and gid `uid`, no groups),
// in a mount namespace of its own where each of `trees` (the source and build trees what it runs
// needs) is reachable for that user wherever the tree lies: /tmp is a fresh tmpfs open to every
// user, as on any machine (this one's may be root's alone), the topmost ancestor of a tree that
// other users cannot enter is covered by an empty tmpfs, and each tree is put back at its own
// path. Needs root.
std::vector<std::string> AsOtherUser(uid_t uid, const std::vector<std::string>& trees);

// A child that runs while the test goes on. Its stdout and stderr go to one log file. The
// destructor stops it (Stop()) if it still runs.
class BackgroundProcess {
 public:
  BackgroundProcess() = default;
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  BackgroundProcess(BackgroundProcess&& other) noexcept;
  BackgroundProcess& operator=(BackgroundProcess&& other) noexcept;

  // Starts the program; output goes to logFile (created or truncated). Returns false (and sets
  // Error()) when it cannot be started. The options' timeout and splitStdout are not used.
  bool Start(const std::vector<std::string>& argv, const std::string& logFile, const RunOptions& options = {});

  pid_t Pid() const { return pid_; }
  const std::string& LogFile() const { return logFile_; }
  const std::string& Error() const { return error_; }

  // Everything the child has written so far.
  std::string Output() const;
  // Waits until the output contains `text`; false when the deadline passes or the child ends first
  // without having written it.
  bool WaitForOutput(const std::string& text, Seconds timeout) const;

  // True while the child runs (not yet ended).
  bool Running();
  // Waits up to `timeout` for the child to end by itself; returns its exit code (128+signal) or
  // nullopt when it still runs.
  std::optional<int> Wait(Seconds timeout);
  // Sends `signal` to the child's pid, waits up to `grace` for it to end, then SIGKILLs it.
  // Returns the exit code (128+signal when killed). Safe to call twice.
  int Stop(int signal = 15, Seconds grace = Seconds(10));
  // Exit code after the child ended (Wait/Stop/Running observed it), else nullopt.
  std::optional<int> ExitCode() const { return exitCode_; }

 private:
  void Reap(int status);
  pid_t pid_ = -1;
  std::string logFile_;
  std::string error_;
  std::optional<int> exitCode_;
};

// ---------------------------------------------------------------------------------------------
// Ports and directories

// A TCP port in 10000..32000 that was free on 127.0.0.1 a moment ago (really bound, then released).
// Never returns the same port twice within one process. Ports are picked at random, so parallel test
// processes rarely meet; servers started by the helpers below retry on another port if theirs is taken.
int PickFreePort();

// True when something accepts TCP connections on 127.0.0.1:port.
bool PortAcceptsConnections(int port);

// The local addresses that TCP sockets listen on at `port` in this network namespace, from
// /proc/net/tcp and tcp6 ("127.0.0.1", "0.0.0.0", "::1", "::"...). For checking that a server stays
// on loopback: EXPECT_EQ(ListeningAddresses(port), std::vector<std::string>{"127.0.0.1"}).
std::vector<std::string> ListeningAddresses(int port);

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it by the destructor.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "quillon-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Path() + "/" + name
  std::string File(const std::string& name) const;
  // Keep the directory (e.g. to look at it after a failure).
  void Keep() { keep_ = true; }

 private:
  std::string path_;
  bool keep_ = false;
};

// Small file helpers.
std::string ReadFile(const std::string& path);  // "" when missing
bool WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
std::vector<std::string> ListFiles(const std::string& dir);  // regular files, full paths, sorted, recursive
void RemoveTree(const std::string& path);
bool MakeDirs(const std::string& path);

// ---------------------------------------------------------------------------------------------
// DICOM peers

// Runs DCMTK's echoscu against 127.0.0.1:port; true when the peer answered the C-ECHO.
bool Echo(int port, const std::string& calledAe, const std::string& callingAe = "TESTSCU",
          Seconds timeout = Seconds(5));

// The LD_PRELOAD library that keeps servers without a bind-address option on 127.0.0.1 (used when
// the run is not inside a private network namespace; harmless there). Empty when not built.
std::string BindShimPath();
// Environment entries for a peer: TCP_NODELAY=1 (DCMTK leaves Nagle on otherwise) and the shim.
std::vector<std::string> PeerEnvironment();

// The peers of the test run, read from the file named by QUILLON_PEERS_ENV (KEY=VALUE lines written
// by scripts/peers). Keys:
//   PEERS_DIR, HOST (127.0.0.1)
//   ORTHANC_AET (ORTHANC), ORTHANC_PORT, ORTHANC_HTTP_PORT, ORTHANC_URL, ORTHANC_DIR, ORTHANC_PID
//   MOVEDEST_AET (MOVEDEST), MOVEDEST_PORT, MOVEDEST_DIR (where it stores), MOVEDEST_PID
//   ARCHIVE_AET (ARCHIVE), ARCHIVE_PORT, ARCHIVE_DIR, ARCHIVE_PID
//   KORVANTIS_PORT, KORVASAET_PORT, TESTSCU_PORT: where both archives send C-MOVEs for those AE titles
//   LOCK_DIR (see LockAe), BIND_SHIM
struct PeersInfo {
  std::map<std::string, std::string> values;

  std::string Get(const std::string& key) const;  // "" when missing
  int Port(const std::string& key) const;         // 0 when missing

  int OrthancPort() const { return Port("ORTHANC_PORT"); }
  int OrthancHttpPort() const { return Port("ORTHANC_HTTP_PORT"); }
  std::string OrthancUrl() const { return Get("ORTHANC_URL"); }
  std::string OrthancAet() const { return Get("ORTHANC_AET"); }
  int MovedestPort() const { return Port("MOVEDEST_PORT"); }
  std::string MovedestDir() const { return Get("MOVEDEST_DIR"); }
  int ArchivePort() const { return Port("ARCHIVE_PORT"); }
  std::string ArchiveAet() const { return Get("ARCHIVE_AET"); }
  // The port the shared archives use to reach `aeTitle` (KORVANTIS, KORVASAET, TESTSCU) as a
  // move destination; 0 when they do not know it.
  int MoveDestinationPort(const std::string& aeTitle) const { return Port(aeTitle + "_PORT"); }
  // Path of the file MOVEDEST makes for an instance ("<dir>/<modality>.<sopInstanceUid>").
  std::string MovedestFile(const std::string& modality, const std::string& sopInstanceUid) const;

  // An exclusive lock (flock) named `name`, shared by all test processes of the run; held until
  // the returned object is destroyed. Blocks until it is free.
  std::shared_ptr<void> LockAe(const std::string& name) const;
};

// Reads QUILLON_PEERS_ENV (once). Returns nullptr when it is not set or the file is unreadable;
// SharedPeersProblem() then says why. In tests use QUILLON_REQUIRE_PEERS or SharedPeersTest, which
// skip the test with that message.
const PeersInfo* SharedPeers();
std::string SharedPeersProblem();

// In a test body (or SetUp): `QUILLON_REQUIRE_PEERS(peers);` declares `const PeersInfo& peers`,
// or skips the test when the run's peers are not available (test run outside ctest, or
// peers.start failed).
#define QUILLON_REQUIRE_PEERS(var)                                                \
  const ::testsupport::PeersInfo* var##_ptr_ = ::testsupport::SharedPeers();      \
  if (var##_ptr_ == nullptr) GTEST_SKIP() << ::testsupport::SharedPeersProblem(); \
  const ::testsupport::PeersInfo& var = *var##_ptr_

// A fixture for tests that use the shared peers: skips them when there are none.
//   class MoveTest : public testsupport::SharedPeersTest {};
//   TEST_F(MoveTest, X) { Echo(peers().OrthancPort(), peers().OrthancAet()); }
class SharedPeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peers_ = SharedPeers();
    if (peers_ == nullptr) GTEST_SKIP() << SharedPeersProblem();
  }
  const PeersInfo& peers() const { return *peers_; }

 private:
  const PeersInfo* peers_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Private peers, one per test. Each destructor stops its process (by pid) and removes its directory.

struct MoveDestination {
  std::string name;  // key in Orthanc's DicomModalities / dcmqrscp's HostTable (lower case is fine)
  std::string aeTitle;
  int port = 0;
};

struct OrthancOptions {
  std::string aeTitle = "ORTHANC";
  bool checkCalledAet = false;  // DicomCheckCalledAet
  bool alwaysAllowEcho = true;  // DicomAlwaysAllow*: false = unknown callers are rejected
  bool alwaysAllowStore = true;
  bool alwaysAllowFind = true;
  bool alwaysAllowMove = false;
  std::vector<MoveDestination> modalities;  // known AEs (callers and move destinations)
  std::string extraJson;                    // more top-level members, e.g. "\"DicomScpTimeout\": 5"
  // The "strict" set: called AE title checked and every unknown caller rejected.
  static OrthancOptions Strict();
};

class PeerProcess {
 public:
  PeerProcess() = default;
  virtual ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool ok() const { return ok_; }
  const std::string& Error() const { return error_; }  // why it failed to start (with its log)
  int Port() const { return port_; }
  const std::string& AeTitle() const { return aeTitle_; }
  const std::string& Dir() const { return dir_->Path(); }
  BackgroundProcess& Process() { return process_; }
  void Stop();

 protected:
  std::unique_ptr<TempDir> dir_ = std::make_unique<TempDir>("quillon-peer");
  BackgroundProcess process_;
  bool ok_ = false;
  std::string error_;
  int port_ = 0;
  std::string aeTitle_;
  int stopSignal_ = 15;
};

class PrivateOrthanc : public PeerProcess {
 public:
  int HttpPort() const { return httpPort_; }
  std::string Url() const;
  friend std::unique_ptr<PrivateOrthanc> StartOrthanc(const OrthancOptions& options);

 private:
  int httpPort_ = 0;
};

class PrivateStoreScp : public PeerProcess {
 public:
  const std::string& StoreDir() const { return storeDir_; }  // where received files land
  friend std::unique_ptr<PrivateStoreScp> StartStoreScp(const std::string& aeTitle,
                                                        const std::vector<std::string>& extraArgs);

 private:
  std::string storeDir_;
};

class PrivateQrScp : public PeerProcess {
 public:
  const std::string& StorageDir() const { return storageDir_; }
  friend std::unique_ptr<PrivateQrScp> StartQrScp(const std::string& aeTitle,
                                                  const std::vector<MoveDestination>& destinations);

 private:
  std::string storageDir_;
};

// Start and wait until the peer answers a C-ECHO (10 s). Check ->ok() (ASSERT_TRUE(p->ok()) << p->Error()).
std::unique_ptr<PrivateOrthanc> StartOrthanc(const OrthancOptions& options = {});
// storescp with -aet aeTitle, storing into StoreDir(); extraArgs go before the port (e.g. "--refuse").
std::unique_ptr<PrivateStoreScp> StartStoreScp(const std::string& aeTitle = "STORESCP",
                                               const std::vector<std::string>& extraArgs = {});
// dcmqrscp (fork mode) with one RW storage area for aeTitle, accepting any caller; `destinations`
// go into its HostTable (host localhost).
std::unique_ptr<PrivateQrScp> StartQrScp(const std::string& aeTitle = "ARCHIVE",
                                         const std::vector<MoveDestination>& destinations = {});

// ---------------------------------------------------------------------------------------------
// JSON (just enough for Orthanc's answers)

class Json {
 public:
  enum class Type { Null, Bool, Number, String, Array, Object };
  Json() = default;
  static std::optional<Json> Parse(const std::string& text);

  Type type() const { return type_; }
  bool IsNull() const { return type_ == Type::Null; }
  bool IsArray() const { return type_ == Type::Array; }
  bool IsObject() const { return type_ == Type::Object; }
  const std::string& Str() const { return str_; }  // string value ("" otherwise)
  double Num() const { return num_; }
  bool Bool() const { return bool_; }
  size_t Size() const { return type_ == Type::Array ? items_.size() : members_.size(); }
  const Json& operator[](size_t i) const;                // Null when out of range
  const Json& operator[](const std::string& key) const;  // Null when missing
  bool Has(const std::string& key) const { return members_.count(key) != 0; }
  const std::vector<Json>& Items() const { return items_; }
  const std::map<std::string, Json>& Members() const { return members_; }
  std::vector<std::string> Strings() const;  // an array's string items

 private:
  friend class JsonParser;
  Type type_ = Type::Null;
  std::string str_;
  double num_ = 0;
  bool bool_ = false;
  std::vector<Json> items_;
  std::map<std::string, Json> members_;
};

// ---------------------------------------------------------------------------------------------
// Orthanc's REST interface (through curl)

struct HttpResult {
  int status = 0;  // HTTP status, 0 when the request failed
  std::string body;
  std::string error;  // curl's message when status is 0
  bool ok() const { return status >= 200 && status < 300; }
  std::optional<Json> json() const { return Json::Parse(body); }
};

class OrthancClient {
 public:
  explicit OrthancClient(std::string baseUrl);  // e.g. peers.OrthancUrl()
  explicit OrthancClient(const PeersInfo& peers) : OrthancClient(peers.OrthancUrl()) {}

  HttpResult Get(const std::string& path) const;  // path starts with "/"
  HttpResult Post(const std::string& path, const std::string& body) const;
  HttpResult PostFile(const std::string& path, const std::string& file) const;
  HttpResult Put(const std::string& path, const std::string& body) const;
  HttpResult Delete(const std::string& path) const;

  // POST /instances with the file; returns the Orthanc instance id, or "" (error in *error).
  std::string Upload(const std::string& dicomFile, std::string* error = nullptr) const;
  // GET /patients, /studies, /series, /instances: Orthanc ids.
  std::vector<std::string> List(const std::string& level) const;
  // Orthanc ids of the instances/studies/... whose DICOM tags match (POST /tools/find, exact or
  // with wildcards), e.g. Find("Instance", {{"PatientID", ids.patientId}}).
  std::vector<std::string> Find(const std::string& level, const std::map<std::string, std::string>& query) const;
  // Deletes the patient(s) with this DICOM PatientID; returns how many were deleted.
  int DeletePatient(const std::string& patientId) const;
  // Deletes every patient. Only for a PRIVATE Orthanc; never in the shared one.
  bool DeleteAll() const;
  // Declares (or replaces) a DICOM modality: PUT /modalities/{name}.
  bool PutModality(const MoveDestination& modality) const;
  // Orthanc sends the given Orthanc ids (instances, series, studies, patients) to the modality
  // `name` by C-STORE: POST /modalities/{name}/store.
  HttpResult StoreToModality(const std::string& name, const std::vector<std::string>& ids) const;
  // Number of instances Orthanc holds (GET /statistics), -1 on failure.
  int CountInstances() const;

 private:
  HttpResult Request(const std::vector<std::string>& curlArgs, const std::string& path,
                     const std::optional<std::string>& body = std::nullopt) const;
  std::string base_;
};

// ---------------------------------------------------------------------------------------------
// Per-test identities

// A patient ID, names and a UID root unique to this test (test name + process + counter), so tests
// that share the run's archives never see each other's data.
struct TestIds {
  TestIds();  // uses the current gtest test name
  explicit TestIds(const std::string& tag);
  std::string patientId;  // e.g. "QT3F2A91C0"  (<= 16 characters)
  std::string uidRoot;    // "2.25.<decimal>" (<= 45 characters)
  // uidRoot + "." + suffix, e.g. Uid("1.2") for a series
  std::string Uid(const std::string& suffix) const { return uidRoot + "." + suffix; }
};

// ---------------------------------------------------------------------------------------------
// Generated DICOM files

enum class SopKind { CT, MR, SecondaryCapture };
enum class Xfer { ImplicitLittle, ExplicitLittle, ExplicitBig };

struct TestObject {
  SopKind kind = SopKind::CT;
  std::string patientName = "TEST^PATIENT";  // blanks allowed ("DOE^JOHN PAUL")
  std::string patientId = "PID0001";
  std::string patientSex = "O";  // "" = the attribute is present and empty
  std::string birthDate = "19700101";
  std::string studyUid, seriesUid, instanceUid;  // empty = made up from a fresh 2.25 UID
  std::string studyDate = "20240101";
  std::string studyTime = "120000";
  std::string studyId = "1";
  std::string accessionNumber = "ACC0001";
  std::string studyDescription = "Generated study";
  std::string seriesDescription = "Generated series";
  std::string modality;  // empty = CT / MR / OT after the kind
  int seriesNumber = 1;
  int instanceNumber = 1;
  std::string referringPhysician = "";  // present and empty by default (an empty attribute)
  int rows = 16, columns = 16;          // 512x512 = 512 KB of 16-bit pixels
  int bitsAllocated = 16;               // 8 or 16
  Xfer transferSyntax = Xfer::ExplicitLittle;
  std::map<std::string, std::string> extra;  // more attributes by keyword, e.g. {"BodyPartExamined","HEAD"}
};

// Writes one file; false with *error on failure.
bool WriteDicom(const TestObject& spec, const std::string& path, std::string* error = nullptr);
// SOP Class UID of the kind.
std::string SopClassUid(SopKind kind);
// A fresh "2.25.<random decimal>" UID.
std::string NewUid();

// A small set of studies made for one test: two patients, each with one study; the first has a CT
// series of 3 images and an MR series of 2, the second a CT series of 2 and a secondary-capture
// series of 1 (8 files). Patient IDs are ids.patientId + "A" / "B"; names "<ID>^ALPHA BETA" and
// "<ID>^GAMMA". Everything is written to `dir`.
struct StudySet {
  struct Instance {
    std::string file, sopInstanceUid, sopClassUid;
    int number;
  };
  struct Series {
    std::string uid, modality, description;
    int number;
    std::vector<Instance> instances;
  };
  struct Study {
    std::string uid, date, time, description, accession;
    std::vector<Series> series;
  };
  struct Patient {
    std::string id, name, sex, birthDate;
    std::vector<Study> studies;
  };
  std::vector<Patient> patients;
  std::vector<std::string> Files() const;
};
StudySet MakeStudySet(const TestIds& ids, const std::string& dir, int rows = 16, int columns = 16);

// Patients whose names are stored in three character sets (ISO_IR 100, ISO_IR 192 and ISO 2022 IR 100),
// for tests of text from peers: the bytes in that set and the name in UTF-8.
struct CharsetPatient {
  const char* characterSet;
  std::string storedName;
  std::string utf8Name;
};
const std::vector<CharsetPatient>& CharsetPatients();
// Writes patient i of CharsetPatients(), with the given patient ID, as a one-image study whose UIDs come
// from `ids` and i. False with *error on failure.
bool WriteCharsetPatient(size_t i, const TestIds& ids, const std::string& patientId, const std::string& path,
                         std::string* error = nullptr);
// Patients whose names and series descriptions are stored in the Japanese and Korean sets with code
// extensions (the standard's own example names), and one whose name cannot be read (a kanji cut in
// half): `utf8Name` is then the name as it must be printed, its control bytes escaped.
struct CodeExtensionPatient {
  const char* characterSet;
  std::string storedName, utf8Name;
  std::string storedDescription, utf8Description;
};
const std::vector<CodeExtensionPatient>& CodeExtensionPatients();
// Writes one of them as a one-image study (UIDs from `ids` and i), like WriteCharsetPatient.
bool WriteCodeExtensionPatient(size_t i, const TestIds& ids, const std::string& patientId, const std::string& path,
                               std::string* error = nullptr);
// The object of one instance of a study set: its patient, study and series attributes, its UID and number.
TestObject InstanceObject(const StudySet::Patient& patient, const StudySet::Study& study,
                          const StudySet::Series& series, const StudySet::Instance& instance, SopKind kind);

// Sends files to a DICOM peer with DCMTK's storescu; true when every file was stored.
bool StoreFiles(const std::vector<std::string>& files, int port, const std::string& calledAe,
                const std::string& callingAe = "TESTSCU", std::string* log = nullptr);
// StoreFiles into the shared dcmqrscp, one test process at a time: its forked children, storing at
// once, lose each other's files now and then (the store is answered "Cannot understand" because the
// file it just wrote is gone).
bool StoreIntoArchive(const PeersInfo& peers, const std::vector<std::string>& files, std::string* log = nullptr);
// Makes a study set and loads it into the shared Orthanc and the shared dcmqrscp.
// False with *error when a store failed.
bool LoadStudySet(const PeersInfo& peers, const TestIds& ids, const std::string& dir, StudySet* out,
                  std::string* error = nullptr);

}  // namespace testsupport
