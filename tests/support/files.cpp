// Waiting, free ports, scratch directories and small file helpers.
#include "tests/support/testsupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

// Polls `pred` every `interval` until the deadline, then calls it once more, so a condition that
// turns true during the last sleep still counts. For example, a 1 s timeout with a 20 ms interval
// gives about 50 polls plus that final check. `pred` may therefore run once after the deadline has
// passed.
bool WaitUntil(const std::function<bool()>& pred, Seconds timeout, std::chrono::milliseconds interval) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  for (;;) {
    if (pred()) return true;
    if (Clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(interval);
  }
}

namespace {

// The socket is closed at once, so a true result only means the port was free at that moment.
// Another process can take it before the caller binds it, which is why `StartWithRetry` retries
// with a new port. A failed `socket()` is treated as "not free".
bool CanBind(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // The wildcard address collides with a listener on any address, loopback included (a bound
  // socket that never listens accepts nothing, so this exposes nothing).
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Ports of the run's shared peers, including the move-destination ports nobody listens on yet.
std::set<int> ReservedPorts() {
  // Every key longer than five characters that ends in "_PORT" counts, so "ORTHANC_PORT=4242"
  // reserves 4242, while a bare "_PORT" key is skipped. A non-numeric value gives 0 through
  // `atoi`, which `PickFreePort` never draws.
  std::set<int> ports;
  if (const PeersInfo* peers = SharedPeers()) {
    for (const auto& [key, value] : peers->values) {
      if (key.size() > 5 && key.compare(key.size() - 5, 5, "_PORT") == 0) ports.insert(std::atoi(value.c_str()));
    }
  }
  return ports;
}

// Test processes of one run take a port by creating a marker file in the run's lock directory, so
// two of them never pick the same one. Without shared peers only the bind check is left.
bool ClaimAcrossProcesses(int port) {
  const PeersInfo* peers = SharedPeers();
  // Without a lock directory every port counts as claimed, and only the in-process set and the
  // bind check guard against collisions.
  if (!peers || peers->Get("LOCK_DIR").empty()) return true;
  std::string marker = peers->Get("LOCK_DIR") + "/port." + std::to_string(port);
  // `O_CREAT | O_EXCL` makes creation atomic, so exactly one process wins the marker for a given
  // port. Markers are not removed here, so a port stays claimed for the rest of the run.
  int fd = ::open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  // Only `EEXIST` (another process owns the port) rejects it. Any other failure to create the
  // marker leaves the decision to the bind check.
  return errno != EEXIST;
}

}  // namespace

int PickFreePort() {
  // The statics are shared by every thread of the process, and the mutex below serialises access
  // to them.
  static std::mutex mutex;
  // Ports handed out earlier are remembered because a peer may not have bound its port yet, and
  // `CanBind` would accept that port again.
  static std::set<int> given;
  // Mixing the pid into the seed gives processes that start at the same moment different
  // sequences.
  static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  // Computed once, on the first call, from the shared peers' env file.
  static const std::set<int> reserved = ReservedPorts();
  std::lock_guard<std::mutex> lock(mutex);
  std::uniform_int_distribution<int> dist(10000, 32000);
  // After 10000 rejected draws the function gives up and returns 0, which is not a usable port.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    int port = dist(rng);
    if (given.count(port) || reserved.count(port)) continue;
    if (!CanBind(port)) continue;
    if (!ClaimAcrossProcesses(port)) continue;
    given.insert(port);
    return port;
  }
  return 0;
}

bool PortAcceptsConnections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::vector<std::string> ListeningAddresses(int port) {
  std::vector<std::string> out;
  // An unreadable table yields an empty string through `ReadFile`, so it simply contributes no
  // addresses.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const bool v6 = std::string(table).back() == '6';
    std::istringstream in(ReadFile(table));
    std::string line;
    // Skip the header line.
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      // The fields are the slot, the local "address:port", the remote address and the hex state.
      fields >> slot >> local >> remote >> state;
      size_t colon = local.find(':');
      if (state != "0A" || colon == std::string::npos) continue;  // 0A: LISTEN
      // The port is hex, so "0016" is 22.
      if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
      const std::string hex = local.substr(0, colon);
      // The kernel prints the address as 32-bit words in host (little-endian) order.
      unsigned char bytes[16] = {};
      const size_t n = v6 ? 16 : 4;
      // For IPv4, "0100007F" parses to 0x0100007F. On a little-endian host, `memcpy` stores the
      // bytes 7F 00 00 01, which print as 127.0.0.1. IPv6 repeats this for four words.
      for (size_t word = 0; word < n / 4; ++word) {
        uint32_t w = static_cast<uint32_t>(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
        std::memcpy(bytes + word * 4, &w, 4);
      }
      char text[INET6_ADDRSTRLEN] = {};
      ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof text);
      out.emplace_back(text);
    }
  }
  // Sorted so that results compare equal regardless of the kernel's table order.
  std::sort(out.begin(), out.end());
  return out;
}

TempDir::TempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty `TMPDIR` falls back to /tmp.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
  // `mkdtemp` rewrites the six X's in place, so it needs a writable NUL-terminated copy of the
  // pattern.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  // `keep_` leaves the directory on disk after the object dies.
  if (!keep_) RemoveTree(path_);
}

// Only joins the names; nothing is created.
std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An unreadable file and an empty file both give an empty string. `LoadShared` treats either one
  // as "cannot read".
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The stream state is checked after `close()`, so a failed flush also returns false.
  out.close();
  return static_cast<bool>(out);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  // Errors such as permission denied count as "does not exist".
  return fs::exists(path, ec);
}

std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  // Iteration stops at the first error and keeps what was collected so far. A missing `dir` gives
  // an empty list.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void RemoveTree(const std::string& path) {
  // This guard keeps a default or moved-from empty path from reaching `remove_all`. Removal errors
  // are ignored.
  if (path.empty()) return;
  std::error_code ec;
  fs::remove_all(path, ec);
}

bool MakeDirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // Also returns true when the directory already existed. It returns false if the path exists but
  // is not a directory.
  return !ec && fs::is_directory(path, ec);
}

}  // namespace testsupport
