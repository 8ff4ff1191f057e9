/*
 * Allocates BSTRs with malloc behind an 8-byte header whose last 4 bytes hold the length in bytes.
 * SysStringLen therefore reads the length without scanning, and embedded zeros survive, while
 * SysFreeString steps back over the header to free the block. The com helpers convert between
 * UTF-8 and UTF-16, replacing bad input instead of failing, and wrap these conversions to read and
 * make BSTRs, treating a null BSTR as empty.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

// The length prefix lives in the 4 bytes before the characters; the block starts 8 bytes earlier
// so the characters stay 8-byte aligned.
namespace {
constexpr size_t kHeader = 8;
// The length sits in the 4 bytes just before the first character.
uint32_t* LengthSlot(BSTR s) { return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(s) - 4); }
}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // Refuses a character count whose bytes, header and terminator would pass the 32-bit range,
  // returning null as a failed malloc does.
  if (length > (std::numeric_limits<uint32_t>::max() - kHeader - 2) / 2) return nullptr;
  const size_t bytes = static_cast<size_t>(length) * sizeof(OLECHAR);
  // One extra character's room holds the terminating zero, which the stored length does not count.
  char* block = static_cast<char*>(std::malloc(kHeader + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  BSTR s = reinterpret_cast<BSTR>(block + kHeader);
  *LengthSlot(s) = static_cast<uint32_t>(bytes);
  // With null text the block still gets the requested number of characters, all zero.
  if (text)
    std::memcpy(s, text, bytes);
  else
    std::memset(s, 0, bytes);
  // For "ab" with length 2, the slot holds 4 and s[2] is zero.
  s[length] = 0;
  return s;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  UINT n = 0;
  while (text[n]) ++n;
  return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<char*>(text) - kHeader);
}

UINT SysStringByteLen(BSTR text) { return text ? *LengthSlot(text) : 0; }
// The stored byte count halved: 6 bytes give 3 characters.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

namespace com {

std::u16string Utf8ToUtf16(const std::string& in) {
  std::u16string out;
  // Each input byte yields at most one UTF-16 unit (a 4-byte sequence gives two), so the input
  // size is enough.
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    char32_t cp;
    size_t len;
    // The lead byte fixes the sequence length and supplies the top bits of the code point.
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      // A stray continuation byte or an impossible lead byte becomes one U+FFFD.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // A sequence cut off by the end of the input fails.
    bool ok = i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no valid text.
    static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the 2-byte minimum of 0x80, so it counts as overlong.
    if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(0xFFFD);
      // Only one byte is skipped, so a truncated E2 82 at the end gives two U+FFFD.
      ++i;
      continue;
    }
    // U+1F600 leaves 0xF600 after subtracting, which gives the pair D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string Utf16ToUtf8(const OLECHAR* s, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    char32_t cp = s[i];
    // A high surrogate joins the low surrogate that follows it into one code point.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = '?';
    }
    // One to four bytes, by the size of the code point.
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& s) { return Utf16ToUtf8(s.data(), s.size()); }
// The length comes from the prefix, so embedded zeros are kept.
std::u16string BstrText(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(); }
std::string BstrUtf8(BSTR s) { return s ? Utf16ToUtf8(s, SysStringLen(s)) : std::string(); }
BSTR AllocBstr(const std::u16string& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }
BSTR AllocBstrUtf8(const std::string& s) { return AllocBstr(Utf8ToUtf16(s)); }

}  // namespace com
