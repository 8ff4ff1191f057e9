/*
 * Implements the host-side helpers. EventSink and ClientSite count their own references: each
 * starts at 1, that reference goes to the ComPtr that Create returns, and the object deletes
 * itself when the count reaches zero. Connection goes from the object's IConnectionPointContainer
 * to FindConnectionPoint and then Advise. It keeps the point and the cookie so that Disconnect can
 * Unadvise.
 */
#include "platform/ax/olehost.h"

namespace ax {

// ---- EventSink ----

com::ComPtr<EventSink> EventSink::Create(REFIID eventsIid, Handler handler) {
  return com::ComPtr<EventSink>::Attach(new EventSink(eventsIid, std::move(handler)));
}

HRESULT EventSink::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == iid_) {
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG EventSink::Release() {
  // Reads the decremented value once, so nothing touches the object after delete.
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT EventSink::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT EventSink::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return DISP_E_BADINDEX;
}

// Only method calls are answered; property gets and puts return DISP_E_MEMBERNOTFOUND.
HRESULT EventSink::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) {
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  std::vector<const VARIANT*> args;
  if (params)
    for (UINT i = params->cArgs; i > 0; --i) args.push_back(&params->rgvarg[i - 1]);
  // The result is emptied first, so the caller always receives an initialized VARIANT.
  if (result) VariantInit(result);
  if (handler_) {
    try {
      handler_(id, args);
    } catch (...) {
      // A handler's failure is the host's own; it never travels back into the control.
    }
  }
  return S_OK;
}

// ---- Connection ----

Connection::Connection(IUnknown* object, REFIID iid, IUnknown* sink) {
  if (!object || !sink) {
    status_ = E_POINTER;
    return;
  }
  com::ComPtr<IConnectionPointContainer> container;
  // Each step's status is kept, and the constructor stops at the first failure; Status() then
  // reports that step.
  status_ = object->QueryInterface(IID_IConnectionPointContainer, container.outVoid());
  if (FAILED(status_)) return;
  status_ = container->FindConnectionPoint(iid, point_.out());
  if (FAILED(status_)) return;
  status_ = point_->Advise(sink, &cookie_);
  // After a failed Advise the point is dropped as well, so Connected() is false and Disconnect has
  // nothing to undo.
  if (FAILED(status_)) {
    cookie_ = 0;
    point_.Reset();
  }
}

void Connection::Disconnect() {
  // A cookie of 0 means no connection, matching the control's cookies, which start at 1. A second
  // Disconnect therefore does nothing.
  if (point_ && cookie_) point_->Unadvise(cookie_);
  cookie_ = 0;
  point_.Reset();
}

// ---- ClientSite ----

ClientSite::ClientSite() { ambients_[DISPID_AMBIENT_USERMODE] = com::Variant::Bool(true); }

com::ComPtr<ClientSite> ClientSite::Create() { return com::ComPtr<ClientSite>::Attach(new ClientSite()); }

// Overwrites the user-mode entry; SetAmbient with the same id would do the same.
void ClientSite::SetUserMode(bool userMode) { ambients_[DISPID_AMBIENT_USERMODE] = com::Variant::Bool(userMode); }
void ClientSite::SetAmbient(DISPID id, const com::Variant& value) { ambients_[id] = value; }

HRESULT ClientSite::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
    *out = static_cast<IOleClientSite*>(this);
  } else if (iid == IID_IDispatch) {
    *out = static_cast<IDispatch*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG ClientSite::Release() {
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT ClientSite::GetMoniker(DWORD, DWORD, IMoniker** mk) {
  if (mk) *mk = nullptr;
  return E_NOTIMPL;
}

HRESULT ClientSite::GetContainer(IOleContainer** c) {
  if (c) *c = nullptr;
  return E_NOINTERFACE;
}

HRESULT ClientSite::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT ClientSite::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return DISP_E_BADINDEX;
}

HRESULT ClientSite::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                           UINT*) {
  // Only argument-free property gets are answered. An id with no entry gives
  // DISP_E_MEMBERNOTFOUND, and a null result succeeds without copying.
  if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
  if (params && params->cArgs) return DISP_E_BADPARAMCOUNT;
  auto it = ambients_.find(id);
  if (it == ambients_.end()) return DISP_E_MEMBERNOTFOUND;
  if (!result) return S_OK;
  return VariantCopy(result, &it->second);
}

}  // namespace ax
