// Files and the user's private temporary folder.
//
// On Windows the temporary folder is private to the user; /tmp is shared by everyone. The control keeps
// the program it extracts in a folder of its own, `quillon-<uid>` under $XDG_RUNTIME_DIR (the user's own
// runtime folder) where that is set, else under $TMPDIR (or /tmp), and trusts that folder only when it is
// a real directory of this user that nobody else can enter or write. Another user who takes the fixed
// name first cannot lock the control out: this process then uses a folder of its own made by mkdtemp.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace win {

// $TMPDIR when it names an existing directory, else "/tmp"; always ending in one '/'.
std::string SystemTempFolder();

// Where the private folder lives: $XDG_RUNTIME_DIR when it names an existing directory, else
// SystemTempFolder(); always ending in one '/'.
std::string PrivateFolderBase();

// The user's private folder, ending in '/': PrivateFolderBase() + "quillon-<euid>/", unless that name is
// taken by another user; then a folder "quillon-<euid>-XXXXXX" made by mkdtemp beside it (0700, checked),
// the same one for every call of this process. Nothing is created for the fixed name: PreparePrivateFolder
// makes and checks it.
std::string PrivateTempFolderPath();

// Creates `dir` (one level, mode 0700) when it does not exist, then checks it: not a symbolic link, a
// directory, owned by the effective user, mode exactly 0700. Returns false with the reason in `why` when
// it cannot be created or fails a check (a folder planted by someone else is never used).
bool PreparePrivateFolder(const std::string& dir, std::string* why = nullptr);

// A name holding a NUL character names no file (the system would take it only up to the NUL, which
// names another file): the functions below answer for it as for a name that does not exist.
bool FileExists(const std::string& path);                         // a regular file (after symbolic links)
bool DirectoryExists(const std::string& path);                    // a directory (after symbolic links)
bool CreateDir(const std::string& path);                          // one level, mode 0777 less the umask
bool DeleteFile(const std::string& path);                         // a file, not a directory
bool RenameFile(const std::string& from, const std::string& to);  // replaces `to` atomically

std::optional<std::chrono::system_clock::time_point> LastWriteTime(const std::string& path);

// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// True when `path` is a regular file holding exactly `size` bytes equal to `data`.
bool FileHasContent(const std::string& path, const void* data, size_t size);

// What tells one state of a file from any later one without reading it: the file itself (device and
// inode), its size and the time of its last status change, which every write, truncation, rename onto
// its name, chmod or chown sets to the current time, and which no call can set back.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t changedSeconds = 0;
  int64_t changedNanoseconds = 0;
  bool operator==(const FileIdentity& other) const;
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// The identity of the regular file `path` names (after symbolic links), or nothing.
std::optional<FileIdentity> IdentityOfFile(const std::string& path);

// As above; when the content is equal, `compared` is the identity of the file that was read, taken
// from the descriptor that read it.
bool FileHasContent(const std::string& path, const void* data, size_t size, FileIdentity* compared);

// Writes `data` to a new file beside `path`, gives it `mode`, flushes it and renames it over `path`, so a
// reader (or a starter) sees the old file or the whole new one, never a half-written one. Renaming also
// works where writing in place does not: over a program that is running. Returns false with the reason
// in `why` and leaves no temporary file behind on failure.
bool WriteFileAtomic(const std::string& path, const void* data, size_t size, unsigned mode, std::string* why = nullptr);

// `path` made absolute against the current directory (no symbolic links resolved, nothing checked).
std::string AbsolutePath(const std::string& path);

}  // namespace win
