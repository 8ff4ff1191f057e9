// The container's side of a control, for hosts and tests: an event sink that hands each event to a
// handler, a connection that advises a sink and unadvises it when it goes, and a client site that
// answers the ambient properties (the user mode) through IDispatch.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <vector>

#include "platform/com/comptr.h"

namespace ax {

// Answers QueryInterface for IUnknown, IDispatch and `eventsIid`; Invoke of a method calls the
// handler with the dispatch id and the arguments first to last (as given, not converted), and
// reports success (a container ignores what its handlers do with an event).
class EventSink final : public IDispatch {
 public:
  using Handler = std::function<void(DISPID id, const std::vector<const VARIANT*>& args)>;
  static com::ComPtr<EventSink> Create(REFIID eventsIid, Handler handler);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excep, UINT* argErr) override;

 private:
  EventSink(REFIID iid, Handler h) : iid_(iid), handler_(std::move(h)) {}
  std::atomic<ULONG> refs_{1};
  IID iid_;
  Handler handler_;
};

// Advises `sink` on the connection point of `object` for `iid`; Unadvise when it goes.
class Connection {
 public:
  Connection(IUnknown* object, REFIID iid, IUnknown* sink);
  ~Connection() { Disconnect(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  HRESULT Status() const { return status_; }  // of FindConnectionPoint or Advise
  bool Connected() const { return cookie_ != 0; }
  void Disconnect();

 private:
  com::ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
  HRESULT status_ = E_FAIL;
};

// A client site whose ambient properties answer through IDispatch: DISPID_AMBIENT_USERMODE (true
// until set otherwise) and any others the host adds.
class ClientSite final : public IOleClientSite, public IDispatch {
 public:
  static com::ComPtr<ClientSite> Create();
  void SetUserMode(bool userMode);
  void SetAmbient(DISPID id, const com::Variant& value);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** mk) override;
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** c) override;
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excep, UINT* argErr) override;

 private:
  ClientSite();
  std::atomic<ULONG> refs_{1};
  std::map<DISPID, com::Variant> ambients_;
};

}  // namespace ax
