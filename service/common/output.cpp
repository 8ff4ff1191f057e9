#include "output.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "dcmtk/oflog/consap.h"
#include "dcmtk/oflog/layout.h"
#include "dcmtk/oflog/logger.h"
#include "message_failure.h"

namespace {

// Both streams end on the same descriptor after the join, so one record of the last character
// written serves both: a "\n" right after a "\r" is already a CR LF and stays as it is.
bool gLastWasCR = false;

// What an OutputGathering holds back, and the stream it is for (both streams are one descriptor
// after the join; should the join have failed, a change of stream sends what waits first).
int gGatheringDepth = 0;
std::string gGathered;
FILE* gGatheredStream = nullptr;
// About a pipe's capacity: more would only wait for the reader.
constexpr size_t kGatherLimit = 64 * 1024;

void AppendConverted(std::string& out, const char* text, size_t length) {
  const char* const end = text + length;
  while (text < end) {
    const char* lineFeed = static_cast<const char*>(memchr(text, '\n', static_cast<size_t>(end - text)));
    const char* stop = lineFeed ? lineFeed : end;
    if (stop > text) {
      out.append(text, static_cast<size_t>(stop - text));
      gLastWasCR = stop[-1] == '\r';
    }
    if (!lineFeed) break;
    if (!gLastWasCR) out += '\r';
    out += '\n';
    gLastWasCR = false;
    text = lineFeed + 1;
  }
}

void WriteConverted(FILE* stream, const char* text, size_t length) {
  if (gGatheringDepth > 0) {
    if (gGatheredStream != stream) FlushGatheredOutput();
    gGatheredStream = stream;
    AppendConverted(gGathered, text, length);
    if (gGathered.size() >= kGatherLimit) FlushGatheredOutput();
    return;
  }
  std::string out;
  out.reserve(length + length / 16 + 2);
  AppendConverted(out, text, length);
  // One write per piece: the stream is unbuffered, and a line must not reach the pipe in bits.
  fwrite(out.data(), 1, out.size(), stream);
}

void WriteConverted(FILE* stream, const std::string& text) { WriteConverted(stream, text.data(), text.size()); }

}  // namespace

OutputGathering::OutputGathering() { ++gGatheringDepth; }

OutputGathering::~OutputGathering() {
  if (--gGatheringDepth == 0) FlushGatheredOutput();
}

void FlushGatheredOutput() {
  if (gGathered.empty()) return;
  fwrite(gGathered.data(), 1, gGathered.size(), gGatheredStream);
  gGathered.clear();
}

namespace {

std::string Format(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string buf(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(&buf[0], buf.size(), format, args);
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// The stream buffer behind std::cout and std::cerr: hands every piece straight to the C
// stream (so C++ and C output keep their order) with CR LF line ends.
class LineEndBuffer : public std::streambuf {
 public:
  explicit LineEndBuffer(FILE* stream) : stream_(stream) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    WriteConverted(stream_, &ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    WriteConverted(stream_, s, static_cast<size_t>(n));
    return n;
  }
  int sync() override { return fflush(stream_) == 0 ? 0 : -1; }

 private:
  FILE* stream_;
};

}  // namespace

namespace {

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

// Whether the text at `at` reads as the three digits of an escaped byte (\000 to \377).
bool ReadsAsEscapeDigits(const char* at, size_t left) {
  return left >= 3 && at[0] >= '0' && at[0] <= '3' && IsOctalDigit(at[1]) && IsOctalDigit(at[2]);
}

void AppendEscapedBytes(std::string& out, const char* data, size_t length, bool asciiOnly) {
  bool escapeNext = false;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    const bool escape = escapeNext;
    // A backslash of the text (a value separator, or one inside a value) followed by what reads
    // as an escape's three digits has the first digit escaped: "\" + "033" would read as ESC.
    escapeNext = c == '\\' && ReadsAsEscapeDigits(data + i + 1, length - i - 1);
    if (escape || c < 0x20 || c == 0x7f || (asciiOnly && c >= 0x80)) {
      char buf[5];
      snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace

void AppendEscaped(std::string& out, const char* data, size_t length) { AppendEscapedBytes(out, data, length, false); }

void AppendEscapedAscii(std::string& out, const char* data, size_t length) {
  AppendEscapedBytes(out, data, length, true);
}

std::string EscapeControlCharacters(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text.data(), text.size());
  return out;
}

std::string EscapeMultilineText(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    const size_t stop = end == std::string::npos ? text.size() : end;
    size_t pieceEnd = stop;
    if (pieceEnd > start && text[pieceEnd - 1] == '\r') --pieceEnd;  // a CR LF of the toolkit's own
    if (start > 0 && start < text.size()) out += "  ";
    AppendEscaped(out, text.data() + start, pieceEnd - start);
    if (end == std::string::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

void PrintProgramMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string msg = Format(format, args);
  va_end(args);
  std::string line = std::string(kProgramName) + ": " + msg;
  if (msg.empty() || msg.back() != '\n') line += '\n';
  WriteConverted(stderr, line);
}

void PrintConditionLine(const OFCondition& cond) {
  char head[16];
  snprintf(head, sizeof head, "%04x:%04x ", cond.module(), cond.code());
  // A condition's text has the lines of its sub-conditions; control characters inside are escaped.
  std::string text;
  const std::string raw = cond.text() ? cond.text() : "";
  size_t start = 0;
  for (size_t end; (end = raw.find('\n', start)) != std::string::npos; start = end + 1) {
    AppendEscaped(text, raw.data() + start, end - start);
    text += '\n';
  }
  AppendEscaped(text, raw.data() + start, raw.size() - start);
  WriteConverted(stderr, std::string(head) + text + "\n");
}

void PrintOut(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteConverted(stdout, Format(format, args));
  va_end(args);
}

void PrintErr(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteConverted(stderr, Format(format, args));
  va_end(args);
}

void WriteOut(const std::string& text) { WriteConverted(stdout, text); }

void WriteErr(const std::string& text) { WriteConverted(stderr, text); }

namespace {

void WriteErrorReport(const std::string& message) {
  WriteConverted(stderr, std::string(kIdentification) + "\n\n" + kProgramName + ": " + kProgramDescription + "\n");
  WriteConverted(stderr, "error: " + message + "\n");
  FlushGatheredOutput();
  fflush(stdout);
  fflush(stderr);
}

}  // namespace

int PrintErrorReport(const OFCondition& failure) {
  WriteErrorReport(failure.text() ? failure.text() : "");
  return 1;
}

int PrintFailure(const OFCondition& failure) {
  if (IsErrorReportFailure(failure)) return PrintErrorReport(failure);
  PrintErr("%s\n", failure.text());
  return 1;
}

void PrintRefusalLine() {
  FlushGatheredOutput();
  fputs("Invalid procedure call. This program can not run as a single application!", stdout);
  fflush(stdout);
}

std::string HostType() {
  struct utsname u;
  std::string machine = uname(&u) == 0 ? u.machine : "unknown";
  std::string vendor =
      (machine == "x86_64" || (machine.size() == 4 && machine[0] == 'i' && machine.compare(2, 2, "86") == 0))
          ? "pc"
          : "unknown";
  return machine + "-" + vendor + "-linux-gnu";
}

void PrintVersionReport() {
  WriteConverted(stdout, std::string(kIdentification) + "\n\n" + kProgramName + ": " + kProgramDescription +
                             "\n\nHost type: " + HostType() + "\n");
  WriteConverted(stderr, "\nExternal libraries used: none\n");
}

void PrepareStandardStreams() {
  if (dup2(fileno(stdout), fileno(stderr)) < 0)
    PrintErr("INTERNAL ERROR: cannot map stderr to stdout: %s\n", strerror(errno));
  if (setvbuf(stdout, nullptr, _IONBF, 0) != 0)
    PrintErr("INTERNAL ERROR: cannot unbuffer stdout: %s\n", strerror(errno));
  if (setvbuf(stderr, nullptr, _IONBF, 0) != 0)
    PrintErr("INTERNAL ERROR: cannot unbuffer stderr: %s\n", strerror(errno));

  // Never destroyed: the standard streams flush into them until the very end of the process.
  static LineEndBuffer* outBuffer = new LineEndBuffer(stdout);
  static LineEndBuffer* errBuffer = new LineEndBuffer(stderr);
  std::cout.rdbuf(outBuffer);
  std::cerr.rdbuf(errBuffer);
  std::clog.rdbuf(errBuffer);
}

namespace {

// The toolkit's own lines, one message a line; the one text the toolkit words differently from
// what our output has always said ("dataset/item") is put back.
class ToolkitLineLayout : public dcmtk::log4cplus::PatternLayout {
 public:
  ToolkitLineLayout() : PatternLayout("%m%n") {}
  void formatAndAppend(dcmtk::log4cplus::tostream& output,
                       const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override {
    dcmtk::log4cplus::tostringstream line;
    PatternLayout::formatAndAppend(line, event);
    OFSTRINGSTREAM_GETOFSTRING(line, formatted)
    std::string text(formatted.c_str(), formatted.length());
    static const std::string toolkitWording = " found twice in one data set or item,";
    const size_t at = text.find(toolkitWording);
    if (at != std::string::npos) text.replace(at, toolkitWording.size(), " found twice in one dataset/item,");
    // Peer values (titles, UIDs) stand in many of these messages: none may start a line.
    const bool lineEnd = !text.empty() && text.back() == '\n';
    if (lineEnd) text.pop_back();
    output << EscapeMultilineText(text) << (lineEnd ? "\n" : "");
  }
};

}  // namespace

void ConfigureToolkitLog() {
  using namespace dcmtk::log4cplus;
  Logger root = Logger::getRoot();
  root.removeAllAppenders();
  SharedAppenderPtr console(new ConsoleAppender(true /* standard error */, true /* flush */));
  console->setLayout(OFunique_ptr<Layout>(new ToolkitLineLayout()));
  root.addAppender(console);
  root.setLogLevel(OFLogger::WARN_LOG_LEVEL);
}

void SetToolkitLogLevel(OFLogger::LogLevel level) { dcmtk::log4cplus::Logger::getRoot().setLogLevel(level); }
