/*
 * Implements the class factory. The constructor adds the factory to its ComServer, which finds it
 * by class id. CreateInstance builds a control, links it to this factory and runs Initialize
 * before handing out the requested interface. UpdateRegistry writes or deletes the class's keys
 * inside a single registry update.
 */
#include "platform/ax/factory.h"

#include "platform/registry/registry.h"

namespace ax {

ActiveXControlFactory::ActiveXControlFactory(ComServer& server, ObjectCreator createObject,
                                             ControlCreator createControl, REFCLSID clsid, const std::string& progId,
                                             const std::string& description, int toolboxBitmap, DWORD miscStatus,
                                             const std::string& threadingModel)
    : server_(server),
      createObject_(std::move(createObject)),
      createControl_(std::move(createControl)),
      clsid_(clsid),
      progId_(progId),
      description_(description),
      threadingModel_(threadingModel),
      toolboxBitmap_(toolboxBitmap),
      miscStatus_(miscStatus) {
  // The server keeps this raw pointer, so the factory must stay alive as long as the server can
  // reach it.
  server_.AddFactory(this);
}

// No AddRef here, since the factory's reference counting does nothing.
HRESULT ActiveXControlFactory::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IClassFactory) {
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT ActiveXControlFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Aggregation is refused before any object is made.
  if (outer) return CLASS_E_NOAGGREGATION;
  ActiveXControl* obj = nullptr;
  // Failures during creation become status codes, with progId_ as the error source. If
  // createObject_ throws, obj stays null and nothing is released. If SetFactory or Initialize
  // throws, the release below drops the creation reference.
  HRESULT hr = Guard(IID_IClassFactory, progId_.c_str(), [&] {
    obj = createObject_();
    obj->SetFactory(this);
    obj->Initialize();
  });
  if (FAILED(hr)) {
    if (obj) obj->DoRelease();
    return hr;
  }
  // If the interface is unsupported, QueryInterface fails, and the release that follows drops the
  // only reference the object had.
  hr = obj->DoQueryInterface(iid, out);
  obj->DoRelease();  // the creation reference; the caller's is the one QueryInterface added
  return hr;
}

HRESULT ActiveXControlFactory::LockServer(BOOL lock) {
  if (lock)
    server_.Lock();
  else
    server_.Unlock();
  return S_OK;
}

void ActiveXControlFactory::UpdateRegistry(bool reg) {
  const std::string clsid = GuidToString(clsid_);
  const std::string key = "CLSID\\" + clsid;
  // Removal deletes both the CLSID tree and the ProgID tree.
  if (!reg) {
    registry::Update([&](registry::Hive& h) {
      h.DeleteTree(key);
      h.DeleteTree(progId_);
    });
    return;
  }
  const std::string path = server_.ModulePath();
  const com::TypeLibraryInfo* lib = server_.TypeLibrary();
  registry::Update([&](registry::Hive& h) {
    h.SetValue(key, "", description_);
    // Paths here have no short form: the full path is registered whatever it holds.
    h.SetValue(key + "\\InprocServer32", "", path);
    h.SetValue(key + "\\InprocServer32", "ThreadingModel", threadingModel_);
    h.SetValue(progId_, "", description_);
    h.SetValue(progId_ + "\\Clsid", "", clsid);
    h.SetValue(key + "\\ProgID", "", progId_);
    if (lib) {
      h.SetValue(key + "\\Version", "", com::VersionText(*lib));
      h.SetValue(key + "\\TypeLib", "", GuidToString(lib->libid));
    }
    h.SetValue(key + "\\MiscStatus", "", "0");
    // Stored as decimal text under aspect 1, with the standard bits included through MiscStatus().
    h.SetValue(key + "\\MiscStatus\\1", "", std::to_string(MiscStatus()));
    h.SetValue(key + "\\ToolboxBitmap32", "", path + "," + std::to_string(toolboxBitmap_));
    h.SetValue(key + "\\Control", "", "");
    h.SetValue(key + "\\Verb", "", "");
    h.SetValue(key + "\\Verb\\0", "", "Properties,0,2");
  });
}

}  // namespace ax
