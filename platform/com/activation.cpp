/*
 * Counts per-thread initialization, resolves ProgIDs and class ids through the registry, and loads
 * in-process server libraries with dlopen. Each loaded library is cached by path in a process-wide
 * map under one mutex. CoGetClassObject needs CoInitialize first on the calling thread; it then
 * reads InprocServer32, loads or reuses the library, and calls its DllGetClassObject outside the
 * lock. CoCreateInstance asks that factory for the instance, and CoFreeUnusedLibraries closes each
 * cached library whose DllCanUnloadNow answers S_OK.
 */
#include "platform/com/activation.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/registry/registry.h"

namespace {

// Counts this thread's initializations; CoGetClassObject refuses to work while it is zero.
thread_local int tInitCount = 0;

// Libraries this process has loaded for their classes, by path. Kept loaded until
// CoFreeUnusedLibraries finds them idle.
struct LoadedLibrary {
  void* handle = nullptr;
  DllGetClassObjectFn getClassObject = nullptr;
  DllCanUnloadNowFn canUnloadNow = nullptr;
};
std::mutex gLibrariesLock;
std::map<std::string, LoadedLibrary>& Libraries() {
  static auto* libs = new std::map<std::string, LoadedLibrary>;  // outlives every static destructor
  return *libs;
}

}  // namespace

// The threading model is ignored: two calls return S_OK and then S_FALSE.
HRESULT CoInitializeEx(void*, DWORD) { return tInitCount++ == 0 ? S_OK : S_FALSE; }
HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }
void CoUninitialize() {
  // Extra calls leave the count at zero instead of going negative.
  if (tInitCount > 0) --tInitCount;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  *clsid = GUID_NULL;
  const std::string name = com::Utf16ToUtf8(progId, std::char_traits<char16_t>::length(progId));
  if (name.empty()) return CO_E_CLASSSTRING;
  std::string text;
  // The default value of the ProgID's Clsid key holds the class id as text.
  if (registry::QueryValue(name + "\\Clsid", "", &text) != ERROR_SUCCESS) return CO_E_CLASSSTRING;
  return GuidFromString(text, clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (tInitCount == 0) return CO_E_NOTINITIALIZED;
  // Only in-process servers exist here, so any other context finds no class.
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  std::string path;
  if (registry::QueryValue("CLSID\\" + GuidToString(clsid) + "\\InprocServer32", "", &path) != ERROR_SUCCESS ||
      path.empty())
    return REGDB_E_CLASSNOTREG;

  DllGetClassObjectFn getClassObject = nullptr;
  {
    std::lock_guard<std::mutex> guard(gLibrariesLock);
    // A new path gets an empty entry here; each failure below erases it, so a later call tries to
    // load the library again.
    auto& lib = Libraries()[path];
    if (!lib.handle) {
      // RTLD_LOCAL: the library's own symbols never stand in for another module's.
      void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!h) {
        Libraries().erase(path);
        return CO_E_DLLNOTFOUND;
      }
      auto get = reinterpret_cast<DllGetClassObjectFn>(::dlsym(h, "DllGetClassObject"));
      if (!get) {
        ::dlclose(h);
        Libraries().erase(path);
        return CO_E_ERRORINDLL;
      }
      lib.handle = h;
      lib.getClassObject = get;
      // May be null; such a library is never unloaded by CoFreeUnusedLibraries.
      lib.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(h, "DllCanUnloadNow"));
    }
    getClassObject = lib.getClassObject;
  }
  // Called after the mutex is released, so the library's own code can call back into activation
  // without locking it twice.
  return getClassObject(clsid, iid, out);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  com::ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.outVoid());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, iid, out);
}

void CoFreeUnusedLibraries() {
  std::lock_guard<std::mutex> guard(gLibrariesLock);
  for (auto it = Libraries().begin(); it != Libraries().end();) {
    // A library without DllCanUnloadNow, or one that answers anything but S_OK, stays loaded.
    if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
      ::dlclose(it->second.handle);
      it = Libraries().erase(it);
    } else {
      ++it;
    }
  }
}
