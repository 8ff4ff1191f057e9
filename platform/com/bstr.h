// Wide strings that cross interfaces. A BSTR points at UTF-16 text preceded by its length in bytes
// (32-bit) and followed by a terminating zero; a null BSTR is the empty string. Every module of the
// process allocates and frees them here, in the one platform runtime, so a string made by the
// control can be freed by the host and the other way round.
#pragma once

#include <string>
#include <utility>

#include "platform/com/types.h"

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);  // text may be null: zeroed characters
void SysFreeString(BSTR text);                             // null is fine
UINT SysStringLen(BSTR text);                              // in characters; 0 for null
UINT SysStringByteLen(BSTR text);

namespace com {

// UTF-8 <-> UTF-16. Invalid UTF-8 bytes become U+FFFD; a lone surrogate becomes '?'.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);
std::string Utf16ToUtf8(const OLECHAR* text, size_t length);

std::u16string BstrText(BSTR text);  // the characters of a BSTR (null: empty)
std::string BstrUtf8(BSTR text);
BSTR AllocBstr(const std::u16string& text);
BSTR AllocBstrUtf8(const std::string& text);

// Owns one BSTR: frees it when it goes. Release() hands the string over.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const std::u16string& text) : s_(AllocBstr(text)) {}
  explicit Bstr(const char16_t* text) : s_(SysAllocString(text)) {}
  static Bstr FromUtf8(const std::string& text) { return Attach(AllocBstrUtf8(text)); }
  static Bstr Attach(BSTR s) {
    Bstr b;
    b.s_ = s;
    return b;
  }
  Bstr(const Bstr& other) : s_(other.s_ ? SysAllocStringLen(other.s_, SysStringLen(other.s_)) : nullptr) {}
  Bstr(Bstr&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
  Bstr& operator=(Bstr other) noexcept {
    std::swap(s_, other.s_);
    return *this;
  }
  ~Bstr() { SysFreeString(s_); }

  BSTR get() const { return s_; }
  BSTR* out() {  // for an out parameter: frees what was held first
    SysFreeString(std::exchange(s_, nullptr));
    return &s_;
  }
  BSTR Release() { return std::exchange(s_, nullptr); }
  UINT length() const { return SysStringLen(s_); }
  std::u16string text() const { return BstrText(s_); }
  std::string utf8() const { return BstrUtf8(s_); }

 private:
  BSTR s_ = nullptr;
};

}  // namespace com
