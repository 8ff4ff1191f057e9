// The class library's run-time helpers that the demo host uses: its exception classes, whole-number
// conversion, file and directory tests, the program folder and date-time formatting. Texts are
// QStrings (UTF-16, the class library's wide strings).
#pragma once

#include <QDateTime>
#include <QString>

#include <stdexcept>

#include "platform/com/types.h"

namespace vcl {

// Base of every exception the class library raises; the message is what the error dialog shows.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& Message() const { return message_; }

 private:
  QString message_;
};

// A text that is no whole number ("'%s' is not a valid integer value").
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A failed file-system call; `Code` is the system's error number ("I/O error %d").
class EInOutError : public Exception {
 public:
  EInOutError(int code) : Exception(QString("I/O error %1").arg(code)), code_(code) {}
  int ErrorCode() const { return code_; }

 private:
  int code_;
};

// A failed OLE call: the status and the text the object gave (or the status's own text).
class EOleSysError : public Exception {
 public:
  EOleSysError(const QString& message, HRESULT code) : Exception(message), code_(code) {}
  HRESULT ErrorCode() const { return code_; }

 private:
  HRESULT code_;
};

// A failed call whose object supplied error information (source and description).
class EOleException : public EOleSysError {
 public:
  EOleException(const QString& message, HRESULT code, const QString& source)
      : EOleSysError(message, code), source_(source) {}
  const QString& Source() const { return source_; }

 private:
  QString source_;
};

// An object without the interface asked for.
class EIntfCastError : public Exception {
 public:
  using Exception::Exception;
};

// The whole text as a signed 32-bit decimal number (blanks around it, a sign and "$" hexadecimal as
// the class library reads them); anything else raises EConvertError.
int32_t StrToInt(const QString& text);

bool FileExists(const QString& name);       // a regular file
bool DirectoryExists(const QString& name);  // a directory
// Creates one directory level; EInOutError with the system's error number when that fails.
void MkDir(const QString& name);

// The folder of the running program, with its trailing separator.
QString ProgramFolder();

// Formats by the class library's pattern letters: yyyy/yy year, m/mm month (minutes right after an
// hour), d/dd day, h/hh hour (24-hour), n/nn minutes, s/ss seconds, ':' the time separator, '/' the
// date separator, text in quotes literal; letters compare without case.
QString FormatDateTime(const QString& format, const QDateTime& when);

// The text of a status that has no error information (the system's message for it).
QString HResultText(HRESULT hr);

}  // namespace vcl
