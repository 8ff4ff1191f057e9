/*
 * Hosts an in-process ActiveX control for a wrapper. CreateControl creates the object, gives it a
 * client site in user mode, takes its IDispatch and advises an EventSink on the event interface.
 * Teardown undoes these steps and runs from the destructor. Properties go through late-bound
 * Invoke calls, and failures are raised as EOleException or EOleSysError. Events reach the sink,
 * are matched to slots by dispatch id and run through Application->Dispatch with one string
 * argument. Property calls before CreateControl raise an E_POINTER error.
 */
#include "platform/vcl/olectrls.h"

#include <atomic>

#include "platform/ax/olehost.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"

namespace vcl {

namespace {

// The text of a failed late-bound call: the object's description when it gave one.
[[noreturn]] void RaiseDispatchFailure(HRESULT hr, EXCEPINFO& excep) {
  // Only DISP_E_EXCEPTION fills excep. Its strings belong to the caller, so they are freed after
  // copying; a zero scode falls back to hr.
  if (hr == DISP_E_EXCEPTION) {
    const QString description = FromBstr(excep.bstrDescription);
    const QString source = FromBstr(excep.bstrSource);
    const HRESULT code = excep.scode ? excep.scode : hr;
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrHelpFile);
    throw EOleException(description.isEmpty() ? HResultText(code) : description, code, source);
  }
  throw EOleSysError(HResultText(hr), hr);
}

}  // namespace

// A null BSTR reads as empty. The length comes from SysStringLen, not a terminator, so embedded
// nulls are kept.
QString FromBstr(BSTR s) { return QString::fromUtf16(s ? s : u"", s ? static_cast<qsizetype>(SysStringLen(s)) : 0); }

BSTR ToBstr(const QString& s) {
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.utf16()), static_cast<UINT>(s.size()));
}

void OleCheck(HRESULT hr) {
  if (SUCCEEDED(hr)) return;
  com::ComPtr<IErrorInfo> info;
  // Uses the thread's error object when the object set one; otherwise only the HRESULT's text is
  // used.
  if (GetErrorInfo(0, info.out()) == S_OK && info) {
    com::Bstr description, source;
    info->GetDescription(description.out());
    info->GetSource(source.out());
    const QString text = FromBstr(description.get());
    throw EOleException(text.isEmpty() ? HResultText(hr) : text, hr, FromBstr(source.get()));
  }
  throw EOleSysError(HResultText(hr), hr);
}

// The sink on the control's event interface: turns an event's dispatch id into the wrapper's slot.
class TOleControl::EventSink final : public IDispatch {
 public:
  EventSink(TOleControl* owner, REFIID eventIid) : owner_(owner), eventIid_(eventIid) {}
  // The connection point or object may still hold the sink after teardown; once detached, Invoke
  // answers S_OK without calling back.
  void Detach() { owner_ = nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == eventIid_) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    // refs_ starts at 1 for the owner's reference, which Teardown releases.
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    // The sink resolves no names: events are told apart by dispatch id only.
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    if (result) VariantInit(result);
    return owner_ ? owner_->InvokeEvent(id, params) : S_OK;
  }

 private:
  TOleControl* owner_;
  IID eventIid_;
  std::atomic<ULONG> refs_{1};
};

TOleControl::TOleControl(QWidget* owner, int left, int top, int width, int height) : QWidget(owner) {
  setGeometry(left, top, width, height);
  hide();  // the control is invisible at run time: its window has nothing to show in a live form
}

TOleControl::~TOleControl() { Teardown(); }

void TOleControl::CreateControl() {
  // Must run first: everything below reads controlData_.
  BindControlData(controlData_, slots_);
  CoInitialize(nullptr);  // counted per thread; the GUI thread's apartment
  com::ComPtr<IOleObject> ole;
  HRESULT hr = CoCreateInstance(controlData_->ClassID, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject, ole.outVoid());
  if (FAILED(hr)) throw EOleSysError(HResultText(hr), hr);
  oleObject_ = ole.As<IUnknown>();
  // The control runs in a live form, so the ambient user mode is always true.
  site_ = ax::ClientSite::Create();
  site_->SetUserMode(true);
  OleCheck(ole->SetClientSite(site_.get()));
  if (auto control = ole.As<IOleControl>()) {
    // DISPID_UNKNOWN tells the control that every ambient property may have changed, so it reads
    // the user mode just set; FreezeEvents(0) lets events flow.
    control->OnAmbientPropertyChange(DISPID_UNKNOWN);
    control->FreezeEvents(0);
  }
  dispatch_ = ole.As<IDispatch>();
  if (!dispatch_) throw EIntfCastError("Interface not supported");
  if (auto container = ole.As<IConnectionPointContainer>()) {
    if (SUCCEEDED(container->FindConnectionPoint(controlData_->EventIID, eventPoint_.out())) && eventPoint_) {
      sink_ = new EventSink(this, controlData_->EventIID);
      // A failed Advise leaves the sink held by sink_ for Teardown to release; no events arrive.
      if (FAILED(eventPoint_->Advise(static_cast<IDispatch*>(sink_), &cookie_))) {
        cookie_ = 0;
        eventPoint_.Reset();
      }
    }
  }
}

void TOleControl::Teardown() {
  // Unadvise and Detach come before Close so no event calls back into a half-torn-down wrapper.
  // Every member is reset, so a second call does nothing.
  if (eventPoint_ && cookie_) eventPoint_->Unadvise(cookie_);
  eventPoint_.Reset();
  cookie_ = 0;
  if (sink_) {
    sink_->Detach();
    sink_->Release();
    sink_ = nullptr;
  }
  dispatch_.Reset();
  if (oleObject_) {
    if (auto ole = oleObject_.As<IOleObject>()) {
      ole->Close(0);
      ole->SetClientSite(nullptr);
    }
  }
  oleObject_.Reset();
  site_.Reset();
}

HRESULT TOleControl::InvokeEvent(DISPID id, DISPPARAMS* params) {
  int slot = -1;
  // If an id appears twice, the last slot with it wins.
  for (int i = 0; i < controlData_->EventCount; ++i)
    if (controlData_->EventDispIDs[i] == id) slot = i;
  // An unknown id or an empty slot is answered S_OK and ignored.
  if (slot < 0 || slot >= static_cast<int>(slots_.size()) || !slots_[slot] || !*slots_[slot]) return S_OK;
  if (!params || params->cArgs != 1 || !params->rgvarg) return DISP_E_BADPARAMCOUNT;
  com::Variant text;
  // The one argument is coerced to a string; for example, an integer 5 becomes "5".
  if (FAILED(VariantChangeType(&text, &params->rgvarg[0], 0, VT_BSTR))) return DISP_E_TYPEMISMATCH;
  const QString value = FromBstr(text.bstrVal);
  TStringEvent handler = *slots_[slot];  // a handler may replace its own slot
  // An exception in the handler ends in the error dialog; the control always gets S_OK.
  Application->Dispatch([&] { handler(this, value); });
  return S_OK;
}

void TOleControl::GetProperty(DISPID id, VARTYPE vt, VARIANT* out) {
  if (!dispatch_) throw EOleSysError(HResultText(E_POINTER), E_POINTER);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  EXCEPINFO excep = {};
  UINT argErr = 0;
  com::Variant result;
  // No arguments are passed. The result is then coerced to vt; for example, a string "12" asked as
  // VT_I4 gives 12.
  HRESULT hr = dispatch_->Invoke(id, IID_NULL, LOCALE_NEUTRAL, DISPATCH_PROPERTYGET, &none, &result, &excep, &argErr);
  if (FAILED(hr)) RaiseDispatchFailure(hr, excep);
  hr = VariantChangeType(out, &result, 0, vt);
  if (FAILED(hr)) throw EOleSysError(HResultText(hr), hr);
}

void TOleControl::SetProperty(DISPID id, VARIANT& value) {
  if (!dispatch_) throw EOleSysError(HResultText(E_POINTER), E_POINTER);
  DISPID named = DISPID_PROPERTYPUT;
  // A property put takes its value as the single argument named DISPID_PROPERTYPUT.
  DISPPARAMS params = {&value, &named, 1, 1};
  EXCEPINFO excep = {};
  UINT argErr = 0;
  HRESULT hr = dispatch_->Invoke(id, IID_NULL, LOCALE_NEUTRAL, DISPATCH_PROPERTYPUT, &params, nullptr, &excep, &argErr);
  if (FAILED(hr)) RaiseDispatchFailure(hr, excep);
}

int32_t TOleControl::GetIntegerProp(DISPID id) {
  com::Variant v;
  GetProperty(id, VT_I4, &v);
  return v.lVal;
}

void TOleControl::SetIntegerProp(DISPID id, int32_t value) {
  com::Variant v(value);
  SetProperty(id, v);
}

QString TOleControl::GetWideStringProp(DISPID id) {
  com::Variant v;
  GetProperty(id, VT_BSTR, &v);
  return FromBstr(v.bstrVal);
}

void TOleControl::SetWideStringProp(DISPID id, const QString& value) {
  com::Variant v;
  v.vt = VT_BSTR;
  v.bstrVal = ToBstr(value);
  SetProperty(id, v);
}

bool TOleControl::GetWordBoolProp(DISPID id) {
  com::Variant v;
  GetProperty(id, VT_BOOL, &v);
  // Any non-zero VARIANT_BOOL reads as true.
  return v.boolVal != VARIANT_FALSE;
}

void TOleControl::SetWordBoolProp(DISPID id, bool value) {
  com::Variant v = com::Variant::Bool(value);
  SetProperty(id, v);
}

}  // namespace vcl
