/*
 * Keeps the factories in the order they were added. It answers class-object lookups, the unload
 * check and the module path from them. Registration registers the type library first and then each
 * factory. Unregistration removes the type library and then goes through the factories in reverse.
 * Any exception in either becomes E_FAIL.
 */
#include "platform/ax/server.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "platform/ax/factory.h"
#include "platform/registry/registry.h"

namespace ax {

ComServer::ComServer(const void* addressInModule, const com::TypeLibraryInfo* typeLibrary)
    : address_(addressInModule), typeLibrary_(typeLibrary) {}

void ComServer::AddFactory(ActiveXControlFactory* factory) { factories_.push_back(factory); }

HRESULT ComServer::GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The first factory with a matching class id answers, through its own QueryInterface.
  for (ActiveXControlFactory* f : factories_)
    if (f->ClassId() == clsid) return f->QueryInterface(iid, out);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// The server may unload only when live objects, locks and workers are all zero.
HRESULT ComServer::CanUnloadNow() const { return objects_ == 0 && locks_ == 0 && workers_ == 0 ? S_OK : S_FALSE; }

std::string ComServer::ModulePath() const {
  Dl_info info{};
  // dladdr finds the module that contains address_, and realpath resolves links. If realpath
  // fails, the name as loaded is returned.
  if (!::dladdr(address_, &info) || !info.dli_fname) return {};
  char buf[PATH_MAX];
  if (::realpath(info.dli_fname, buf)) return buf;
  return info.dli_fname;
}

HRESULT ComServer::RegisterServer() {
  try {
    const std::string path = ModulePath();
    // Fails before anything is written when the module's path is unknown.
    if (path.empty()) return E_FAIL;
    if (typeLibrary_ && FAILED(com::RegisterTypeLib(*typeLibrary_, path))) return E_FAIL;
    for (ActiveXControlFactory* f : factories_) f->UpdateRegistry(true);
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT ComServer::UnregisterServer() {
  try {
    if (typeLibrary_ && FAILED(com::UnRegisterTypeLib(*typeLibrary_))) return E_FAIL;
    for (auto it = factories_.rbegin(); it != factories_.rend(); ++it) (*it)->UpdateRegistry(false);
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace ax
