// Data set elements written by hand in explicit little endian, for encodings no toolkit would write:
// the hostile-store tests and the nesting walk's tests build their broken data sets from them.
#pragma once

#include <cstdint>
#include <string>

namespace handencoding {

inline std::string Explicit(uint16_t group, uint16_t element, const char vr[3], const std::string& value,
                            uint32_t length = 0xfffffffeu) {
  auto le16 = [](uint16_t v) { return std::string{char(v & 0xff), char(v >> 8)}; };
  auto le32 = [&](uint32_t v) { return le16(uint16_t(v & 0xffff)) + le16(uint16_t(v >> 16)); };
  if (length == 0xfffffffeu) length = static_cast<uint32_t>(value.size());
  std::string out = le16(group) + le16(element) + std::string(vr, 2);
  // A representation of the standard with a four-byte length, or two capital letters that are none
  // of the standard's (read as one it may yet define); anything else has a two-byte length, as the
  // toolkit reads it.
  static const std::string longForm = "OBODOFOLOVOWSQSVUCUNURUTUV";
  static const std::string shortForm = "AEASATCSDADSDTFDFLISLOLTPNSHSLSSSTTMUIULUS";
  auto among = [&](const std::string& forms) {
    for (size_t i = 0; i < forms.size(); i += 2)
      if (forms.compare(i, 2, vr, 2) == 0) return true;
    return false;
  };
  const bool letters = vr[0] >= 'A' && vr[0] <= 'Z' && vr[1] >= 'A' && vr[1] <= 'Z';
  if (among(longForm) || (letters && !among(shortForm)))
    out += std::string(2, '\0') + le32(length);
  else
    out += le16(static_cast<uint16_t>(length));
  return out + value;
}

inline std::string Delimiter(uint16_t element, uint32_t length = 0) {
  std::string out = {char(0xfe), char(0xff), char(element & 0xff), char(element >> 8)};
  for (int i = 0; i < 4; ++i) out += char((length >> (8 * i)) & 0xff);
  return out;
}

}  // namespace handencoding
