/*
 * Implements the shared COM automation behaviour of an object: reference counting that deletes at
 * zero, QueryInterface serving IUnknown, IDispatch and the dual interface through PrimaryDispatch,
 * and late binding passed on to a dispatch table. Construction and destruction tell the owning
 * ComServer, so its object count follows live instances.
 */
#include "platform/ax/autoobject.h"

namespace ax {

AutoObject::AutoObject(ComServer& server, const com::DispatchTable& table, REFIID dualIid, const char* errorSource)
    : server_(server), table_(table), dualIid_(dualIid), errorSource_(errorSource) {
  server_.ObjectCreated();
}

AutoObject::~AutoObject() { server_.ObjectDestroyed(); }

void* AutoObject::FindInterface(REFIID iid) {
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == dualIid_) return PrimaryDispatch();
  if (iid == IID_ISupportErrorInfo) return static_cast<ISupportErrorInfo*>(&errorSupport_);
  return nullptr;
}

HRESULT AutoObject::DoQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  void* p = FindInterface(iid);
  *out = p;
  // Failure still leaves *out set to null.
  if (!p) return E_NOINTERFACE;
  DoAddRef();
  return S_OK;
}

ULONG AutoObject::DoAddRef() { return ++refs_; }

ULONG AutoObject::DoRelease() {
  ULONG n = --refs_;
  // n is returned from the local copy, because the object may already be deleted.
  if (n == 0) delete this;
  return n;
}

HRESULT AutoObject::DoGetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;  // late binding is answered by GetIDsOfNames and Invoke alone
  return S_OK;
}

HRESULT AutoObject::DoGetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  return DISP_E_BADINDEX;
}

HRESULT AutoObject::DoGetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  // Only IID_NULL is accepted, so names from any other interface id are refused.
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  return table_.GetIDsOfNames(names, count, ids);
}

HRESULT AutoObject::DoInvoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* excep, UINT* argErr) {
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  // Keep the object alive across a member that makes a container release it.
  DoAddRef();
  HRESULT hr = table_.Invoke(PrimaryDispatch(), id, flags, params, result, excep, argErr);
  DoRelease();
  return hr;
}

}  // namespace ax
