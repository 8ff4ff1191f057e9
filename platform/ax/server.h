// The in-process server of one library: counts its objects, its factory locks and its long-running
// workers, keeps its class factories, answers DllGetClassObject and DllCanUnloadNow, and registers
// itself. Each library has its own (a static object of the library), made with an address inside that
// library so it can name its own file.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/com/interfaces.h"
#include "platform/com/typelib.h"

namespace ax {

class ActiveXControlFactory;

class ComServer {
 public:
  explicit ComServer(const void* addressInModule, const com::TypeLibraryInfo* typeLibrary = nullptr);

  void ObjectCreated() { ++objects_; }
  void ObjectDestroyed() { --objects_; }
  void Lock() { ++locks_; }
  void Unlock() { --locks_; }
  // A thread of the library that outlives the object that started it keeps the library loaded.
  void WorkerStarted() { ++workers_; }
  void WorkerEnded() { --workers_; }
  int ObjectCount() const { return objects_; }
  int LockCount() const { return locks_; }
  int WorkerCount() const { return workers_; }

  void AddFactory(ActiveXControlFactory* factory);
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out);
  HRESULT CanUnloadNow() const;
  // Type library first, then every factory's keys; unregistration in the reverse order. E_FAIL
  // when a step fails; what was written before stays.
  HRESULT RegisterServer();
  HRESULT UnregisterServer();

  std::string ModulePath() const;  // the full path of the library file
  const void* ModuleAddress() const { return address_; }
  const com::TypeLibraryInfo* TypeLibrary() const { return typeLibrary_; }

 private:
  const void* address_;
  const com::TypeLibraryInfo* typeLibrary_;
  std::atomic<int> objects_{0}, locks_{0}, workers_{0};
  std::vector<ActiveXControlFactory*> factories_;
};

}  // namespace ax
