/*
 * Converts GUIDs to and from the braced registry text, printing upper case and parsing either case
 * from fixed positions.
 */
#include <cstdio>

#include "platform/com/types.h"

std::string GuidToString(REFGUID g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool Hex(const std::string& t, size_t pos, size_t n, uint64_t* v) {
  *v = 0;
  for (size_t i = 0; i < n; ++i) {
    int d = HexDigit(t[pos + i]);
    if (d < 0) return false;
    *v = (*v << 4) | static_cast<uint64_t>(d);
  }
  return true;
}
}  // namespace

// Every Hex read stays in bounds once the size and the four dashes check out. out is written only
// after all eleven fields parse, so a failed parse leaves it untouched.
bool GuidFromString(const std::string& t, GUID* out) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' || t[19] != '-' || t[24] != '-')
    return false;
  GUID g{};
  uint64_t v;
  if (!Hex(t, 1, 8, &v)) return false;
  g.Data1 = static_cast<uint32_t>(v);
  if (!Hex(t, 10, 4, &v)) return false;
  g.Data2 = static_cast<uint16_t>(v);
  if (!Hex(t, 15, 4, &v)) return false;
  g.Data3 = static_cast<uint16_t>(v);
  // The first two bytes of Data4 sit before the dash at 24 and the other six after it, hence the
  // jump from 22 to 25.
  const size_t pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!Hex(t, pos[i], 2, &v)) return false;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  *out = g;
  return true;
}
