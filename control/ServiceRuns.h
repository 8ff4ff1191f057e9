// Extracting the embedded service program and running it once, synchronously, per operation.
//
// The program lives in the user's private temporary folder (`quillon-<uid>`, 0700, checked before every
// use) as "QOLBENIX", mode 0700. It is written under a temporary name and renamed into place (a
// running copy cannot be overwritten, and nobody ever starts a half-written file), and it is rewritten
// before a run whenever its content differs from the embedded image, so a planted, stale or damaged
// file never runs.
//
// Comparing the whole program (1.6 MB) before every run cost a run of the control more than a sixth
// of its own time. So once a comparison has found the file equal, a record beside it
// ("QOLBENIX.checked") notes the image's digest and the file's identity (device, inode, size and
// status change time, which any write, replacement or chmod of the file sets to the current time).
// While the file still has that identity, it is the file found equal and is not read again; any
// other file, or a record of another image, is compared afresh. A comparison records the file only
// when its last change lies before the comparison began: a change in the same tick of the clock
// would leave its change time as it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

inline constexpr const char kServiceResourceType[] = "ZOLMA";
inline constexpr const char kServiceResourceName[] = "QOLBENIX";

// What the service program prints, alone, when it refuses its command line (with exit code 0).
inline constexpr const char kRefusalLine[] =
    "Invalid procedure call. This program can not run as a single application!";

struct ResourceBytes {
  const unsigned char* data;
  size_t size;
  // The SHA-256 of the bytes (hex), computed when they were built in; without it every check of the
  // extracted program compares its whole content.
  const char* digest = nullptr;
};
// Finds a resource of the control library by type and name.
using ResourceFinder = std::function<std::optional<ResourceBytes>(const std::string& type, const std::string& name)>;

// `tempFolder` (ending in '/') + "QOLBENIX".
std::string ServiceProgramPath(const std::string& tempFolder);

// Writes the resource to `path` (through a temporary file and a rename, mode 0700) after checking that
// the folder of `path` is the user's private folder. False on any failure, reported nowhere else.
bool ExtractServiceProgram(const ResourceFinder& find, const std::string& type, const std::string& name,
                           const std::string& path);

// Makes sure the program at ServiceProgramPath(tempFolder) is the embedded image: the private folder is
// created or checked, and the file is written when it is missing or differs (unless its record vouches
// for it, see above). True when the right program is in place afterwards.
bool EnsureServiceProgram(const ResourceFinder& find, const std::string& tempFolder);

// For the store server's start: a program file written more than 24 hours before `now` is deleted and
// extracted again (failures ignored).
void RenewServiceProgram(const ResourceFinder& find, const std::string& tempFolder,
                         std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The record of the last comparison beside the program at `programPath`.
std::string ServiceProgramRecordPath(const std::string& programPath);

// Deletes the extracted program (and its record) when it exists; failures are ignored.
void DeleteServiceProgram(const std::string& tempFolder);

// A parameter (peer, port, file) as the service program's parameter rule takes it literally: in double
// quotes, which it strips without classifying the text as an option or a response file and without
// expanding wildcards. The runs pass argument vectors, so an option's value (a title, a directory, a
// key) is one argument as it stands, and this is the one quoting the command lines need.
std::string QuoteArgument(const std::string& value);

// One argument as it would stand on a command line of the platform's C run-time: the readable form of
// a command line in messages, never what a run passes.
std::string DisplayArgument(const std::string& value);

// The program path and the arguments, each through DisplayArgument, separated by blanks.
std::string CommandLineText(const std::string& program, const std::vector<std::string>& args);

// True when the output is the refusal line alone (a trailing line end allowed).
bool IsRefusalOutput(const std::string& output);

// Runs `program` with `args` in `workDir` (our own current directory when no such directory exists),
// reads all its output and error text, waits for it and takes its exit code: 128 + the signal when a
// signal ended it, and 1 when its output is the refusal line alone (a refused command line exits with
// 0 but did nothing). Throws std::system_error when the child cannot be started; `exitCode` is then
// unchanged.
void RunServiceCapture(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                       std::string& output, int32_t& exitCode);

// Returns after `ms` milliseconds, processing the calling thread's messages (timers, posted work)
// meanwhile and sleeping between them. Not greater than 0: returns at once.
void DelayWithMessages(float ms);

}  // namespace quillon
