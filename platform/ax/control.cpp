/*
 * Implements ActiveXControl's COM side as small nested objects that each keep a reference to the
 * control and count their references on it through DoAddRef and DoRelease. The container,
 * IOleObject and IOleControl also send QueryInterface back to the control, so they share its
 * identity; a connection point answers QueryInterface only for itself. None of them exist until
 * Initialize runs: before that, FindInterface offers none of them, EventSink returns null and
 * PropertyChanged does nothing. The event point holds one sink and reports each change to
 * EventSinkChanged. The property point holds any number of sinks, and PropertyChanged walks them.
 * Each IOleControl call runs inside Guarded, so an exception from an override becomes a status
 * code.
 */
#include "platform/ax/control.h"

#include "platform/ax/factory.h"

namespace ax {

// One connection point: the interface its sinks must have and how many it takes at a time.
class ActiveXControl::ConnectionPoint final : public IConnectionPoint {
 public:
  // maxSinks caps how many sinks the map may hold (1 for the event point, SIZE_MAX for the
  // property point). isEventPoint decides whether Advise and Unadvise report to the control's
  // EventSinkChanged.
  ConnectionPoint(ActiveXControl& outer, REFIID iid, size_t maxSinks, bool isEventPoint)
      : outer_(outer), iid_(iid), max_(maxSinks), isEventPoint_(isEventPoint) {}

  // Only IUnknown and IConnectionPoint are answered, from this object itself. Asking a connection
  // point for another interface never reaches the control, although AddRef and Release still count
  // on the control.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
      *out = static_cast<IConnectionPoint*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // A connection point lives inside the control and keeps the control alive while it is held.
  ULONG STDMETHODCALLTYPE AddRef() override { return outer_.DoAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return outer_.DoRelease(); }

  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
    if (!iid) return E_POINTER;
    *iid = iid_;
    return S_OK;
  }
  // Goes through the control's QueryInterface, so the container comes back with a reference taken
  // like any other interface of the control.
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) override {
    return outer_.DoQueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(out));
  }
  // The cookie is zeroed first, so a failed call leaves 0. The limit is checked before the sink is
  // queried: on the event point a second Advise gets CONNECT_E_ADVISELIMIT until the first sink is
  // unadvised.
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
    if (!sink || !cookie) return E_POINTER;
    *cookie = 0;
    if (sinks_.size() >= max_) return CONNECT_E_ADVISELIMIT;
    com::ComPtr<IUnknown> typed;
    // The stored pointer is the one the sink returns for iid_, not the IUnknown the caller passed
    // in.
    if (FAILED(sink->QueryInterface(iid_, typed.outVoid())) || !typed) return CONNECT_E_CANNOTCONNECT;
    // Cookies start at 1 and grow by one per successful Advise, so 0 is left free to mean no
    // connection.
    const DWORD c = nextCookie_++;
    sinks_[c] = typed;
    *cookie = c;
    // The stored event-interface pointer is handed over as IDispatch by reinterpreting the
    // pointer, not through another QueryInterface.
    if (isEventPoint_) outer_.EventSinkChanged(static_cast<IDispatch*>(static_cast<void*>(typed.get())));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
    auto it = sinks_.find(cookie);
    if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
    com::ComPtr<IUnknown> held = it->second;  // released after the control heard of it
    sinks_.erase(it);
    if (isEventPoint_) outer_.EventSinkChanged(nullptr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

  // std::map orders by cookie, so this is the earliest sink still connected; on the event point it
  // is the only one.
  IUnknown* First() const { return sinks_.empty() ? nullptr : sinks_.begin()->second.get(); }
  // Returns raw pointers without adding references; they stay valid only while sinks_ still holds
  // them.
  std::vector<IUnknown*> All() const {
    std::vector<IUnknown*> v;
    for (const auto& [c, s] : sinks_) v.push_back(s.get());
    return v;
  }
  REFIID Iid() const { return iid_; }
  // Drops every sink reference at once without calling EventSinkChanged, unlike Unadvise.
  void Clear() { sinks_.clear(); }

 private:
  ActiveXControl& outer_;
  IID iid_;
  size_t max_;
  bool isEventPoint_;
  std::map<DWORD, com::ComPtr<IUnknown>> sinks_;
  DWORD nextCookie_ = 1;
};

class ActiveXControl::Container final : public IConnectionPointContainer {
 public:
  explicit Container(ActiveXControl& o) : outer_(o) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return outer_.DoQueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return outer_.DoAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return outer_.DoRelease(); }
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Searches the event point, then the property point, by interface id and skips a null point.
    for (ConnectionPoint* p : {outer_.eventPoint_.get(), outer_.propertyPoint_.get()}) {
      if (p && p->Iid() == iid) {
        // The reference is counted on the control, so the caller's pointer keeps the whole control
        // alive.
        p->AddRef();
        *out = p;
        return S_OK;
      }
    }
    return CONNECT_E_NOCONNECTION;
  }

 private:
  ActiveXControl& outer_;
};

class ActiveXControl::OleObject final : public IOleObject {
 public:
  explicit OleObject(ActiveXControl& o) : outer_(o) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return outer_.DoQueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return outer_.DoAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return outer_.DoRelease(); }

  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override {
    // Any site, null included, replaces the stored one; ClientSite() reads it from here.
    outer_.clientSite_ = com::ComPtr<IOleClientSite>(site);
    return S_OK;
  }
  // When no site has been set, this hands back null and still returns S_OK.
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override {
    if (!site) return E_POINTER;
    *site = outer_.clientSite_.get();
    if (*site) (*site)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** mk) override {
    if (mk) *mk = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject** d) override {
    if (d) *d = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DoVerb(LONG, MSG*, IOleClientSite*, LONG, void*, const RECT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** v) override {
    if (v) *v = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
  // GUID_NULL only when no factory was set; CreateInstance always sets one before Initialize.
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = outer_.factory_ ? outer_.factory_->ClassId() : GUID_NULL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR* t) override {
    if (t) *t = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD, SIZEL* size) override {
    if (!size) return E_POINTER;
    // The size goes to the window component as given. With no component, the call still succeeds.
    if (outer_.control_) outer_.control_->SetBounds(size->cx, size->cy);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD, SIZEL* size) override {
    if (!size) return E_POINTER;
    // With no window component the extent reads as 0 x 0.
    size->cx = outer_.control_ ? outer_.control_->Width() : 0;
    size->cy = outer_.control_ ? outer_.control_->Height() : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink*, DWORD* c) override {
    if (c) *c = 0;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** e) override {
    if (e) *e = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD* status) override {
    if (!status) return E_POINTER;
    *status = outer_.factory_ ? outer_.factory_->MiscStatus() : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

 private:
  ActiveXControl& outer_;
};

class ActiveXControl::OleControl final : public IOleControl {
 public:
  explicit OleControl(ActiveXControl& o) : outer_(o) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return outer_.DoQueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return outer_.DoAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return outer_.DoRelease(); }
  // Each call is a boundary: the control's overrides must not throw into the container.
  HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* info) override {
    // Guarded returns S_OK when the lambda returns, and then r, the override's own result, is
    // passed on. If the override throws, g carries the failure code and r is dropped. The three
    // members below follow the same pattern.
    HRESULT r = E_UNEXPECTED;
    HRESULT g = outer_.Guarded([&] { r = outer_.GetControlInfo(info); });
    return FAILED(g) ? g : r;
  }
  HRESULT STDMETHODCALLTYPE OnMnemonic(MSG* msg) override {
    HRESULT r = E_UNEXPECTED;
    HRESULT g = outer_.Guarded([&] { r = outer_.OnMnemonic(msg); });
    return FAILED(g) ? g : r;
  }
  HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID id) override {
    HRESULT r = E_UNEXPECTED;
    HRESULT g = outer_.Guarded([&] { r = outer_.OnAmbientPropertyChange(id); });
    return FAILED(g) ? g : r;
  }
  HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL freeze) override {
    HRESULT r = E_UNEXPECTED;
    HRESULT g = outer_.Guarded([&] { r = outer_.FreezeEvents(freeze); });
    return FAILED(g) ? g : r;
  }

 private:
  ActiveXControl& outer_;
};

// Only records the arguments; the interfaces and the window component come from Initialize.
ActiveXControl::ActiveXControl(ComServer& server, const com::DispatchTable& table, REFIID dualIid, REFIID eventsIid,
                               const char* errorSource)
    : AutoObject(server, table, dualIid, errorSource), eventsIid_(eventsIid) {}

// Clear releases the sinks without calling EventSinkChanged. By this point the derived class has
// already been destroyed.
ActiveXControl::~ActiveXControl() {
  if (eventPoint_) eventPoint_->Clear();
  if (propertyPoint_) propertyPoint_->Clear();
}

// The connection points are created before the container that searches them. The window component
// is made only when a factory was set. InitializeControl runs last, so an override sees everything
// built.
void ActiveXControl::Initialize() {
  eventPoint_ = std::make_unique<ConnectionPoint>(*this, eventsIid_, 1, true);
  propertyPoint_ = std::make_unique<ConnectionPoint>(*this, IID_IPropertyNotifySink, SIZE_MAX, false);
  container_ = std::make_unique<Container>(*this);
  oleObject_ = std::make_unique<OleObject>(*this);
  oleControl_ = std::make_unique<OleControl>(*this);
  if (factory_) control_ = factory_->CreateControl(ParkingWindow());
  InitializeControl();
}

// Each nested interface is offered only once it exists; every other id goes to AutoObject.
void* ActiveXControl::FindInterface(REFIID iid) {
  if (iid == IID_IConnectionPointContainer && container_)
    return static_cast<IConnectionPointContainer*>(container_.get());
  if (iid == IID_IOleObject && oleObject_) return static_cast<IOleObject*>(oleObject_.get());
  if (iid == IID_IOleControl && oleControl_) return static_cast<IOleControl*>(oleControl_.get());
  return AutoObject::FindInterface(iid);
}

// Reports no accelerators and no flags, which matches OnMnemonic answering E_NOTIMPL.
HRESULT ActiveXControl::GetControlInfo(CONTROLINFO* info) {
  if (!info) return E_POINTER;
  info->cb = sizeof(CONTROLINFO);
  info->hAccel = nullptr;
  info->cAccel = 0;
  info->dwFlags = 0;
  return S_OK;
}

HRESULT ActiveXControl::OnMnemonic(MSG*) { return E_NOTIMPL; }
HRESULT ActiveXControl::OnAmbientPropertyChange(DISPID) { return S_OK; }

HRESULT ActiveXControl::FreezeEvents(BOOL freeze) {
  // Counts nested freezes: freeze, freeze, unfreeze leaves 1. An unfreeze at 0 keeps 0, so the
  // count never goes negative.
  freezeCount_ += freeze ? 1 : (freezeCount_ > 0 ? -1 : 0);
  return S_OK;
}

IDispatch* ActiveXControl::EventSink() const {
  // Null before Initialize or with no sink connected; otherwise the same pointer reinterpretation
  // as in Advise.
  return eventPoint_ ? static_cast<IDispatch*>(static_cast<void*>(eventPoint_->First())) : nullptr;
}

void ActiveXControl::PropertyChanged(DISPID id) {
  if (!propertyPoint_) return;
  // Calls OnChanged on each sink in cookie order and ignores what each call returns.
  for (IUnknown* s : propertyPoint_->All()) static_cast<IPropertyNotifySink*>(static_cast<void*>(s))->OnChanged(id);
}

}  // namespace ax
