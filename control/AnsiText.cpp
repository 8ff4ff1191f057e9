#include "control/AnsiText.h"

#include "platform/com/bstr.h"

namespace quillon {

// The ANSI code page is UTF-8 here, so the platform's own conversions are the code page's.
std::u16string AnsiToWide(const std::string& text) { return com::Utf8ToUtf16(text); }

std::string WideToAnsi(const std::u16string& text) { return com::Utf16ToUtf8(text); }

std::string TrimText(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  return text.substr(b, e - b);
}

}  // namespace quillon
