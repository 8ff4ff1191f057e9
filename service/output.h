// The output forms every mode uses. Standard error is joined to standard output and both are
// unbuffered, so the pipe sees every piece in writing order; every line ends with CR LF.
#pragma once

#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/ofstd/ofcond.h"

struct ServiceRun;

inline constexpr const char* kProgramName = "KORVANTIS";
inline constexpr const char* kProgramDescription = "DICOM Network Service Class";
inline constexpr const char* kLineEnd = "\r\n";

// "KORVANTIS: " + formatted message + line end, to standard error. A "\n" at the end of the
// format (or anywhere in it) is written as CR LF.
void PrintProgramMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "%04x:%04x " + the condition's text + line end, to standard error.
void PrintConditionLine(const OFCondition& cond);

// Writes to standard output, turning every "\n" into CR LF (use for the modes' own lines).
void PrintOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same to standard error.
void PrintErr(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes text as it stands (line ends converted) to standard output.
void WriteOut(const std::string& text);

// Identification line, empty line, name + ": " + description, "error: " + message; exit code 1.
[[noreturn]] void ErrorReport(const std::string& message);

// "Invalid procedure call. This program can not run as a single application!" without line end.
void PrintRefusalLine();

void PrintVersionReport();
