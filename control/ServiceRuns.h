// Extracting the embedded service program and running it once, synchronously, per operation.
//
// The program lives in the user's private temporary folder (`quillon-<uid>`, 0700, checked before every
// use) as "QOLBENIX", mode 0700. It is written under a temporary name and renamed into place (a
// running copy cannot be overwritten, and nobody ever starts a half-written file), and it is rewritten
// before a run whenever its content differs from the embedded image, so a planted, stale or damaged
// file never runs.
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
// created or checked, and the file is written when it is missing or differs. True when the right program
// is in place afterwards.
bool EnsureServiceProgram(const ResourceFinder& find, const std::string& tempFolder);

// For the store server's start: a program file written more than 24 hours before `now` is deleted and
// extracted again (failures ignored).
void RenewServiceProgram(const ResourceFinder& find, const std::string& tempFolder,
                         std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Deletes the extracted program when it exists; failures are ignored.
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
