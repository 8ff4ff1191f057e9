// The stand-in for HKEY_CLASSES_ROOT: one text file per user that holds keys (paths of names joined
// by '\') and their string values, the unnamed "default" value included. Key and value names compare
// without regard to case and keep the case they were written with.
//
// The file is $QUILLON_REGISTRY when set (every test sets its own), else
// ${XDG_CONFIG_HOME:-$HOME/.config}/quillon/registry. Readers and writers take a lock on a file beside
// it ("<file>.lock"); a writer replaces the whole file by renaming a new one over it, so a reader
// never sees half a write. A registry file that nobody may write (no write bit, or not writable by
// this user) or whose folder refuses a new file is read-only: every change fails with
// ERROR_ACCESS_DENIED and nothing is written.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/types.h"

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_DATA = 13;
constexpr LONG ERROR_BADDB = 1009;
constexpr LONG ERROR_KEY_HAS_CHILDREN = 1020;

namespace registry {

std::string RegistryPath();

// One in-memory copy of the registry file.
class Hive {
 public:
  bool KeyExists(const std::string& key) const;
  void CreateKey(const std::string& key);  // with every missing parent
  // Creates the key when missing. name "" is the default value.
  void SetValue(const std::string& key, const std::string& name, const std::string& data);
  std::optional<std::string> GetValue(const std::string& key, const std::string& name) const;
  bool DeleteValue(const std::string& key, const std::string& name);
  // Removes the key, its values and every key below it. False when there was no such key.
  bool DeleteTree(const std::string& key);
  std::vector<std::string> SubKeys(const std::string& key) const;  // direct children, as written
  std::vector<std::string> ValueNames(const std::string& key) const;
  std::vector<std::string> AllKeys() const;  // every key, as written, sorted

  std::string Serialize() const;
  // False when the text is not a registry file.
  static bool Parse(const std::string& text, Hive* out);

 private:
  struct Value {
    std::string name;
    std::string data;
  };
  struct Key {
    std::string path;                     // as written
    std::map<std::string, Value> values;  // by folded name
  };
  static std::string Fold(const std::string& s);
  static std::string Normalize(const std::string& key);  // no leading, trailing or doubled '\'
  std::map<std::string, Key> keys_;                      // by folded path
};

// Thrown by Load and Update with the registry error code (ERROR_ACCESS_DENIED, ERROR_BADDB...).
struct RegistryError : std::runtime_error {
  RegistryError(LONG c, const std::string& what) : std::runtime_error(what), code(c) {}
  LONG code;
};

// The registry as it is now (empty when there is no file yet).
Hive Load();
// Reads, lets `change` edit, writes back atomically; all under the lock, so two writers never lose
// each other's changes. Throws RegistryError; when `change` throws, nothing is written.
void Update(const std::function<void(Hive&)>& change);

// Convenience calls in the manner of the system's registry functions.
LONG SetValue(const std::string& key, const std::string& name, const std::string& data);
LONG QueryValue(const std::string& key, const std::string& name, std::string* data);
LONG DeleteTree(const std::string& key);

}  // namespace registry
