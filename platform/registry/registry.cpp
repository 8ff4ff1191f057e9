/*
 * Stores a per-user tree of string values in one text file, with key and value names matched
 * case-insensitively. Hive holds the keys in a map indexed by the folded, normalized path. Each
 * key keeps its first spelling and its own map of values, and Serialize and Parse convert between
 * a Hive and the file text. Load takes a shared lock and parses the file. Update takes an
 * exclusive lock, then reads, applies the caller's change, writes a temporary file and renames it
 * over the original. The LONG wrappers turn RegistryError into a return code.
 */
#include "platform/registry/registry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace registry {

namespace {

// Parse requires this exact text as the first line; ReadHive treats an entirely empty file as an
// empty hive instead.
constexpr char kHeader[] = "QUILLON-REGISTRY 1";

// Escapes backslash, quote, newline and CR so every value fits on one line; for example a"b is
// written as "a\"b". Other bytes, UTF-8 included, pass through unchanged.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// Reads one quoted text starting at s[*pos] == '"'; leaves *pos behind the closing quote.
bool Unquote(const std::string& s, size_t* pos, std::string* out) {
  if (*pos >= s.size() || s[*pos] != '"') return false;
  out->clear();
  for (size_t i = *pos + 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c == '\\') {
      if (++i >= s.size()) return false;
      switch (s[i]) {
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        default:
          *out += s[i];
      }
    } else {
      *out += c;
    }
  }
  return false;
}

// Closes the descriptor when it leaves scope, including when an exception is thrown; Load may hand
// it -1, which is not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads errno at the moment of the call, so the message must be built before any other system call
// can change errno.
std::string Errno(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool ReadAll(int fd, std::string* out) {
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

// Loops over short writes; a zero-byte write counts as failure so the loop cannot spin forever.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// "/a/b" gives "/a", "/a" gives "/", and "a" gives ".".
std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p for the default location (a test's own file lives in a folder that exists).
void MakeParents(const std::string& dir) {
  // Recurses up to the first folder that exists and then creates each folder on the way back down.
  // mkdir's result is not checked; a folder that cannot be made shows up later when mkstemp fails.
  if (dir.empty() || dir == "/" || dir == ".") return;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return;
  MakeParents(Parent(dir));
  ::mkdir(dir.c_str(), 0700);
}

// Hive from the file (empty when there is none). Caller holds the lock, or accepts an unlocked read
// (a file replaced by rename is always whole).
Hive ReadHive(const std::string& path) {
  Hive hive;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file is an empty hive. A permission error maps to ERROR_ACCESS_DENIED, and any other
  // open failure maps to ERROR_BADDB.
  if (fd < 0) {
    if (errno == ENOENT) return hive;
    throw RegistryError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_BADDB, Errno("cannot open", path));
  }
  Fd owner(fd);
  std::string text;
  if (!ReadAll(fd, &text)) throw RegistryError(ERROR_BADDB, Errno("cannot read", path));
  if (!text.empty() && !Hive::Parse(text, &hive)) throw RegistryError(ERROR_BADDB, "not a registry file: " + path);
  return hive;
}

}  // namespace

std::string RegistryPath() {
  // Empty variables count as unset. The order is QUILLON_REGISTRY, then XDG_CONFIG_HOME, then
  // HOME/.config, then /tmp.
  if (const char* p = std::getenv("QUILLON_REGISTRY"); p && *p) return p;
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
    base = x;
  else if (const char* h = std::getenv("HOME"); h && *h)
    base = std::string(h) + "/.config";
  else
    base = "/tmp";
  return base + "/quillon/registry";
}

// ---- Hive ----

std::string Hive::Fold(const std::string& s) {
  // Folds ASCII letters only, byte for byte, so a folded string has the same length as the
  // original; SubKeys relies on this.
  std::string r = s;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// Drops leading, doubled and trailing backslashes: "\A\\B\" becomes "A\B".
std::string Hive::Normalize(const std::string& key) {
  std::string r;
  for (char c : key) {
    if (c == '\\' && (r.empty() || r.back() == '\\')) continue;
    r += c;
  }
  while (!r.empty() && r.back() == '\\') r.pop_back();
  return r;
}

bool Hive::KeyExists(const std::string& key) const { return keys_.count(Fold(Normalize(key))) != 0; }

// Adds an entry for each prefix, such as "A", "A\B" and "A\B\C", and sets path only on a new
// entry, so the first spelling wins. Line breaks are refused because Serialize writes each key on
// a single "[...]" line.
void Hive::CreateKey(const std::string& key) {
  const std::string k = Normalize(key);
  if (k.empty()) return;
  if (k.find('\n') != std::string::npos || k.find('\r') != std::string::npos)
    throw RegistryError(ERROR_INVALID_DATA, "a key name holds a line break");
  size_t pos = 0;
  for (;;) {
    size_t next = k.find('\\', pos);
    const std::string prefix = next == std::string::npos ? k : k.substr(0, next);
    auto& entry = keys_[Fold(prefix)];
    if (entry.path.empty()) entry.path = prefix;
    if (next == std::string::npos) break;
    pos = next + 1;
  }
}

// The value's name keeps its first spelling while its data is replaced; name "" is the default
// value and is serialized as @.
void Hive::SetValue(const std::string& key, const std::string& name, const std::string& data) {
  CreateKey(key);
  Key& k = keys_[Fold(Normalize(key))];
  Value& v = k.values[Fold(name)];
  if (v.name.empty()) v.name = name;
  v.data = data;
}

std::optional<std::string> Hive::GetValue(const std::string& key, const std::string& name) const {
  auto k = keys_.find(Fold(Normalize(key)));
  if (k == keys_.end()) return std::nullopt;
  auto v = k->second.values.find(Fold(name));
  if (v == k->second.values.end()) return std::nullopt;
  return v->second.data;
}

bool Hive::DeleteValue(const std::string& key, const std::string& name) {
  auto k = keys_.find(Fold(Normalize(key)));
  return k != keys_.end() && k->second.values.erase(Fold(name)) != 0;
}

// Matches the key itself or folded paths that begin with the key plus a backslash, so "clsid\{a}x"
// survives the deletion of "clsid\{a}". The empty root is refused.
bool Hive::DeleteTree(const std::string& key) {
  const std::string f = Fold(Normalize(key));
  if (f.empty()) return false;
  bool found = false;
  for (auto it = keys_.begin(); it != keys_.end();) {
    if (it->first == f || it->first.compare(0, f.size() + 1, f + "\\") == 0) {
      it = keys_.erase(it);
      found = true;
    } else {
      ++it;
    }
  }
  return found;
}

// Accepts only entries that lie one level under the prefix and contain no further backslash; the
// root "" lists the top-level keys. Because folding keeps lengths, cutting the prefix length off
// the original path yields the child's own spelling.
std::vector<std::string> Hive::SubKeys(const std::string& key) const {
  const std::string f = Fold(Normalize(key));
  const std::string prefix = f.empty() ? "" : f + "\\";
  std::vector<std::string> out;
  for (const auto& [folded, k] : keys_) {
    if (folded.compare(0, prefix.size(), prefix) != 0 || folded.size() == prefix.size()) continue;
    if (folded.find('\\', prefix.size()) != std::string::npos) continue;
    out.push_back(k.path.substr(prefix.size()));
  }
  return out;
}

std::vector<std::string> Hive::ValueNames(const std::string& key) const {
  std::vector<std::string> out;
  auto k = keys_.find(Fold(Normalize(key)));
  if (k != keys_.end())
    for (const auto& [f, v] : k->second.values) out.push_back(v.name);
  return out;
}

std::vector<std::string> Hive::AllKeys() const {
  std::vector<std::string> out;
  for (const auto& [f, k] : keys_) out.push_back(k.path);
  return out;
}

// Writes every key, even one with no values, so empty keys survive a round trip. For example,
// [CLSID\{A}] is followed by @="x". Output is ordered by folded path.
std::string Hive::Serialize() const {
  std::string out = std::string(kHeader) + "\n";
  for (const auto& [f, k] : keys_) {
    out += "[" + k.path + "]\n";
    for (const auto& [vf, v] : k.values) out += (v.name.empty() ? "@" : Quote(v.name)) + "=" + Quote(v.data) + "\n";
  }
  return out;
}

// Builds into a local hive, so *out is untouched when parsing fails. Blank lines and lines
// starting with ';' are skipped. A value line that comes before any [key] line, or that has text
// after its closing quote, fails.
bool Hive::Parse(const std::string& text, Hive* out) {
  Hive h;
  size_t pos = 0;
  std::string current;
  bool haveKey = false;
  bool first = true;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (first) {
      if (line != kHeader) return false;
      first = false;
      continue;
    }
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // The key name ends at the last ']', so anything after it on the line is ignored.
      size_t close = line.rfind(']');
      if (close == std::string::npos || close == 0) return false;
      current = line.substr(1, close - 1);
      h.CreateKey(current);
      haveKey = true;
      continue;
    }
    if (!haveKey) return false;
    std::string name, data;
    size_t p = 0;
    if (line[0] == '@') {
      p = 1;
    } else if (!Unquote(line, &p, &name)) {
      return false;
    }
    if (p >= line.size() || line[p] != '=') return false;
    ++p;
    if (!Unquote(line, &p, &data) || p != line.size()) return false;
    h.SetValue(current, name, data);
  }
  // Text that has no header line at all is not a registry file.
  if (first) return false;
  *out = std::move(h);
  return true;
}

// ---- The file ----

Hive Load() {
  const std::string path = RegistryPath();
  const std::string lockPath = path + ".lock";
  // A shared lock keeps a reader from racing the writer's check-then-rename; where no lock file can
  // be made (a read-only folder) the read goes ahead without it, as a renamed file is always whole.
  int lfd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
  // Opening read-only first needs no write permission on the folder; the lock file is created only
  // when it is missing. Any flock failure other than EINTR lets the read go ahead unlocked.
  if (lfd < 0) lfd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  Fd lock(lfd);
  if (lfd >= 0)
    while (::flock(lfd, LOCK_SH) != 0 && errno == EINTR) {
    }
  return ReadHive(path);
}

// The order is: make the folder, lock exclusively, check writability, read, change, write. If
// change throws, the exception leaves before any temporary file exists. The lock is held until the
// Fd closes after the rename.
void Update(const std::function<void(Hive&)>& change) {
  const std::string path = RegistryPath();
  const std::string dir = Parent(path);
  MakeParents(dir);
  const std::string lockPath = path + ".lock";
  int lfd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lfd < 0) throw RegistryError(ERROR_ACCESS_DENIED, Errno("cannot lock the registry", lockPath));
  Fd lock(lfd);
  while (::flock(lfd, LOCK_EX) != 0) {
    if (errno != EINTR) throw RegistryError(ERROR_ACCESS_DENIED, Errno("cannot lock the registry", lockPath));
  }

  // A file without any write bit is read-only even for a user who could write it anyway.
  struct stat st;
  // A new file gets mode 0600, while an existing file's mode is copied to the replacement by
  // fchmod so the rename does not alter permissions.
  mode_t mode = 0600;
  if (::stat(path.c_str(), &st) == 0) {
    if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)
      throw RegistryError(ERROR_ACCESS_DENIED, "the registry is read-only: " + path);
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    throw RegistryError(ERROR_ACCESS_DENIED, Errno("cannot examine", path));
  }

  Hive hive = ReadHive(path);
  change(hive);
  const std::string text = hive.Serialize();

  // The temporary file sits in the same folder so that rename replaces the file within one
  // filesystem. The fsync puts the data on disk before the name switches over.
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) throw RegistryError(ERROR_ACCESS_DENIED, Errno("cannot write the registry beside", path));
  Fd file(fd);
  const bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    // The message is built before unlink so that it reports the errno of the failed step.
    const std::string why = Errno("cannot write the registry", path);
    ::unlink(tmp.c_str());
    throw RegistryError(ERROR_ACCESS_DENIED, why);
  }
}

// Only RegistryError becomes a return code; any other exception propagates.
LONG SetValue(const std::string& key, const std::string& name, const std::string& data) {
  try {
    Update([&](Hive& h) { h.SetValue(key, name, data); });
    return ERROR_SUCCESS;
  } catch (const RegistryError& e) {
    return e.code;
  }
}

// data may be null, which just tests whether the value exists.
LONG QueryValue(const std::string& key, const std::string& name, std::string* data) {
  try {
    auto v = Load().GetValue(key, name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    if (data) *data = *v;
    return ERROR_SUCCESS;
  } catch (const RegistryError& e) {
    return e.code;
  }
}

LONG DeleteTree(const std::string& key) {
  try {
    bool found = false;
    // The file is rewritten even when no key matched.
    Update([&](Hive& h) { found = h.DeleteTree(key); });
    return found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  } catch (const RegistryError& e) {
    return e.code;
  }
}

}  // namespace registry
