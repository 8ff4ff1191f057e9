// What registering a type library leaves in the registry. The type library itself is the member
// table of each interface (dispatch.h) plus this description; registration writes the same keys a
// container expects to find for a library, its version and its interfaces.
#pragma once

#include <cstddef>
#include <string>

#include "platform/com/types.h"

namespace com {

struct TypeLibInterface {
  IID iid;
  const char* name;
};

struct TypeLibraryInfo {
  GUID libid;
  const char* name;        // "Quillonx"
  const char* helpString;  // the library's description
  uint16_t major, minor;
  LCID lcid;
  uint16_t flags;  // LIBFLAG_*
  const TypeLibInterface* interfaces;
  size_t interfaceCount;
};

constexpr uint16_t LIBFLAG_FRESTRICTED = 0x1;
constexpr uint16_t LIBFLAG_FCONTROL = 0x2;
constexpr uint16_t LIBFLAG_FHIDDEN = 0x4;

// "3.9"
std::string VersionText(const TypeLibraryInfo& lib);

// Writes TypeLib\{L}\<ver> (help string, FLAGS, HELPDIR, <lcid>\linux64 = path) and Interface\{I}
// for each interface (name, the automation marshaller, its library and version), in one change of
// the registry. TYPE_E_REGISTRYACCESS when the registry cannot be written.
HRESULT RegisterTypeLib(const TypeLibraryInfo& lib, const std::string& libraryPath);
// Removes those keys (and TypeLib\{L} when no other version is left). Keys already gone are fine.
HRESULT UnRegisterTypeLib(const TypeLibraryInfo& lib);

}  // namespace com
