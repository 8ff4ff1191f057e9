// The output forms every mode uses. Standard error is joined to standard output and both are
// unbuffered, so the pipe sees every piece in writing order; every line ends with CR LF.
#pragma once

#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/oflog/oflog.h"
#include "dcmtk/ofstd/ofcond.h"

struct ServiceRun;

inline constexpr const char* kProgramName = "KORVANTIS";
inline constexpr const char* kProgramDescription = "DICOM Network Service Class";
// Given to the console-application object; the first line of the error and version reports.
inline constexpr const char* kIdentification = "$Quillon: KORVANTIS v4.0.1 2008-02-15$";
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
// The same to standard error.
void WriteErr(const std::string& text);

// While one lives, what the program writes waits in one buffer instead of costing a write each
// piece: for a run of answers that are already here (a find's responses), so that one write
// carries many blocks. The buffer goes out when the program is about to wait for its peer
// (FlushGatheredOutput, which the buffered connections call before they read the socket), when it
// is large, and when the last gathering ends. Blocks stay whole and in writing order.
class OutputGathering {
 public:
  OutputGathering();
  ~OutputGathering();
  OutputGathering(const OutputGathering&) = delete;
  OutputGathering& operator=(const OutputGathering&) = delete;
};
// Writes what waits; nothing when nothing does.
void FlushGatheredOutput();

// Text from the network as it may be printed: every control character (C0, ESC included, and DEL)
// becomes a backslash and three octal digits, so that no byte from a peer can end a line and start
// one of its own (a forged received-file line or response header) or steer the terminal that shows
// it. What we print is UTF-8, so a character set's escape sequences have no place in it: a value
// that still holds them is one we could not convert. No legal value of the text kinds holds any of
// the others. So that every escape reads back as one byte and nothing else does, a backslash of the
// text (a value separator too) followed by what reads as an escape's three digits has the first
// digit escaped as well: the values A and 033 print as A\\06033, not as A\033 (A and ESC). A
// backslash followed by 0 to 3 and two more digits 0 to 7 is always an escaped byte; any other
// backslash is the text's own.
std::string EscapeControlCharacters(const std::string& text);
void AppendEscaped(std::string& out, const char* data, size_t length);
// The same for bytes in no character set the program could read (a value it could not convert to
// UTF-8): every byte outside ASCII is escaped too, so the output stays valid UTF-8.
void AppendEscapedAscii(std::string& out, const char* data, size_t length);

// The same for a text of several lines made by the toolkit around peer values (its message dumps
// and log messages): the toolkit's own line ends stay, and every line after the first is indented
// by two blanks, so that whatever a peer put into one of those lines, no output line starts with it.
std::string EscapeMultilineText(const std::string& text);

// Identification line, empty line, name + ": " + description, "error: " + the failure's text;
// returns the exit code 1 for the routine that ends the run with it (see ErrorReportFailure).
int PrintErrorReport(const OFCondition& failure);
// The report of a failure a mode's settings or set-up handed back: an ErrorReportFailure as the
// ErrorReport, any other (a MessageFailure) as its text on one line of standard error. Returns
// the exit code 1.
int PrintFailure(const OFCondition& failure);

// "Invalid procedure call. This program can not run as a single application!" without line end.
void PrintRefusalLine();

void PrintVersionReport();

// This machine's host type in the GNU form, e.g. "x86_64-pc-linux-gnu".
std::string HostType();

// Start-up: standard error becomes a second handle on standard output, both unbuffered (a
// failure is reported and start-up goes on); std::cout and std::cerr, through which the toolkit
// prints, write through the same streams with CR LF line ends.
void PrepareStandardStreams();

// Start-up: the toolkit's log lines go to standard error as bare messages ("%m" and a line end,
// no level prefix), at warning level. Call after PrepareStandardStreams.
void ConfigureToolkitLog();

// Sets the level of every toolkit logger (--debug: OFLogger::DEBUG_LOG_LEVEL) and keeps the
// output form of ConfigureToolkitLog. Use this instead of OFLog::configure, which would put the
// toolkit's own level prefixes back.
void SetToolkitLogLevel(OFLogger::LogLevel level);
