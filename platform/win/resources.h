// Resources embedded in a library: every module that carries resources has its own table, made at
// build time (the bytes are linked in with .incbin), and finds an entry by type and name as the
// system's resource functions do (case-insensitive).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace win {

struct ResourceEntry {
  const char* type;  // "ZOLMA", "BITMAP"
  const char* name;  // "QOLBENIX", "1"
  uint16_t language;
  const unsigned char* data;
  const unsigned char* end;
};

struct ResourceTable {
  const ResourceEntry* entries;
  size_t count;
};

struct ResourceData {
  const unsigned char* data;
  size_t size;
};

std::optional<ResourceData> FindResource(const ResourceTable& table, const std::string& type, const std::string& name);

}  // namespace win
