// The class library's automation object: reference counting, QueryInterface, IDispatch answered from
// the interface's member table, ISupportErrorInfo, and the count of live objects of its server. A
// concrete class derives from it and from its dual interface, and forwards that interface's seven
// IUnknown and IDispatch entries to the Do... members here.
#pragma once

#include <atomic>
#include <string>

#include "platform/ax/error.h"
#include "platform/ax/server.h"
#include "platform/com/dispatch.h"

namespace ax {

class AutoObject {
 public:
  AutoObject(ComServer& server, const com::DispatchTable& table, REFIID dualIid, const char* errorSource);
  virtual ~AutoObject();
  AutoObject(const AutoObject&) = delete;
  AutoObject& operator=(const AutoObject&) = delete;

  // The object's dual interface, which is also its identity (IUnknown).
  virtual IDispatch* PrimaryDispatch() = 0;

  HRESULT DoQueryInterface(REFIID iid, void** out);
  ULONG DoAddRef();
  ULONG DoRelease();
  HRESULT DoGetTypeInfoCount(UINT* count);
  HRESULT DoGetTypeInfo(UINT index, LCID lcid, ITypeInfo** info);
  HRESULT DoGetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);
  HRESULT DoInvoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   UINT* argErr);

  // Runs a member's body at the interface boundary (see Guard).
  template <class F>
  HRESULT Guarded(F&& body) noexcept {
    return Guard(dualIid_, errorSource_, std::forward<F>(body));
  }

  ComServer& Server() const { return server_; }
  const com::DispatchTable& Table() const { return table_; }
  REFIID DualIid() const { return dualIid_; }
  const char* ErrorSource() const { return errorSource_; }

 protected:
  // The interface pointer for `iid`, or null; ActiveXControl adds its own interfaces.
  virtual void* FindInterface(REFIID iid);

 private:
  class ErrorSupport final : public ISupportErrorInfo {
   public:
    explicit ErrorSupport(AutoObject& o) : outer_(o) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
      return outer_.DoQueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return outer_.DoAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return outer_.DoRelease(); }
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
      return iid == outer_.dualIid_ ? S_OK : S_FALSE;
    }

   private:
    AutoObject& outer_;
  };

  ComServer& server_;
  const com::DispatchTable& table_;
  IID dualIid_;
  const char* errorSource_;
  std::atomic<ULONG> refs_{1};
  ErrorSupport errorSupport_{*this};
};

}  // namespace ax
