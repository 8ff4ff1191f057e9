// regsvr [-u] [-s] LIBRARY
// Loads LIBRARY and calls its DllRegisterServer (or, with -u, DllUnregisterServer), which write (or
// remove) its entries in the registry stand-in ($QUILLON_REGISTRY when set). -s prints only errors.
// Exit codes: 0 done, 1 usage, 3 the library cannot be loaded, 4 it has no such entry point, 5 the
// entry point reported a failure.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com/activation.h"

int main(int argc, char** argv) {
  bool unregister = false, silent = false;
  const char* library = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-u") == 0 || std::strcmp(argv[i], "/u") == 0) {
      unregister = true;
    } else if (std::strcmp(argv[i], "-s") == 0 || std::strcmp(argv[i], "/s") == 0) {
      silent = true;
    } else if (!library && argv[i][0] != '-') {
      library = argv[i];
    } else {
      library = nullptr;
      break;
    }
  }
  if (!library) {
    std::fprintf(stderr, "usage: regsvr [-u] [-s] LIBRARY\n");
    return 1;
  }
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "regsvr: cannot load %s: %s\n", library, ::dlerror());
    return 3;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto fn = reinterpret_cast<DllRegisterServerFn>(::dlsym(handle, entry));
  if (!fn) {
    std::fprintf(stderr, "regsvr: %s has no entry point %s\n", library, entry);
    return 4;
  }
  const HRESULT hr = fn();
  if (FAILED(hr)) {
    std::fprintf(stderr, "regsvr: %s in %s failed with 0x%08X\n", entry, library, static_cast<unsigned>(hr));
    return 5;
  }
  if (!silent) std::printf("regsvr: %s in %s succeeded\n", entry, library);
  return 0;
}
