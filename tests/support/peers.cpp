// The run's shared peers (from the env file written by scripts/peers) and private peers per test.
#include "tests/support/testsupport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace testsupport {

bool Echo(int port, const std::string& calledAe, const std::string& callingAe, Seconds timeout) {
  // The timeout is rounded to whole seconds with a minimum of 1: 2.4 s gives 2 and 0.3 s gives 1.
  // The same value bounds both `-to` and `-ta`.
  int secs = std::max(1, static_cast<int>(timeout.count() + 0.5));
  RunOptions options;
  options.env = {"TCP_NODELAY=1"};
  // The extra 5 s lets echoscu's own limits fire before the process is killed.
  options.timeout = timeout + Seconds(5);
  RunResult r = RunProcess({"echoscu", "-to", std::to_string(secs), "-ta", std::to_string(secs), "-aet", callingAe,
                            "-aec", calledAe, kLoopback, std::to_string(port)},
                           options);
  return r.exitCode == 0;
}

std::string BindShimPath() {
#ifdef QUILLON_BIND_SHIM
  // A compile-time shim path wins if that file exists. Otherwise `BIND_SHIM` from the shared peers
  // is used, and an empty result means no shim.
  if (FileExists(QUILLON_BIND_SHIM)) return QUILLON_BIND_SHIM;
#endif
  if (const PeersInfo* peers = SharedPeers()) {
    std::string shim = peers->Get("BIND_SHIM");
    if (!shim.empty() && FileExists(shim)) return shim;
  }
  return {};
}

std::vector<std::string> PeerEnvironment() {
  std::vector<std::string> env = {"TCP_NODELAY=1"};
  std::string shim = BindShimPath();
  // `LD_PRELOAD` is added only when a shim file was found.
  if (!shim.empty()) env.push_back("LD_PRELOAD=" + shim);
  return env;
}

// ---------------------------------------------------------------------------------------------

std::string PeersInfo::Get(const std::string& key) const {
  auto it = values.find(key);
  // A missing key gives an empty string, which makes `Port` return 0 through `atoi`. `LoadShared`
  // relies on that 0 to detect missing ports.
  return it == values.end() ? std::string() : it->second;
}

int PeersInfo::Port(const std::string& key) const { return std::atoi(Get(key).c_str()); }

std::string PeersInfo::MovedestFile(const std::string& modality, const std::string& sopInstanceUid) const {
  // Files are named "<modality>.<sopInstanceUid>" inside `MovedestDir()`.
  return MovedestDir() + "/" + modality + "." + sopInstanceUid;
}

std::shared_ptr<void> PeersInfo::LockAe(const std::string& name) const {
  std::string dir = Get("LOCK_DIR");
  if (dir.empty()) dir = "/tmp";
  std::string path = dir + "/" + name + ".lock";
  // Each call opens its own descriptor. `flock` locks per open file, so two calls within the same
  // process also exclude each other.
  int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open lock " + path + ": " + std::strerror(errno));
  // Blocks until the lock is free and retries when a signal interrupts the wait.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      throw std::runtime_error("cannot lock " + path + ": " + std::strerror(errno));
    }
  }
  // The lock lives as long as any copy of the returned pointer. The last copy's deleter unlocks
  // and closes the descriptor.
  return std::shared_ptr<void>(new int(fd), [](void* p) {
    int* f = static_cast<int*>(p);
    ::flock(*f, LOCK_UN);
    ::close(*f);
    delete f;
  });
}

namespace {

// Either `info` is set, or `problem` explains why it is not.
struct SharedState {
  std::optional<PeersInfo> info;
  std::string problem;
};

const SharedState& LoadShared() {
  // The function-local static is initialised once per process and thread-safely. Later changes to
  // the env file or the variable are not seen.
  static const SharedState state = [] {
    SharedState s;
    const char* path = std::getenv("QUILLON_PEERS_ENV");
    if (!path || !*path) {
      s.problem =
          "the shared test peers are not available: QUILLON_PEERS_ENV is not set "
          "(declare the test program NEEDS_PEERS and run it through ctest / scripts/run-tests, which start them)";
      return s;
    }
    std::string text = ReadFile(path);
    if (text.empty()) {
      s.problem = std::string("the shared test peers are not available: cannot read ") + path +
                  " (did the test peers.start fail?)";
      return s;
    }
    PeersInfo info;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      size_t eq = line.find('=');
      // Blank lines, '#' lines and lines without '=' are skipped. The value is everything after
      // the first '=', so "A=b=c" maps A to "b=c". A repeated key keeps its last value.
      if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
      info.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // All three ports must be present and nonzero, or the peers are reported as unavailable.
    if (info.OrthancPort() == 0 || info.ArchivePort() == 0 || info.MovedestPort() == 0) {
      s.problem = std::string("the shared test peers are not available: ") + path + " lacks ports";
      return s;
    }
    s.info = std::move(info);
    return s;
  }();
  return state;
}

}  // namespace

const PeersInfo* SharedPeers() {
  const SharedState& s = LoadShared();
  // The pointer refers to the static state and stays valid for the whole process. When it is null,
  // `SharedPeersProblem` gives the reason.
  return s.info ? &*s.info : nullptr;
}

std::string SharedPeersProblem() { return LoadShared().problem; }

// ---------------------------------------------------------------------------------------------

PeerProcess::~PeerProcess() { Stop(); }

void PeerProcess::Stop() {
  // Runs only when a process was started. The destructor calls it, so a peer dies with its owner.
  if (process_.Pid() > 0) process_.Stop(stopSignal_, Seconds(5));
}

OrthancOptions OrthancOptions::Strict() {
  OrthancOptions o;
  o.checkCalledAet = true;
  o.alwaysAllowEcho = false;
  o.alwaysAllowStore = false;
  o.alwaysAllowFind = false;
  o.alwaysAllowMove = false;
  // Because this mentions `DicomCheckModalityHost`, `StartOrthanc` omits its default false for the
  // same key.
  o.extraJson = "\"DicomCheckModalityHost\": true";
  return o;
}

std::string PrivateOrthanc::Url() const { return "http://127.0.0.1:" + std::to_string(httpPort_); }

namespace {

const char* JsonBool(bool b) { return b ? "true" : "false"; }

// Escapes only the quote and the backslash, which covers the paths and AE titles written into the
// configuration.
std::string JsonQuote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Starts `argv` until it answers a C-ECHO as `aeTitle` on the port `makeArgs` was given; a server
// that lost its port to another process in the meantime dies at once, and gets another port.
template <typename MakeArgs, typename Ready>
bool StartWithRetry(PeerProcess& peer, BackgroundProcess& process, int stopSignal, const std::string& name,
                    const std::string& log, MakeArgs makeArgs, Ready ready, int& port, std::string& error,
                    const std::string& cwd = std::string()) {
  // Each of the three attempts draws a fresh port, and `makeArgs` rebuilds any configuration that
  // names it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port = PickFreePort();
    std::vector<std::string> argv = makeArgs(port);
    RunOptions options;
    options.env = PeerEnvironment();
    options.cwd = cwd;
    // A failure to start the process at all is returned at once, without further attempts.
    if (!process.Start(argv, log, options)) {
      error = process.Error();
      return false;
    }
    // Waiting ends early when the process exits. The second `Running()` check tells "ready" apart
    // from "died", with polls every 20 ms for up to 15 s.
    if (WaitUntil([&] { return ready(port) || !process.Running(); }, Seconds(15), std::chrono::milliseconds(20)) &&
        process.Running()) {
      return true;
    }
    process.Stop(stopSignal, Seconds(5));
    // Overwritten on each attempt, so the reported error is the last attempt's.
    error = name + " did not answer on port " + std::to_string(port) + "; its output:\n" + process.Output();
  }
  (void)peer;
  return false;
}

}  // namespace

std::unique_ptr<PrivateOrthanc> StartOrthanc(const OrthancOptions& options) {
  auto peer = std::make_unique<PrivateOrthanc>();
  peer->aeTitle_ = options.aeTitle;
  // The instance is thrown away with its directory, so there is nothing to shut down cleanly;
  // SIGTERM would cost 3-4 s per test.
  peer->stopSignal_ = SIGKILL;
  const std::string dir = peer->Dir();
  MakeDirs(dir + "/db");
  auto makeArgs = [&](int port) {
    // The HTTP port is drawn anew on each attempt, together with the DICOM port.
    peer->httpPort_ = PickFreePort();
    std::ostringstream json;
    json << "{\n  \"Name\": \"quillon-private\",\n"
         << "  \"StorageDirectory\": " << JsonQuote(dir + "/db") << ", \"IndexDirectory\": " << JsonQuote(dir + "/db")
         << ",\n"
         << "  \"Plugins\": [], \"LuaScripts\": [],\n"
         << "  \"HttpServerEnabled\": true, \"HttpPort\": " << peer->httpPort_ << ",\n"
         << "  \"RemoteAccessAllowed\": false, \"AuthenticationEnabled\": false, \"OrthancExplorerEnabled\": false,\n"
         << "  \"DicomServerEnabled\": true, \"DicomAet\": " << JsonQuote(options.aeTitle)
         << ", \"DicomPort\": " << port << ",\n"
         << "  \"DicomCheckCalledAet\": " << JsonBool(options.checkCalledAet) << ",\n"
         << "  \"DicomAlwaysAllowEcho\": " << JsonBool(options.alwaysAllowEcho) << ",\n"
         << "  \"DicomAlwaysAllowStore\": " << JsonBool(options.alwaysAllowStore) << ",\n"
         << "  \"DicomAlwaysAllowFind\": " << JsonBool(options.alwaysAllowFind) << ",\n"
         << "  \"DicomAlwaysAllowMove\": " << JsonBool(options.alwaysAllowMove) << ",\n"
         << "  \"DicomModalities\": {";
    bool first = true;
    for (const MoveDestination& m : options.modalities) {
      json << (first ? "\n" : ",\n") << "    " << JsonQuote(m.name) << ": [" << JsonQuote(m.aeTitle)
           << ", \"127.0.0.1\", " << m.port << "]";
      first = false;
    }
    json << " },\n"
         << "  \"SynchronousCMove\": true, \"SaveJobs\": false, \"StableAge\": 1, \"OverwriteInstances\": true";
    bool hasHostCheck = options.extraJson.find("DicomCheckModalityHost") != std::string::npos;
    // Written only when `extraJson` does not set this key, so the key never appears twice.
    if (!hasHostCheck) json << ",\n  \"DicomCheckModalityHost\": false";
    if (!options.extraJson.empty()) json << ",\n  " << options.extraJson;
    json << "\n}\n";
    WriteFile(dir + "/orthanc.json", json.str());
    return std::vector<std::string>{"Orthanc", dir + "/orthanc.json"};
  };
  // With the strict set, an unknown caller's C-ECHO is refused: wait for the HTTP side, which
  // comes up with the DICOM one, and for the DICOM port to accept connections.
  auto ready = [&](int port) {
    // The -f flag makes an HTTP error status count as "not ready", and each probe is limited to 5
    // s.
    if (!PortAcceptsConnections(port) || !PortAcceptsConnections(peer->httpPort_)) return false;
    RunResult r =
        RunProcess({"curl", "-fsS", "-o", "/dev/null", peer->Url() + "/system"}, RunOptions{{}, {}, {}, Seconds(5)});
    return r.exitCode == 0;
  };
  // `port_` ends up holding the DICOM port; `httpPort_` was set inside `makeArgs`.
  peer->ok_ = StartWithRetry(*peer, peer->process_, SIGKILL, "Orthanc", dir + "/orthanc.log", makeArgs, ready,
                             peer->port_, peer->error_);
  return peer;
}

std::unique_ptr<PrivateStoreScp> StartStoreScp(const std::string& aeTitle, const std::vector<std::string>& extraArgs) {
  auto peer = std::make_unique<PrivateStoreScp>();
  peer->aeTitle_ = aeTitle;
  // storescp writes the objects it receives into this directory.
  peer->storeDir_ = peer->Dir() + "/in";
  MakeDirs(peer->storeDir_);
  auto makeArgs = [&](int port) {
    std::vector<std::string> argv = {"storescp", "-aet", aeTitle, "-od", peer->storeDir_};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    argv.push_back(std::to_string(port));
    return argv;
  };
  // Readiness is a C-ECHO addressed to the peer's own AE title, sent from "TESTSCU".
  auto ready = [&](int port) { return Echo(port, aeTitle, "TESTSCU", Seconds(2)); };
  peer->ok_ = StartWithRetry(*peer, peer->process_, SIGTERM, "storescp", peer->Dir() + "/storescp.log", makeArgs, ready,
                             peer->port_, peer->error_);
  return peer;
}

std::unique_ptr<PrivateQrScp> StartQrScp(const std::string& aeTitle, const std::vector<MoveDestination>& destinations) {
  auto peer = std::make_unique<PrivateQrScp>();
  peer->aeTitle_ = aeTitle;
  peer->storageDir_ = peer->Dir() + "/storage";
  MakeDirs(peer->storageDir_);
  auto makeArgs = [&](int port) {
    std::ostringstream cfg;
    cfg << "NetworkTCPPort  = " << port << "\nMaxPDUSize      = 16384\nMaxAssociations = 16\n\n"
        << "HostTable BEGIN\n";
    for (const MoveDestination& d : destinations) {
      // Each move destination becomes a HostTable entry at localhost on its port.
      cfg << d.name << " = (" << d.aeTitle << ", localhost, " << d.port << ")\n";
    }
    cfg << "HostTable END\n\nVendorTable BEGIN\nVendorTable END\n\nAETable BEGIN\n"
        << aeTitle << "  storage  RW  (1000, 1024mb)  ANY\nAETable END\n";
    WriteFile(peer->Dir() + "/dcmqrscp.cfg", cfg.str());
    // The storage area is named relative to the peer's directory, its working directory: the
    // configuration cannot name a path with a blank (the control's tests have one in TMPDIR).
    // Fork mode: the single-process mode crashes after the first association on this system.
    return std::vector<std::string>{"dcmqrscp", "-c", peer->Dir() + "/dcmqrscp.cfg", std::to_string(port)};
  };
  auto ready = [&](int port) { return Echo(port, aeTitle, "TESTSCU", Seconds(2)); };
  // The peer's directory is passed as the working directory so the relative storage area in the
  // configuration resolves inside it.
  peer->ok_ = StartWithRetry(*peer, peer->process_, SIGTERM, "dcmqrscp", peer->Dir() + "/dcmqrscp.log", makeArgs, ready,
                             peer->port_, peer->error_, peer->Dir());
  return peer;
}

}  // namespace testsupport
