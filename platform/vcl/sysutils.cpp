/*
 * Converts texts to whole numbers and dates to texts by the class library's rules, tests and
 * creates file-system entries through Qt and POSIX, and names status codes. Every function stands
 * alone and keeps no state. Text errors raise EConvertError, and directory errors raise
 * EInOutError carrying the system's error number.
 */
#include "platform/vcl/sysutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdint>
#include <sys/stat.h>

namespace vcl {

// Reads an optional sign, then either a '$' or '0x'/'0X' prefix for base 16 or nothing for base
// 10, and requires every remaining character to be a digit of that base. Worked: "$1F" gives base
// 16 and digits "1F", so the value is 1*16+15 = 31. "12 " fails on its trailing blank.
int32_t StrToInt(const QString& text) {
  // Leading blanks are skipped, as the class library's number reader does; nothing may follow.
  int i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const QString& t = text;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  int base = 10;
  if (i < t.size() && t[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  const QString digits = t.mid(i);
  // An empty digit run, as in "" or "-", is refused before the loop.
  bool ok = !digits.isEmpty();
  int64_t value = 0;
  for (QChar c : digits) {
    const int d = c.isDigit()                                                ? c.digitValue()
                  : (base == 16 && c.toLower() >= 'a' && c.toLower() <= 'f') ? c.toLower().unicode() - 'a' + 10
                                                                             : -1;
    // The ASCII check rejects digits that QChar::isDigit accepts from other scripts, such as
    // full-width ones.
    if (d < 0 || d >= base || c.unicode() > 127) {
      ok = false;
      break;
    }
    value = value * base + d;
    // Stopping once the running value passes 2^32 keeps the 64-bit accumulator from overflowing on
    // long input like "99999999999". The exact 32-bit range is checked after the loop.
    if (value > (int64_t{1} << 32)) {
      ok = false;
      break;
    }
  }
  if (ok) {
    if (negative) value = -value;
    // Hexadecimal text may give the whole 32-bit pattern, as the class library reads it.
    if (base == 16 && !negative && value <= 0xFFFFFFFFLL) value = static_cast<int32_t>(static_cast<uint32_t>(value));
    // Worked: "$FFFFFFFF" is 4294967295, which the line above reinterprets as -1 and accepts.
    // Decimal "2147483648" stays positive and fails here, while "-2147483648" becomes INT32_MIN
    // and passes.
    ok = value >= INT32_MIN && value <= INT32_MAX;
  }
  // The message quotes the text as given, leading blanks included.
  if (!ok) throw EConvertError(QString("'%1' is not a valid integer value").arg(text));
  return static_cast<int32_t>(value);
}

bool FileExists(const QString& name) {
  if (name.isEmpty()) return false;
  QFileInfo info(name);
  return info.exists() && info.isFile();
}

bool DirectoryExists(const QString& name) {
  if (name.isEmpty()) return false;
  QFileInfo info(name);
  return info.exists() && info.isDir();
}

void MkDir(const QString& name) {
  const QByteArray path = QFile::encodeName(name);
  // An empty encoded name is refused with ENOENT before any system call. mkdir makes only the last
  // component, so a missing parent gives ENOENT from errno, and the mode 0777 is narrowed by the
  // umask.
  if (path.isEmpty()) throw EInOutError(ENOENT);
  if (::mkdir(path.constData(), 0777) != 0) throw EInOutError(errno);
}

QString ProgramFolder() {
  QString dir = QCoreApplication::applicationDirPath();
  // A single trailing separator lets callers append a file name directly.
  if (!dir.endsWith('/')) dir += '/';
  return dir;
}

// Walks the pattern left to right, taking each run of one letter (case ignored) as a field whose
// run length picks the width. Other characters are copied as they are. Worked for 07:08:09 on
// 2024-03-05: "d/m/yy h:n" gives "5/3/24 7:8", and "HH:MM" gives "07:08" because MM follows an
// hour.
QString FormatDateTime(const QString& format, const QDateTime& when) {
  const QDate date = when.date();
  const QTime time = when.time();
  QString out;
  bool afterHour = false;  // "m" right after an hour means minutes
  int i = 0;
  auto run = [&](QChar letter) {
    int n = 0;
    while (i + n < format.size() && format[i + n].toLower() == letter) ++n;
    return n;
  };
  auto two = [](int v) { return QString("%1").arg(v, 2, 10, QChar('0')); };
  while (i < format.size()) {
    const QChar c = format[i];
    const QChar l = c.toLower();
    // A quoted stretch is copied without its quotes, and a quote with no closing partner takes the
    // rest of the pattern.
    if (c == '"' || c == '\'') {
      const int end = format.indexOf(c, i + 1);
      const int stop = end < 0 ? format.size() : end;
      out += format.mid(i + 1, stop - i - 1);
      i = stop + 1;
      continue;
    }
    int n = 0;
    if (l == 'y') {
      n = run('y');
      // One or two y's give the year modulo 100 in two digits; three or more give the four-digit
      // year.
      out += n <= 2 ? two(date.year() % 100) : QString("%1").arg(date.year(), 4, 10, QChar('0'));
    } else if (l == 'm') {
      n = run('m');
      // Only m, n and s clear the flag, so separators such as ':' and other fields between an hour
      // and an m leave it meaning minutes.
      const int v = afterHour ? time.minute() : date.month();
      out += n >= 2 ? two(v) : QString::number(v);
      afterHour = false;
    } else if (l == 'd') {
      n = run('d');
      out += n >= 2 ? two(date.day()) : QString::number(date.day());
    } else if (l == 'h') {
      n = run('h');
      out += n >= 2 ? two(time.hour()) : QString::number(time.hour());
      afterHour = true;
    } else if (l == 'n') {
      n = run('n');
      out += n >= 2 ? two(time.minute()) : QString::number(time.minute());
      afterHour = false;
    } else if (l == 's') {
      n = run('s');
      out += n >= 2 ? two(time.second()) : QString::number(time.second());
      afterHour = false;
    } else if (c == ':') {
      out += ':';  // the time separator: Linux has no separate system setting for it
      n = 1;
    } else if (c == '/') {
      out += '/';
      n = 1;
    } else {
      out += c;
      n = 1;
    }
    i += n;
  }
  return out;
}

QString HResultText(HRESULT hr) {
  switch (static_cast<uint32_t>(hr)) {
    case 0x80004001u:
      return "Not implemented";
    case 0x80004002u:
      return "No such interface supported";
    case 0x80004003u:
      return "Invalid pointer";
    case 0x80004004u:
      return "Operation aborted";
    case 0x80004005u:
      return "Unspecified error";
    case 0x8000FFFFu:
      return "Catastrophic failure";
    case 0x80070005u:
      return "Access is denied";
    case 0x8007000Eu:
      return "Ran out of memory";
    case 0x80070057u:
      return "The parameter is incorrect";
    case 0x80040154u:
      return "Class not registered";
    case 0x800401F0u:
      return "CoInitialize has not been called";
    case 0x800401F3u:
      return "Invalid class string";
    case 0x800401F8u:
      return "DLL for class not found";
    case 0x800401F9u:
      return "Error in the DLL";
    case 0x80020003u:
      return "Member not found";
    case 0x80020005u:
      return "Type mismatch";
    case 0x8002000Eu:
      return "Invalid number of parameters";
    // Any other status shows as eight uppercase hexadecimal digits after "OLE error", so
    // 0x8000000A becomes "OLE error 8000000A". The replace restores the lowercase prefix that
    // toUpper changed.
    default:
      return QString("OLE error %1")
          .arg(static_cast<uint32_t>(hr), 8, 16, QChar('0'))
          .toUpper()
          .replace("OLE ERROR", "OLE error");
  }
}

}  // namespace vcl
