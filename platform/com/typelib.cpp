/*
 * Writes and removes the registry keys that describe a type library and each of its interfaces.
 * Each operation runs inside one registry::Update, and any std::exception from it is reported as
 * TYPE_E_REGISTRYACCESS instead of being thrown.
 */
#include "platform/com/typelib.h"

#include "platform/com/interfaces.h"
#include "platform/registry/registry.h"

namespace com {

// Major and minor print in decimal, for example 3 and 9 give "3.9".
std::string VersionText(const TypeLibraryInfo& lib) {
  return std::to_string(lib.major) + "." + std::to_string(lib.minor);
}

namespace {
// Keeps everything before the last slash, so "/opt/q/lib.so" gives "/opt/q". A path with no slash
// gives ".".
std::string Dir(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}
// Lower-case hex without padding, so 0x409 gives "409".
std::string Hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}
}  // namespace

HRESULT RegisterTypeLib(const TypeLibraryInfo& lib, const std::string& path) {
  try {
    registry::Update([&](registry::Hive& h) {
      const std::string libKey = "TypeLib\\" + GuidToString(lib.libid);
      const std::string verKey = libKey + "\\" + VersionText(lib);
      h.SetValue(verKey, "", lib.helpString);
      h.SetValue(verKey + "\\FLAGS", "", std::to_string(lib.flags));
      h.SetValue(verKey + "\\HELPDIR", "", Dir(path));
      // The platform subkey names where the library file runs; this one runs on 64-bit Linux.
      h.SetValue(verKey + "\\" + Hex(lib.lcid) + "\\linux64", "", path);
      for (size_t i = 0; i < lib.interfaceCount; ++i) {
        const std::string key = "Interface\\" + GuidToString(lib.interfaces[i].iid);
        h.SetValue(key, "", lib.interfaces[i].name);
        h.SetValue(key + "\\ProxyStubClsid32", "", GuidToString(CLSID_PSOAInterface));
        h.SetValue(key + "\\TypeLib", "", GuidToString(lib.libid));
        h.SetValue(key + "\\TypeLib", "Version", VersionText(lib));
      }
    });
    return S_OK;
  } catch (const std::exception&) {
    return TYPE_E_REGISTRYACCESS;
  }
}

HRESULT UnRegisterTypeLib(const TypeLibraryInfo& lib) {
  try {
    registry::Update([&](registry::Hive& h) {
      const std::string libKey = "TypeLib\\" + GuidToString(lib.libid);
      h.DeleteTree(libKey + "\\" + VersionText(lib));
      // The library key is removed only when no other version is left under it.
      if (h.KeyExists(libKey) && h.SubKeys(libKey).empty()) h.DeleteTree(libKey);
      for (size_t i = 0; i < lib.interfaceCount; ++i) h.DeleteTree("Interface\\" + GuidToString(lib.interfaces[i].iid));
    });
    return S_OK;
  } catch (const std::exception&) {
    return TYPE_E_REGISTRYACCESS;
  }
}

}  // namespace com
