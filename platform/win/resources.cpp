/*
 * Scans the table in order and returns the bytes and size of the first entry whose type and name
 * both match without regard to case, or nothing.
 */
#include "platform/win/resources.h"

#include <strings.h>

namespace win {

std::optional<ResourceData> FindResource(const ResourceTable& table, const std::string& type, const std::string& name) {
  for (size_t i = 0; i < table.count; ++i) {
    const ResourceEntry& e = table.entries[i];
    if (::strcasecmp(e.type, type.c_str()) == 0 && ::strcasecmp(e.name, name.c_str()) == 0)
      return ResourceData{e.data, static_cast<size_t>(e.end - e.data)};
  }
  return std::nullopt;
}

}  // namespace win
